/*
 * ksip_element - the shared body of the header records that are one element followed by
 * generic parameters ("<uri>;purpose=icon", "da;q=0.8"): Call-Info and Accept-Encoding.
 * The records stay separate kinds; any record with a `char *element` and a `ksip_list
 * *gen_params` of ksip_uri_param gets its init, free, clone, print and parse from here.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "sipparser/ksip_from.h"
#include "sipparser/ksip_list.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_uri.h"

template <class R> int __ksip_element_init(R **rec)
{
    *rec = static_cast<R *>(ksip_mem_calloc(sizeof(R)));
    if (!*rec)
        return -1;
    (*rec)->gen_params = ksip_uri_param_list_new();
    if (!(*rec)->gen_params) {
        ksip_mem_free(*rec);
        *rec = nullptr;
        return -1;
    }
    return 0;
}

template <class R> void __ksip_element_free(R *rec)
{
    if (!rec)
        return;
    ksip_mem_free(rec->element);
    ksip_uri_param_freelist(rec->gen_params);
    ksip_mem_free(rec);
}

template <class R> int __ksip_element_clone(const R *rec, R **dest)
{
    *dest = nullptr;
    if (!rec || !rec->element)
        return -1;
    R *copy;
    if (__ksip_element_init(&copy) < 0)
        return -1;
    copy->element = ksip_strdup(rec->element);
    if (!copy->element || ksip_uri_param_list_clone(rec->gen_params, copy->gen_params) < 0) {
        __ksip_element_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

/* The element, then each parameter as ";name=value" or ";name". */
template <class R> int __ksip_element_to_str(const R *rec, char **dest)
{
    *dest = nullptr;
    if (!rec || !rec->element)
        return -1;
    try {
        std::string out = rec->element;
        __ksip_generic_param_printall(out, rec->gen_params);
        *dest = ksip_strdup(out.c_str());
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return *dest ? 0 : -1;
}

/* The element is [hvalue, end), trimmed; parameters, when any, start at end. */
template <class R> int __ksip_element_parse(R *rec, const char *hvalue, const char *end)
{
    if (*end == ';' && __ksip_generic_param_parseall(rec->gen_params, end) < 0)
        return -1;
    rec->element = ksip_mem_range(hvalue, end);
    if (!rec->element)
        return -1;
    ksip_clrspace(rec->element);
    return *rec->element ? 0 : -1;   /* ";q=1" alone has nothing to print before the ';' */
}

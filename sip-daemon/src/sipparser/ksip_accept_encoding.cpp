/*
 * ksip_accept_encoding - Accept-Encoding and Accept-Language entries.
 */
#include "ksip_accept_encoding.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ksip_from.h"
#include "ksip_message.h"
#include "ksip_port.h"
#include "ksip_uri.h"

int ksip_accept_encoding_init(ksip_accept_encoding **rec)
{
    *rec = static_cast<ksip_accept_encoding *>(calloc(1, sizeof(ksip_accept_encoding)));
    if (!*rec)
        return -1;
    (*rec)->gen_params = ksip_uri_param_list_new();
    if (!(*rec)->gen_params) {
        free(*rec);
        *rec = nullptr;
        return -1;
    }
    return 0;
}

void ksip_accept_encoding_free(ksip_accept_encoding *rec)
{
    if (!rec)
        return;
    free(rec->element);
    ksip_uri_param_freelist(rec->gen_params);
    free(rec);
}

int ksip_accept_encoding_clone(const ksip_accept_encoding *rec, ksip_accept_encoding **dest)
{
    *dest = nullptr;
    if (!rec || !rec->element)
        return -1;
    ksip_accept_encoding *copy;
    if (ksip_accept_encoding_init(&copy) < 0)
        return -1;
    copy->element = ksip_strdup(rec->element);
    if (!copy->element || ksip_uri_param_list_clone(rec->gen_params, copy->gen_params) < 0) {
        ksip_accept_encoding_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

/* The element, then each parameter as ";name=value" or ";name". */
int ksip_accept_encoding_to_str(const ksip_accept_encoding *rec, char **dest)
{
    *dest = nullptr;
    if (!rec || !rec->element)
        return -1;
    try {
        std::string out = rec->element;
        for (int pos = 0; pos < ksip_list_size(rec->gen_params); pos++) {
            auto *p = static_cast<const ksip_uri_param *>(ksip_list_get(rec->gen_params, pos));
            out += ';';
            out += p->name ? p->name : "";
            if (p->value)
                out += std::string("=") + p->value;
        }
        *dest = ksip_strdup(out.c_str());
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return *dest ? 0 : -1;
}

/* The element is [hvalue, end), trimmed; parameters, when any, start at end. */
static int parse_element(ksip_accept_encoding *rec, const char *hvalue, const char *end)
{
    if (*end == ';' && __ksip_generic_param_parseall(rec->gen_params, end) < 0)
        return -1;
    rec->element = strndup(hvalue, (size_t)(end - hvalue));
    if (!rec->element)
        return -1;
    ksip_clrspace(rec->element);
    return *rec->element ? 0 : -1;   /* ";q=1" alone has nothing to print before the ';' */
}

int ksip_accept_encoding_parse(ksip_accept_encoding *ae, const char *hvalue)
{
    if (!ae || !hvalue)
        return -1;
    const char *semi = strchr(hvalue, ';');
    return parse_element(ae, hvalue, semi ? semi : hvalue + strlen(hvalue));
}

char *ksip_accept_encoding_get_element(const ksip_accept_encoding *ae) { return ae->element; }
void ksip_accept_encoding_set_element(ksip_accept_encoding *ae, char *element) { ae->element = element; }

int ksip_message_set_accept_encoding(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->accept_encodings, hvalue, ksip_accept_encoding_init,
                                    ksip_accept_encoding_parse, ksip_accept_encoding_free);
}

int ksip_message_get_accept_encoding(const ksip_message *sip, int pos, ksip_accept_encoding **dest)
{
    return __ksip_message_get_value(sip->accept_encodings, pos, dest);
}

int ksip_message_set_accept_language(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->accept_languages, hvalue, ksip_accept_encoding_init,
                                    ksip_accept_encoding_parse, ksip_accept_encoding_free);
}

int ksip_message_get_accept_language(const ksip_message *sip, int pos, ksip_accept_encoding **dest)
{
    return __ksip_message_get_value(sip->accept_languages, pos, dest);
}

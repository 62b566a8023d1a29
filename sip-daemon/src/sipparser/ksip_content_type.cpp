/*
 * ksip_content_type - parsing and printing of media types.
 */
#include "sipparser/ksip_content_type.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_from.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_text.h"
#include "sipparser/ksip_uri.h"

// Splits a media type into type, subtype and parameters, and prints it back. The same record
// serves a message's single Content-Type, the entries of its Accept list and the type of a MIME
// part. Parsing fills the parameter list that ksip_content_type_init created, so a record must be
// initialised before it is parsed, and it should be fresh, because the two name strings are
// overwritten without being freed.
int ksip_content_type_init(ksip_content_type **ct)
{
    *ct = static_cast<ksip_content_type *>(ksip_mem_calloc(sizeof(ksip_content_type)));
    if (!*ct)
        return -1;
    (*ct)->gen_params = ksip_uri_param_list_new();
    if (!(*ct)->gen_params) {
        ksip_mem_free(*ct);
        *ct = nullptr;
        return -1;
    }
    return 0;
}

void ksip_content_type_free(ksip_content_type *ct)
{
    if (!ct)
        return;
    ksip_mem_free(ct->type);
    ksip_mem_free(ct->subtype);
    ksip_uri_param_freelist(ct->gen_params);
    ksip_mem_free(ct);
}

int ksip_content_type_clone(const ksip_content_type *ct, ksip_content_type **dest)
{
    *dest = nullptr;
    if (!ct || !ct->type || !ct->subtype)
        return -1;
    ksip_content_type *copy;
    if (ksip_content_type_init(&copy) < 0)
        return -1;
    copy->type = ksip_strdup(ct->type);
    copy->subtype = ksip_strdup(ct->subtype);
    // The copy's own list from ksip_content_type_init receives the parameters, so the two records
    // share no memory and can be freed in either order.
    if (!copy->type || !copy->subtype
        || ksip_uri_param_list_clone(ct->gen_params, copy->gen_params) < 0) {
        ksip_content_type_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

int ksip_content_type_parse(ksip_content_type *ct, const char *hvalue)
{
    if (!ct || !hvalue)
        return -1;
    const char *slash = strchr(hvalue, '/');
    const char *semi = strchr(hvalue, ';');
    if (!slash)
        return -1;
    // Parameters are read from the first ';' on, before the names are stored.
    if (semi && __ksip_generic_param_parseall(ct->gen_params, semi) < 0)
        return -1;
    const char *end = semi ? semi : hvalue + strlen(hvalue);
    // The slash must stand before the parameters: in "text;x=a/b" the text ends at offset 4 but
    // the slash is at 8, so it fails. A leading slash fails too.
    if (slash == hvalue || end < slash)
        return -1;
    ct->type = ksip_trimmed_copy(hvalue, slash);
    ct->subtype = ksip_trimmed_copy(slash + 1, end);
    if (!ct->type || !ct->subtype)
        return -1;
    // Catches parts that are empty after trimming, such as the subtype of "text/". The strings
    // stay in the record for the caller to free with it.
    return *ct->type && *ct->subtype ? 0 : -1;
}

/* A space before the parameters, each of which must have a name and a value. */
int ksip_content_type_print(ksip_out *out, const ksip_content_type *ct)
{
    if (!ct || !ct->type || !ct->subtype)
        return -1;
    ksip_out_puts(out, ct->type);
    ksip_out_putc(out, '/');
    ksip_out_puts(out, ct->subtype);
    // One space precedes the whole parameter list, not each parameter: "text/plain;charset=a"
    // prints as "text/plain ;charset=a".
    if (ksip_list_size(ct->gen_params) > 0)
        ksip_out_putc(out, ' ');
    KSIP_LIST_FOREACH(it, ct->gen_params) {
        auto *p = static_cast<const ksip_uri_param *>(ksip_list_iterator_get(&it));
        // A parameter without a value fails the whole print, even if text has already been written
        // to out, so callers must check the result.
        if (!p->name || !p->value)
            return -1;
        ksip_out_putc(out, ';');
        ksip_out_puts(out, p->name);
        ksip_out_putc(out, '=');
        ksip_out_puts(out, p->value);
    }
    return 0;
}

int ksip_content_type_to_str(const ksip_content_type *ct, char **dest)
{
    return ksip_print_to_str(ksip_content_type_print, ct, dest);
}

int ksip_message_set_content_type(ksip_message *sip, const char *hvalue)
{
    // The first Content-Type stays; a second one is refused before anything is parsed.
    if (sip->content_type)
        return -1;
    /* A failed parse has already cleared the field again: the value is dropped. */
    __ksip_message_set_single(sip, &sip->content_type, hvalue, ksip_content_type_init,
                              ksip_content_type_parse, ksip_content_type_free);
    return 0;
}

ksip_content_type *ksip_message_get_content_type(const ksip_message *sip)
{
    return sip->content_type;
}

int ksip_message_set_accept(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->accepts, hvalue, ksip_content_type_init,
                                    ksip_content_type_parse, ksip_content_type_free);
}

int ksip_message_get_accept(const ksip_message *sip, int pos, ksip_content_type **dest)
{
    return __ksip_message_get_value(sip->accepts, pos, dest);
}

/*
 * ksip_accept_encoding - Accept-Encoding and Accept-Language entries.
 */
#include "sipparser/ksip_accept_encoding.h"

#include <cstring>

#include "sipparser/ksip_element.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_uri.h"

// Keeps Accept-Encoding and Accept-Language entries in one record type: an element text with its
// parameters. Init, free and clone hand over to the shared element helpers, while parse only finds
// where the element ends and leaves the storing to them. The message setters pass init, parse and
// free as callbacks to __ksip_message_add_value, so the two headers differ only in the list they
// fill.
int ksip_accept_encoding_init(ksip_accept_encoding **rec)
{
    return __ksip_element_init(rec);
}

void ksip_accept_encoding_free(ksip_accept_encoding *rec)
{
    __ksip_element_free(rec);
}

int ksip_accept_encoding_clone(const ksip_accept_encoding *rec, ksip_accept_encoding **dest)
{
    return __ksip_element_clone(rec, dest);
}

int ksip_accept_encoding_print(ksip_out *out, const ksip_accept_encoding *rec)
{
    // Checked before the first write, so a record without an element leaves out untouched.
    if (!rec || !rec->element)
        return -1;
    ksip_out_puts(out, rec->element);
    ksip_generic_params_print(out, rec->gen_params);
    return 0;
}

int ksip_accept_encoding_to_str(const ksip_accept_encoding *rec, char **dest)
{
    return ksip_print_to_str(ksip_accept_encoding_print, rec, dest);
}

int ksip_accept_encoding_parse(ksip_accept_encoding *ae, const char *hvalue)
{
    if (!ae || !hvalue)
        return -1;
    // The element ends at the first ';', or at the NUL without one: "da;q=0.8" is cut after "da".
    // A comma is not looked for here, so hvalue has to be a single entry.
    const char *semi = strchr(hvalue, ';');
    return __ksip_element_parse(ae, hvalue, semi ? semi : hvalue + strlen(hvalue));
}

char *ksip_accept_encoding_get_element(const ksip_accept_encoding *ae) { return ae->element; }
void ksip_accept_encoding_set_element(ksip_accept_encoding *ae, char *element)
{
    // The record takes the pointer itself, not a copy, and the previous element is not released
    // here.
    ae->element = element;
}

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

/*
 * ksip_content_length - one-text header values.
 */
#include "sipparser/ksip_content_length.h"

#include <cstdlib>

#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"

// Keeps a header value as one string and serves four headers with the same record. Content-Length
// and Mime-Version each fill a single field of the message, while Allow and Content-Encoding
// values are added to lists. The setters pass the init, parse and free functions below to shared
// message helpers, which apply them to the right field or list.
int ksip_content_length_init(ksip_content_length **cl)
{
    *cl = static_cast<ksip_content_length *>(ksip_mem_calloc(sizeof(ksip_content_length)));
    return *cl ? 0 : -1;
}

void ksip_content_length_free(ksip_content_length *cl)
{
    if (!cl)
        return;
    ksip_mem_free(cl->value);
    ksip_mem_free(cl);
}

int ksip_content_length_parse(ksip_content_length *cl, const char *hvalue)
{
    // Only an empty text is refused; a value of blanks is stored like any other. The old pointer
    // is overwritten without being freed, so the record should be fresh.
    if (!cl || !hvalue || !*hvalue)
        return -1;
    cl->value = ksip_mem_strdup(hvalue);
    return cl->value ? 0 : -1;
}

int ksip_content_length_print(ksip_out *out, const ksip_content_length *cl)
{
    if (!cl)
        return -1;
    // A record without a value prints nothing and still succeeds, in line with
    // ksip_content_length_to_str.
    if (cl->value)
        ksip_out_puts(out, cl->value);
    return 0;
}

/* A record without value gives no text, and 0. */
int ksip_content_length_to_str(const ksip_content_length *cl, char **dest)
{
    *dest = nullptr;
    if (!cl)
        return -1;
    *dest = ksip_strdup(cl->value);
    // Tells the two reasons for a null result apart: no value to copy gives 0, a value that could
    // not be copied gives -1.
    return cl->value && !*dest ? -1 : 0;
}

int ksip_content_length_clone(const ksip_content_length *cl, ksip_content_length **dest)
{
    *dest = nullptr;
    if (!cl)
        return -1;
    ksip_content_length *copy;
    if (ksip_content_length_init(&copy) < 0)
        return -1;
    copy->value = ksip_strdup(cl->value);
    // A source without a value gives a valid copy without one; only a value lost in copying is a
    // failure.
    if (cl->value && !copy->value) {
        ksip_content_length_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

int ksip_message_set_content_length(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_set_single(sip, &sip->content_length, hvalue, ksip_content_length_init,
                                     ksip_content_length_parse, ksip_content_length_free);
}

ksip_content_length *ksip_message_get_content_length(const ksip_message *sip)
{
    return sip->content_length;
}

int ksip_message_set_mime_version(ksip_message *sip, const char *hvalue)
{
    // The version text needs no splitting, so the one-string record and its parser serve here
    // unchanged.
    return __ksip_message_set_single(sip, &sip->mime_version, hvalue, ksip_content_length_init,
                                     ksip_content_length_parse, ksip_content_length_free);
}

ksip_content_length *ksip_message_get_mime_version(const ksip_message *sip)
{
    return sip->mime_version;
}

int ksip_message_set_allow(ksip_message *sip, const char *hvalue)
{
    // Allow may occur more than once, so its values go to a list and are read back by position.
    return __ksip_message_add_value(sip, sip->allows, hvalue, ksip_content_length_init,
                                    ksip_content_length_parse, ksip_content_length_free);
}

int ksip_message_get_allow(const ksip_message *sip, int pos, ksip_content_length **dest)
{
    return __ksip_message_get_value(sip->allows, pos, dest);
}

int ksip_message_set_content_encoding(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->content_encodings, hvalue,
                                    ksip_content_length_init, ksip_content_length_parse,
                                    ksip_content_length_free);
}

int ksip_message_get_content_encoding(const ksip_message *sip, int pos,
                                      ksip_content_length **dest)
{
    return __ksip_message_get_value(sip->content_encodings, pos, dest);
}

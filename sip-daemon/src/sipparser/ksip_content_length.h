/*
 * ksip_content_length - a header value kept as one text, exactly as received: the
 * Content-Length value, each Allow and Content-Encoding entry, and the Mime-Version.
 * Nothing is trimmed or tested to be numeric; the message writer computes the length it
 * sends itself.
 */
#pragma once

struct ksip_message;

struct ksip_content_length {
    char *value;
};

int  ksip_content_length_init(ksip_content_length **cl);
void ksip_content_length_free(ksip_content_length *cl);
int  ksip_content_length_parse(ksip_content_length *cl, const char *hvalue);
int  ksip_content_length_to_str(const ksip_content_length *cl, char **dest);
int  ksip_content_length_clone(const ksip_content_length *cl, ksip_content_length **dest);

int  ksip_message_set_content_length(ksip_message *sip, const char *hvalue);
ksip_content_length *ksip_message_get_content_length(const ksip_message *sip);
int  ksip_message_set_mime_version(ksip_message *sip, const char *hvalue);
ksip_content_length *ksip_message_get_mime_version(const ksip_message *sip);
int  ksip_message_set_allow(ksip_message *sip, const char *hvalue);
int  ksip_message_get_allow(const ksip_message *sip, int pos, ksip_content_length **dest);
int  ksip_message_set_content_encoding(ksip_message *sip, const char *hvalue);
int  ksip_message_get_content_encoding(const ksip_message *sip, int pos,
                                       ksip_content_length **dest);

/*
 * ksip_body - one payload of a message: an ordinary body (SDP, an INFO text, a SIP fragment),
 * one part of a multipart body with its own headers, or a counted body of raw bytes.
 * Everything but the 4-byte writer treats a body as a text, so a counted body that holds a
 * NUL byte reads as shorter than it is; the 4-byte writer uses length, which keeps it from
 * reading past a body that is shorter than four bytes.
 */
#pragma once

#include <cstddef>

#include "sipparser/ksip_list.h"

struct ksip_message;
struct ksip_content_type;

struct ksip_body {
    char              *body;           /* NUL-terminated; a counted body has its NUL after the bytes */
    ksip_list         *headers;        /* ksip_header: part headers other than the content type */
    ksip_content_type *content_type;   /* MIME parts only */
    size_t             length;         /* bytes in body, without the final NUL */
};

int  ksip_body_init(ksip_body **body);
void ksip_body_free(ksip_body *body);
int  ksip_body_clone(const ksip_body *body, ksip_body **dest);
size_t ksip_body_get_length(const ksip_body *body);   /* bytes of the payload */
int  ksip_body_parse(ksip_body *body, const char *buf);
int  ksip_body_parse2(ksip_body *body, const char *buf, size_t length);
/* A MIME part: header lines, the empty line, the content (kept to the end of the text). */
int  ksip_body_parse_mime(ksip_body *body, const char *buf);
int  ksip_body_set_contenttype(ksip_body *body, const char *hvalue);
int  ksip_body_set_header(ksip_body *body, const char *hname, const char *hvalue);
/* Part headers (content type first, in lower case), the empty line, the content. */
int  ksip_body_to_str(const ksip_body *body, char **dest);

/* Each setter appends a new body made from the text; on failure nothing is appended. */
int  ksip_message_set_body(ksip_message *sip, const char *buf);
int  ksip_message_set_body2(ksip_message *sip, const char *buf, size_t length);
int  ksip_message_set_body_mime(ksip_message *sip, const char *buf);
int  ksip_message_get_body(const ksip_message *sip, int pos, ksip_body **dest);

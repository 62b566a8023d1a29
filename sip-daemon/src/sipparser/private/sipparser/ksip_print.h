/*
 * ksip_print - the printers behind every _to_str: each appends its value's text to one
 * growing heap text, so the message writer builds a whole message in one buffer and the
 * _to_str operations are the same printers followed by handing the buffer over.
 * A printer returns 0, or -1 when its value cannot be written (what it appended before
 * stays; the caller drops the text).  Running out of memory is not a printer's failure: the
 * text is marked failed, later appends do nothing, and whoever takes the text sees it.
 */
#pragma once

#include <cstddef>
#include <cstring>

#include "sipparser/ksip_list.h"

struct ksip_uri;
struct ksip_from;
struct ksip_via;
struct ksip_call_id;
struct ksip_cseq;
struct ksip_content_type;
struct ksip_content_length;
struct ksip_authorization;
struct ksip_www_authenticate;
struct ksip_header;
struct ksip_body;
struct ksip_call_info;
struct ksip_accept_encoding;

/* A growing heap text; it may hold NUL bytes (the 4-byte body). */
struct ksip_out {
    char  *data;       /* NULL until the first append */
    size_t length;
    size_t capacity;   /* bytes of data; one is always kept for the final NUL */
    bool   failed;     /* memory ran out: the text is incomplete */
};

void ksip_out_init(ksip_out *out, size_t capacity);   /* capacity: a first guess, or 0 */
void ksip_out_free(ksip_out *out);
int  ksip_out_grow(ksip_out *out, size_t more);       /* room for more bytes; 0 or -1 */
/* Replaces count bytes at pos with n bytes of text (the rest moves when n differs). */
void ksip_out_replace(ksip_out *out, size_t pos, size_t count, const char *text, size_t n);
/* Hands the NUL-ended text over as a heap text for free(): 0, or -1 (freed, dest NULL) when
 * the text failed or was never started. */
int  ksip_out_take(ksip_out *out, char **dest);

inline void ksip_out_put(ksip_out *out, const char *text, size_t n)
{
    if (out->length + n >= out->capacity && ksip_out_grow(out, n) < 0)
        return;
    memcpy(out->data + out->length, text, n);
    out->length += n;
}

inline void ksip_out_puts(ksip_out *out, const char *text)
{
    ksip_out_put(out, text, strlen(text));
}

inline void ksip_out_putc(ksip_out *out, char c)
{
    if (out->length + 1 >= out->capacity && ksip_out_grow(out, 1) < 0)
        return;
    out->data[out->length++] = c;
}

/* A literal: its length is known at compile time. */
template <size_t N> inline void ksip_out_lit(ksip_out *out, const char (&text)[N])
{
    ksip_out_put(out, text, N - 1);
}

/* The _to_str of a printer: the printed text as a new heap text, or -1 with dest NULL. */
template <class T>
int ksip_print_to_str(int (*print)(ksip_out *, const T *), const T *value, char **dest)
{
    *dest = nullptr;
    ksip_out out;
    ksip_out_init(&out, 0);
    if (print(&out, value) < 0) {
        ksip_out_free(&out);
        return -1;
    }
    return ksip_out_take(&out, dest);
}

int ksip_uri_print(ksip_out *out, const ksip_uri *url);
int ksip_from_print(ksip_out *out, const ksip_from *from);
int ksip_contact_print(ksip_out *out, const ksip_from *contact);
int ksip_via_print(ksip_out *out, const ksip_via *via);
int ksip_call_id_print(ksip_out *out, const ksip_call_id *callid);
int ksip_cseq_print(ksip_out *out, const ksip_cseq *cseq);
int ksip_content_type_print(ksip_out *out, const ksip_content_type *ct);
int ksip_content_length_print(ksip_out *out, const ksip_content_length *cl);   /* NULL value: nothing */
int ksip_authorization_print(ksip_out *out, const ksip_authorization *auth);
int ksip_www_authenticate_print(ksip_out *out, const ksip_www_authenticate *wa);
int ksip_header_print(ksip_out *out, const ksip_header *header);
int ksip_call_info_print(ksip_out *out, const ksip_call_info *ci);
int ksip_accept_encoding_print(ksip_out *out, const ksip_accept_encoding *ae);
int ksip_body_print(ksip_out *out, const ksip_body *body);
/* ";name" or ";name=value" for every parameter, as stored (no name prints as ";"). */
void ksip_generic_params_print(ksip_out *out, const ksip_list *params);

/*
 * ksip_message_to_str - the message writer.
 * The header order is one table, header_rows[]; every writing follows it, whatever order the
 * headers were set or received in.  The Content-Length line is always computed: its value
 * goes into a five-character field reserved before the bodies are written.
 *
 * Multipart framing follows the message's Content-Type: a multipart type is framed with its
 * own boundary parameter, so a received multipart message prints as text that splits into
 * the same parts again.  A message that carries a Mime-Version but no Content-Type is framed
 * with the boundary "++"; a non-multipart body is never framed, even beside a Mime-Version,
 * so an SDP offer that came with "MIME-Version: 1.0" prints as the offer it was.
 */
#include "sipparser/ksip_message_to_str.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_accept_encoding.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_call_info.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_text.h"
#include "sipparser/ksip_via.h"
#include "sipparser/ksip_www_authenticate.h"

constexpr size_t KSIP_TEXT_START = 1536;   /* one buffer for most messages */
constexpr int    KSIP_LENGTH_FIELD = 5;    /* "Content-Length: " then this many characters */

enum header_form {
    FORM_SINGLE,      /* one line when set */
    FORM_EACH,        /* one line per value */
    FORM_JOINED,      /* one line, values joined with ", " */
    FORM_OTHER,       /* the other headers, each "name: value" */
};

using print_fn = int (*)(ksip_out *, const void *);

struct header_row {
    const char  *name;                              /* with ": " */
    size_t       name_length;
    header_form  form;
    ksip_list   *ksip_message::*list;               /* FORM_EACH, FORM_JOINED, FORM_OTHER */
    const void *(*single)(const ksip_message *);    /* FORM_SINGLE */
    print_fn     print;
    bool         route;                             /* left out by skip_routes */
};

template <class T, int (*F)(ksip_out *, const T *)>
static int print_as(ksip_out *out, const void *v)
{
    return F(out, static_cast<const T *>(v));
}

static int  write_start_line(const ksip_message *sip, ksip_out *out);
static int  write_row(const ksip_message *sip, const header_row &row, ksip_out *out);
static int  write_headers(const ksip_message *sip, ksip_out *out, int skip_routes);
static bool framing(const ksip_message *sip, const char **boundary, size_t *length);
static void put_boundary(ksip_out *out, const char *boundary, size_t length);
static int  write_bodies(const ksip_message *sip, ksip_out *out);
static void fill_length(ksip_out *out, size_t field, const char *value);
static void drop_cache(ksip_message *sip);
static int  write_message(const ksip_message *sip, ksip_out *out, int skip_routes);
static int  write_message2(const ksip_message *sip, const ksip_body *body, ksip_out *out,
                           int skip_routes);
static int  finish(ksip_out *out, char **dest, size_t *length);

#define NAME(text) text, sizeof(text) - 1

static const header_row header_rows[] = {
    { NAME("Via: "), FORM_EACH, &ksip_message::vias, nullptr,
      print_as<ksip_via, ksip_via_print>, false },
    { NAME("Record-Route: "), FORM_EACH, &ksip_message::record_routes, nullptr,
      print_as<ksip_from, ksip_from_print>, false },
    { NAME("Route: "), FORM_EACH, &ksip_message::routes, nullptr,
      print_as<ksip_from, ksip_from_print>, true },
    { NAME("From: "), FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->from; },
      print_as<ksip_from, ksip_from_print>, false },
    { NAME("To: "), FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->to; },
      print_as<ksip_from, ksip_from_print>, false },
    { NAME("Call-ID: "), FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->call_id; },
      print_as<ksip_call_id, ksip_call_id_print>, false },
    { NAME("CSeq: "), FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->cseq; },
      print_as<ksip_cseq, ksip_cseq_print>, false },
    { NAME("Contact: "), FORM_EACH, &ksip_message::contacts, nullptr,
      print_as<ksip_from, ksip_contact_print>, false },
    { NAME("Authorization: "), FORM_EACH, &ksip_message::authorizations, nullptr,
      print_as<ksip_authorization, ksip_authorization_print>, false },
    { NAME("WWW-Authenticate: "), FORM_EACH, &ksip_message::www_authenticates, nullptr,
      print_as<ksip_www_authenticate, ksip_www_authenticate_print>, false },
    { NAME("Proxy-Authenticate: "), FORM_EACH, &ksip_message::proxy_authenticates, nullptr,
      print_as<ksip_www_authenticate, ksip_www_authenticate_print>, false },
    { NAME("Proxy-Authorization: "), FORM_EACH, &ksip_message::proxy_authorizations, nullptr,
      print_as<ksip_authorization, ksip_authorization_print>, false },
    { NAME(""), FORM_OTHER, &ksip_message::headers, nullptr,
      print_as<ksip_header, ksip_header_print>, false },
    { NAME("Allow: "), FORM_JOINED, &ksip_message::allows, nullptr,
      print_as<ksip_content_length, ksip_content_length_print>, false },
    { NAME("Content-Type: "), FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->content_type; },
      print_as<ksip_content_type, ksip_content_type_print>, false },
    { NAME("Content-Encoding: "), FORM_JOINED, &ksip_message::content_encodings, nullptr,
      print_as<ksip_content_length, ksip_content_length_print>, false },
    { NAME("Mime-Version: "), FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->mime_version; },
      print_as<ksip_content_length, ksip_content_length_print>, false },
    { NAME("Call-Info: "), FORM_EACH, &ksip_message::call_infos, nullptr,
      print_as<ksip_call_info, ksip_call_info_print>, false },
    { NAME("Alert-Info: "), FORM_EACH, &ksip_message::alert_infos, nullptr,
      print_as<ksip_call_info, ksip_call_info_print>, false },
    { NAME("Error-Info: "), FORM_EACH, &ksip_message::error_infos, nullptr,
      print_as<ksip_call_info, ksip_call_info_print>, false },
    { NAME("Accept: "), FORM_JOINED, &ksip_message::accepts, nullptr,
      print_as<ksip_content_type, ksip_content_type_print>, false },
    { NAME("Accept-Encoding: "), FORM_JOINED, &ksip_message::accept_encodings, nullptr,
      print_as<ksip_accept_encoding, ksip_accept_encoding_print>, false },
    { NAME("Accept-Language: "), FORM_JOINED, &ksip_message::accept_languages, nullptr,
      print_as<ksip_accept_encoding, ksip_accept_encoding_print>, false },
};

#undef NAME

/* ---------------------------------------------------------------- start line and headers */

static int write_start_line(const ksip_message *sip, ksip_out *out)
{
    const char *version = sip->sip_version ? sip->sip_version : ksip_protocol_version;
    if (sip->sip_method) {
        if (!sip->req_uri)
            return -1;
        ksip_out_puts(out, sip->sip_method);
        ksip_out_putc(out, ' ');
        if (ksip_uri_print(out, sip->req_uri) < 0)
            return -1;
        ksip_out_putc(out, ' ');
        ksip_out_puts(out, version);
    } else if (sip->status_code != 0) {
        if (sip->status_code < 100 || sip->status_code > 699 || !sip->reason_phrase)
            return -1;
        char code[4] = { (char)('0' + sip->status_code / 100), (char)('0' + sip->status_code / 10 % 10),
                         (char)('0' + sip->status_code % 10), ' ' };
        ksip_out_puts(out, version);
        ksip_out_putc(out, ' ');
        ksip_out_put(out, code, sizeof code);
        ksip_out_puts(out, sip->reason_phrase);
    } else {
        return -1;
    }
    ksip_out_lit(out, "\r\n");
    return 0;
}

/* A printer that gives no text (a Content-Length record without value) writes nothing. */
static int write_row(const ksip_message *sip, const header_row &row, ksip_out *out)
{
    if (row.form == FORM_SINGLE) {
        const void *value = row.single(sip);
        if (!value)
            return 0;
        ksip_out_put(out, row.name, row.name_length);
        if (row.print(out, value) < 0)
            return -1;
        ksip_out_lit(out, "\r\n");
        return 0;
    }
    const ksip_list *list = sip->*row.list;
    int n = ksip_list_size(list);
    if (row.form == FORM_JOINED && n > 0)
        ksip_out_put(out, row.name, row.name_length);
    KSIP_LIST_FOREACH(it, list) {
        if (row.form == FORM_JOINED && it.pos > 0)
            ksip_out_lit(out, ", ");
        if (row.form == FORM_EACH)
            ksip_out_put(out, row.name, row.name_length);
        if (row.print(out, ksip_list_iterator_get(&it)) < 0)
            return -1;
        if (row.form != FORM_JOINED)
            ksip_out_lit(out, "\r\n");
    }
    if (row.form == FORM_JOINED && n > 0)
        ksip_out_lit(out, "\r\n");
    return 0;
}

static int write_headers(const ksip_message *sip, ksip_out *out, int skip_routes)
{
    if (write_start_line(sip, out) < 0)
        return -1;
    for (const header_row &row : header_rows) {
        if (row.route && skip_routes)
            continue;
        if (write_row(sip, row, out) < 0)
            return -1;
    }
    return 0;
}

/* ---------------------------------------------------------------- bodies */

/* The boundary points into the Content-Type parameter (its quotes left out), or is "++". */
static bool framing(const ksip_message *sip, const char **boundary, size_t *length)
{
    const ksip_content_type *ct = sip->content_type;
    *boundary = "++";
    *length = 2;
    if (!ct)
        return sip->mime_version != nullptr;
    if (!ct->type || ksip_strcasecmp(ct->type, "multipart") != 0)
        return false;
    ksip_uri_param *bp;
    if (ksip_uri_param_get_byname(ct->gen_params, "boundary", &bp) < 0 || !bp->value
        || !*bp->value)
        return true;
    *boundary = bp->value;
    *length = strlen(bp->value);
    return true;
}

/* A quoted boundary is written unquoted and unescaped, as ksip_dequote leaves it. */
static void put_boundary(ksip_out *out, const char *boundary, size_t length)
{
    if (boundary[0] != '"') {
        ksip_out_put(out, boundary, length);
        return;
    }
    ksip_text_copy bare(boundary, boundary + length);
    if (!bare.c_str()) {
        out->failed = true;
        return;
    }
    ksip_dequote(bare.c_str());
    ksip_out_puts(out, bare.c_str());
}

static int write_bodies(const ksip_message *sip, ksip_out *out)
{
    const char *boundary;
    size_t blength;
    bool framed = ksip_list_size(sip->bodies) > 0 && framing(sip, &boundary, &blength);
    KSIP_LIST_FOREACH(it, sip->bodies) {
        if (framed) {
            ksip_out_lit(out, "--");
            put_boundary(out, boundary, blength);
            ksip_out_lit(out, "\r\n");
        }
        if (ksip_body_print(out, static_cast<const ksip_body *>(ksip_list_iterator_get(&it))) < 0)
            return -1;
    }
    if (framed) {
        ksip_out_lit(out, "--");
        put_boundary(out, boundary, blength);
        ksip_out_lit(out, "--\r\n");
    }
    return 0;
}

/* The value right-aligned in the reserved field; a longer value widens the field rather
 * than running over the line end. */
static void fill_length(ksip_out *out, size_t field, const char *value)
{
    char text[32];
    int n = snprintf(text, sizeof(text), "%*s", KSIP_LENGTH_FIELD, value);
    if (n < 0 || (size_t)n >= sizeof text)
        n = (int)strlen(text);
    ksip_out_replace(out, field, KSIP_LENGTH_FIELD, text, (size_t)n);
}

/* ---------------------------------------------------------------- cache and result */

/* No cached text is left, and none may be taken for current. */
static void drop_cache(ksip_message *sip)
{
    ksip_mem_free(sip->message);
    sip->message = nullptr;
    if (sip->message_property == KSIP_MESSAGE_CACHED)
        sip->message_property = KSIP_MESSAGE_CHANGED;
}

/* The whole text: headers, a Content-Length counted from the bodies, the bodies. */
static int write_message(const ksip_message *sip, ksip_out *out, int skip_routes)
{
    if (write_headers(sip, out, skip_routes) < 0)
        return -1;
    bool has_body = ksip_list_size(sip->bodies) > 0;
    ksip_out_lit(out, "Content-Length: ");
    size_t field = out->length;
    if (has_body)
        ksip_out_lit(out, "     ");        /* KSIP_LENGTH_FIELD spaces */
    else
        ksip_out_putc(out, '0');
    ksip_out_lit(out, "\r\n\r\n");
    size_t content = out->length;
    if (write_bodies(sip, out) < 0)
        return -1;
    if (has_body) {
        char length[24];
        snprintf(length, sizeof length, "%zu", out->length - content);
        fill_length(out, field, length);
    }
    return 0;
}

/* The headers with the Content-Length field right-aligned, then the 4 raw body bytes. */
static int write_message2(const ksip_message *sip, const ksip_body *body, ksip_out *out,
                          int skip_routes)
{
    if (write_headers(sip, out, skip_routes) < 0)
        return -1;
    ksip_out_lit(out, "Content-Length: ");
    size_t field = out->length;
    ksip_out_lit(out, "     \r\n\r\n");
    ksip_out_put(out, body->body, 4);
    fill_length(out, field, sip->content_length->value);
    return 0;
}

/* The text length too: the 4-byte writing may hold NULs. */
static int finish(ksip_out *out, char **dest, size_t *length)
{
    *length = out->length;
    return ksip_out_take(out, dest);
}

/* Out of memory while writing, the message is left uncached and -1 is returned. */
int ksip_message_to_str_route(ksip_message *sip, char **dest, int skip_routes)
{
    *dest = nullptr;
    if (!sip || !sip->to || !sip->from)
        return -1;
    if (!skip_routes && sip->message_property == KSIP_MESSAGE_CACHED && sip->message) {
        *dest = strdup(sip->message);
        return *dest ? 0 : -1;
    }
    drop_cache(sip);
    ksip_out out;
    ksip_out_init(&out, KSIP_TEXT_START);
    size_t length;
    if (write_message(sip, &out, skip_routes) < 0) {
        ksip_out_free(&out);
        return -1;
    }
    if (finish(&out, dest, &length) < 0)
        return -1;
    if (skip_routes) {
        sip->message_property = KSIP_MESSAGE_CHANGED;
        return 0;
    }
    sip->message = static_cast<char *>(malloc(length + 1));
    if (sip->message) {
        memcpy(sip->message, *dest, length + 1);
        sip->message_property = KSIP_MESSAGE_CACHED;
    }
    return 0;
}

int ksip_message_to_str(ksip_message *sip, char **dest)
{
    return ksip_message_to_str_route(sip, dest, 0);
}

int ksip_message_to_str2_route(ksip_message *sip, char **dest, int skip_routes)
{
    *dest = nullptr;
    if (!sip || !sip->to || !sip->from)
        return -1;
    drop_cache(sip);
    const ksip_body *body = static_cast<const ksip_body *>(ksip_list_get(sip->bodies, 0));
    if (!body || !body->body || ksip_body_get_length(body) < 4 || !sip->content_length
        || !sip->content_length->value)
        return -1;
    ksip_out out;
    ksip_out_init(&out, KSIP_TEXT_START);
    size_t length;
    if (write_message2(sip, body, &out, skip_routes) < 0) {
        ksip_out_free(&out);
        return -1;
    }
    if (finish(&out, dest, &length) < 0)
        return -1;
    sip->message_property = KSIP_MESSAGE_CHANGED;
    return 0;
}

int ksip_message_to_str2(ksip_message *sip, char **dest)
{
    return ksip_message_to_str2_route(sip, dest, 0);
}

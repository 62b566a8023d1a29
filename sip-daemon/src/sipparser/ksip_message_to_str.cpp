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
#include <memory>
#include <string>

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
#include "sipparser/ksip_via.h"
#include "sipparser/ksip_www_authenticate.h"
#include "base/nothrow.h"

constexpr size_t KSIP_TEXT_START = 4000;   /* one allocation for most messages */
constexpr int    KSIP_LENGTH_FIELD = 5;    /* "Content-Length: " then this many characters */

enum header_form {
    FORM_SINGLE,      /* one line when set */
    FORM_EACH,        /* one line per value */
    FORM_JOINED,      /* one line, values joined with ", " */
    FORM_OTHER,       /* the other headers, each "name: value" */
};

using c_text = std::unique_ptr<char, void (*)(void *)>;   /* a heap text the writer frees */
using print_fn = int (*)(const void *, char **);

struct header_row {
    const char  *name;                              /* with ": " */
    header_form  form;
    ksip_list   *ksip_message::*list;               /* FORM_EACH, FORM_JOINED, FORM_OTHER */
    const void *(*single)(const ksip_message *);    /* FORM_SINGLE */
    print_fn     print;
    bool         route;                             /* left out by skip_routes */
};

template <class T, int (*F)(const T *, char **)>
static int print_as(const void *v, char **dest)
{
    return F(static_cast<const T *>(v), dest);
}

static int  write_start_line(const ksip_message *sip, std::string &out);
static int  write_value(const header_row &row, const void *value, std::string &text);
static int  write_row(const ksip_message *sip, const header_row &row, std::string &out);
static int  write_headers(const ksip_message *sip, std::string &out, int skip_routes);
static bool framing(const ksip_message *sip, std::string &boundary);
static int  write_bodies(const ksip_message *sip, std::string &out);
static void fill_length(std::string &out, size_t field, const char *value);
static void drop_cache(ksip_message *sip);
static int  finish(std::string &out, char **dest);

static const header_row header_rows[] = {
    { "Via: ", FORM_EACH, &ksip_message::vias, nullptr,
      print_as<ksip_via, ksip_via_to_str>, false },
    { "Record-Route: ", FORM_EACH, &ksip_message::record_routes, nullptr,
      print_as<ksip_from, ksip_record_route_to_str>, false },
    { "Route: ", FORM_EACH, &ksip_message::routes, nullptr,
      print_as<ksip_from, ksip_route_to_str>, true },
    { "From: ", FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->from; },
      print_as<ksip_from, ksip_from_to_str>, false },
    { "To: ", FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->to; },
      print_as<ksip_from, ksip_to_to_str>, false },
    { "Call-ID: ", FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->call_id; },
      print_as<ksip_call_id, ksip_call_id_to_str>, false },
    { "CSeq: ", FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->cseq; },
      print_as<ksip_cseq, ksip_cseq_to_str>, false },
    { "Contact: ", FORM_EACH, &ksip_message::contacts, nullptr,
      print_as<ksip_from, ksip_contact_to_str>, false },
    { "Authorization: ", FORM_EACH, &ksip_message::authorizations, nullptr,
      print_as<ksip_authorization, ksip_authorization_to_str>, false },
    { "WWW-Authenticate: ", FORM_EACH, &ksip_message::www_authenticates, nullptr,
      print_as<ksip_www_authenticate, ksip_www_authenticate_to_str>, false },
    { "Proxy-Authenticate: ", FORM_EACH, &ksip_message::proxy_authenticates, nullptr,
      print_as<ksip_www_authenticate, ksip_www_authenticate_to_str>, false },
    { "Proxy-Authorization: ", FORM_EACH, &ksip_message::proxy_authorizations, nullptr,
      print_as<ksip_authorization, ksip_authorization_to_str>, false },
    { "", FORM_OTHER, &ksip_message::headers, nullptr,
      print_as<ksip_header, ksip_header_to_str>, false },
    { "Allow: ", FORM_JOINED, &ksip_message::allows, nullptr,
      print_as<ksip_content_length, ksip_content_length_to_str>, false },
    { "Content-Type: ", FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->content_type; },
      print_as<ksip_content_type, ksip_content_type_to_str>, false },
    { "Content-Encoding: ", FORM_JOINED, &ksip_message::content_encodings, nullptr,
      print_as<ksip_content_length, ksip_content_length_to_str>, false },
    { "Mime-Version: ", FORM_SINGLE, nullptr,
      [](const ksip_message *m) -> const void * { return m->mime_version; },
      print_as<ksip_content_length, ksip_content_length_to_str>, false },
    { "Call-Info: ", FORM_EACH, &ksip_message::call_infos, nullptr,
      print_as<ksip_call_info, ksip_call_info_to_str>, false },
    { "Alert-Info: ", FORM_EACH, &ksip_message::alert_infos, nullptr,
      print_as<ksip_call_info, ksip_call_info_to_str>, false },
    { "Error-Info: ", FORM_EACH, &ksip_message::error_infos, nullptr,
      print_as<ksip_call_info, ksip_call_info_to_str>, false },
    { "Accept: ", FORM_JOINED, &ksip_message::accepts, nullptr,
      print_as<ksip_content_type, ksip_content_type_to_str>, false },
    { "Accept-Encoding: ", FORM_JOINED, &ksip_message::accept_encodings, nullptr,
      print_as<ksip_accept_encoding, ksip_accept_encoding_to_str>, false },
    { "Accept-Language: ", FORM_JOINED, &ksip_message::accept_languages, nullptr,
      print_as<ksip_accept_encoding, ksip_accept_encoding_to_str>, false },
};

/* ---------------------------------------------------------------- start line and headers */

static int write_start_line(const ksip_message *sip, std::string &out)
{
    const char *version = sip->sip_version ? sip->sip_version : ksip_protocol_version;
    if (sip->sip_method) {
        if (!sip->req_uri)
            return -1;
        char *uri;
        if (ksip_uri_to_str(sip->req_uri, &uri) < 0)
            return -1;
        c_text owned(uri, free);
        out.append(sip->sip_method).append(" ").append(uri).append(" ").append(version);
    } else if (sip->status_code != 0) {
        if (sip->status_code < 100 || sip->status_code > 699 || !sip->reason_phrase)
            return -1;
        char code[8];
        snprintf(code, sizeof(code), "%u", (unsigned)sip->status_code);
        out.append(version).append(" ").append(code).append(" ").append(sip->reason_phrase);
    } else {
        return -1;
    }
    out.append("\r\n");
    return 0;
}

/* A printer that gives no text (a Content-Length record without value) writes nothing. */
static int write_value(const header_row &row, const void *value, std::string &text)
{
    char *s;
    if (row.print(value, &s) < 0)
        return -1;
    c_text owned(s, free);
    if (s)
        text.append(s);
    return 0;
}

static int write_row(const ksip_message *sip, const header_row &row, std::string &out)
{
    if (row.form == FORM_SINGLE) {
        const void *value = row.single(sip);
        if (!value)
            return 0;
        out.append(row.name);
        if (write_value(row, value, out) < 0)
            return -1;
        out.append("\r\n");
        return 0;
    }
    const ksip_list *list = sip->*row.list;
    int n = ksip_list_size(list);
    if (row.form == FORM_JOINED && n > 0)
        out.append(row.name);
    KSIP_LIST_FOREACH(it, list) {
        if (row.form == FORM_JOINED && it.pos > 0)
            out.append(", ");
        if (row.form == FORM_EACH)
            out.append(row.name);
        if (write_value(row, ksip_list_iterator_get(&it), out) < 0)
            return -1;
        if (row.form != FORM_JOINED)
            out.append("\r\n");
    }
    if (row.form == FORM_JOINED && n > 0)
        out.append("\r\n");
    return 0;
}

static int write_headers(const ksip_message *sip, std::string &out, int skip_routes)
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

static bool framing(const ksip_message *sip, std::string &boundary)
{
    const ksip_content_type *ct = sip->content_type;
    if (!ct)
        boundary = "++";
    if (!ct)
        return sip->mime_version != nullptr;
    if (!ct->type || ksip_strcasecmp(ct->type, "multipart") != 0)
        return false;
    ksip_uri_param *bp;
    if (ksip_uri_param_get_byname(ct->gen_params, "boundary", &bp) < 0 || !bp->value
        || !*bp->value) {
        boundary = "++";
        return true;
    }
    std::string bare = bp->value;
    ksip_dequote(bare.data());
    boundary = bare.c_str();
    return true;
}

static int write_bodies(const ksip_message *sip, std::string &out)
{
    std::string boundary;
    bool framed = ksip_list_size(sip->bodies) > 0 && framing(sip, boundary);
    KSIP_LIST_FOREACH(it, sip->bodies) {
        if (framed)
            out.append("--").append(boundary).append("\r\n");
        char *text;
        if (ksip_body_to_str(static_cast<const ksip_body *>(ksip_list_iterator_get(&it)), &text) < 0)
            return -1;
        c_text owned(text, free);
        out.append(text);
    }
    if (framed)
        out.append("--").append(boundary).append("--\r\n");
    return 0;
}

/* The value right-aligned in the reserved field; a longer value widens the field rather
 * than running over the line end. */
static void fill_length(std::string &out, size_t field, const char *value)
{
    char text[32];
    snprintf(text, sizeof(text), "%*s", KSIP_LENGTH_FIELD, value);
    out.replace(field, KSIP_LENGTH_FIELD, text);
}

/* ---------------------------------------------------------------- cache and result */

/* No cached text is left, and none may be taken for current. */
static void drop_cache(ksip_message *sip)
{
    free(sip->message);
    sip->message = nullptr;
    if (sip->message_property == KSIP_MESSAGE_CACHED)
        sip->message_property = KSIP_MESSAGE_CHANGED;
}

/* The text may hold NUL bytes (the 4-byte body): it is copied whole, and terminated. */
static int finish(std::string &out, char **dest)
{
    *dest = static_cast<char *>(malloc(out.size() + 1));
    if (!*dest)
        return -1;
    memcpy(*dest, out.data(), out.size());
    (*dest)[out.size()] = '\0';
    return 0;
}

/* The whole text: headers, a Content-Length counted from the bodies, the bodies. */
static int write_message(const ksip_message *sip, std::string &out, int skip_routes)
{
    out.reserve(KSIP_TEXT_START);
    if (write_headers(sip, out, skip_routes) < 0)
        return -1;
    bool has_body = ksip_list_size(sip->bodies) > 0;
    out.append("Content-Length: ");
    size_t field = out.size();
    out.append(has_body ? std::string(KSIP_LENGTH_FIELD, ' ') : std::string("0"));
    out.append("\r\n\r\n");
    size_t content = out.size();
    if (write_bodies(sip, out) < 0)
        return -1;
    if (has_body)
        fill_length(out, field, std::to_string(out.size() - content).c_str());
    return 0;
}

/* The headers with the Content-Length field right-aligned, then the 4 raw body bytes. */
static int write_message2(const ksip_message *sip, const ksip_body *body, std::string &out,
                          int skip_routes)
{
    out.reserve(KSIP_TEXT_START);
    if (write_headers(sip, out, skip_routes) < 0)
        return -1;
    out.append("Content-Length: ");
    size_t field = out.size();
    out.append(KSIP_LENGTH_FIELD, ' ').append("\r\n\r\n");
    out.append(body->body, 4);
    fill_length(out, field, sip->content_length->value);
    return 0;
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
    int rc = nothrow_call(-1, [&] {
        std::string out;
        return write_message(sip, out, skip_routes) < 0 ? -1 : finish(out, dest);
    });
    if (rc < 0)
        return -1;
    if (skip_routes) {
        sip->message_property = KSIP_MESSAGE_CHANGED;
        return 0;
    }
    sip->message = strdup(*dest);
    if (sip->message)
        sip->message_property = KSIP_MESSAGE_CACHED;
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
    int rc = nothrow_call(-1, [&] {
        std::string out;
        return write_message2(sip, body, out, skip_routes) < 0 ? -1 : finish(out, dest);
    });
    if (rc < 0)
        return -1;
    sip->message_property = KSIP_MESSAGE_CHANGED;
    return 0;
}

int ksip_message_to_str2(ksip_message *sip, char **dest)
{
    return ksip_message_to_str2_route(sip, dest, 0);
}

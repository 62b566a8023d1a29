/*
 * ksip_body - message bodies and MIME parts.
 * A part's header lines may end in CR LF or in LF alone; the value never keeps a line-end
 * character, so a part read from an LF-only peer is not cut short by one byte.  The content
 * of a part runs to the end of the text it was given, line end before the boundary included.
 */
#include "sipparser/ksip_body.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "base/nothrow.h"

// Builds, copies, reads and prints body records, and appends them to a message's list of bodies. A
// message setter creates an empty record, fills it with the parser for its kind of input and
// passes it to add_body, which owns it from then on. The MIME parser sends header lines through
// parse_part_header into the content type or the header list, then leaves the content to
// ksip_body_parse. The parsers store the new text without releasing an earlier one, so they expect
// a record fresh from ksip_body_init.
static void  free_header(void *h);
static int   clone_headers(const ksip_list *from, ksip_list *to);
static int   parse_part_header(ksip_body *body, const char *line, const char *line_end);
static int   add_body(ksip_message *sip, ksip_body *body);

/* ---------------------------------------------------------------- lifetime */

int ksip_body_init(ksip_body **body)
{
    *body = static_cast<ksip_body *>(ksip_mem_calloc(sizeof(ksip_body)));
    if (!*body)
        return -1;
    (*body)->headers = static_cast<ksip_list *>(ksip_mem_malloc(sizeof(ksip_list)));
    // The header list is part of a usable record, as the parsers and the printer refuse a body
    // without one. If it can't be allocated, the caller gets a null pointer instead of half a
    // record.
    if (!(*body)->headers) {
        ksip_mem_free(*body);
        *body = nullptr;
        return -1;
    }
    ksip_list_init((*body)->headers);
    return 0;
}

static void free_header(void *h)
{
    ksip_header_free(static_cast<ksip_header *>(h));
}

void ksip_body_free(ksip_body *body)
{
    if (!body)
        return;
    ksip_mem_free(body->body);
    ksip_content_type_free(body->content_type);
    ksip_list_special_free(body->headers, free_header);
    ksip_mem_free(body);
}

// Takes the source first, while the list function it calls takes the destination first.
static int clone_headers(const ksip_list *from, ksip_list *to)
{
    return ksip_list_append_clones(to, from, ksip_header_clone, ksip_header_free);
}

/* Copied by its length, so the copy of a counted body keeps the bytes after a NUL. */
int ksip_body_clone(const ksip_body *body, ksip_body **dest)
{
    *dest = nullptr;
    if (!body)
        return -1;
    ksip_body *copy;
    if (ksip_body_init(&copy) < 0)
        return -1;
    // The length comes from ksip_body_get_length, not from the field, so a text stored by hand
    // gets its real length in the copy: "abc" with length 0 is copied as 3 bytes with length 3.
    if (body->body) {
        copy->length = ksip_body_get_length(body);
        copy->body = ksip_strdup_range(body->body, body->body + copy->length);
    }
    // A part the source lacks counts as copied; a part it has must exist in the copy as well. The
    // chain stops at the first failure, and ksip_body_free can release what was built so far,
    // since the remaining fields are still null from ksip_body_init.
    bool ok = (!body->body || copy->body)
              && (!body->content_type
                  || ksip_content_type_clone(body->content_type, &copy->content_type) == 0)
              && clone_headers(body->headers, copy->headers) == 0;
    if (!ok) {
        ksip_body_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

/* A body whose text was stored by hand has no length of its own: its text is its length. */
size_t ksip_body_get_length(const ksip_body *body)
{
    if (!body || !body->body)
        return 0;
    size_t text = strlen(body->body);
    // The larger number wins: a counted body of 5 bytes with a NUL at the third has a text length
    // of 2 but reports 5.
    return body->length > text ? body->length : text;
}

/* ---------------------------------------------------------------- parsing */

int ksip_body_parse(ksip_body *body, const char *buf)
{
    if (!body || !buf || !body->headers)
        return -1;
    body->length = strlen(buf);
    body->body = ksip_mem_range(buf, buf + body->length);
    return body->body ? 0 : -1;
}

int ksip_body_parse2(ksip_body *body, const char *buf, size_t length)
{
    if (!body || !buf || !body->headers)
        return -1;
    // The caller's count decides how much is copied, not a NUL in the data, so buf must hold at
    // least length bytes.
    body->body = ksip_mem_range(buf, buf + length);
    body->length = length;
    return body->body ? 0 : -1;
}

/* A part may name its type only once; a second Content-Type replaces the first rather than
 * leaking it. */
int ksip_body_set_contenttype(ksip_body *body, const char *hvalue)
{
    if (!body || !hvalue)
        return -1;
    // The value is parsed into a separate record first, so a bad value leaves the type the body
    // already had in place.
    ksip_content_type *ct;
    if (ksip_content_type_init(&ct) < 0)
        return -1;
    if (ksip_content_type_parse(ct, hvalue) < 0) {
        ksip_content_type_free(ct);
        return -1;
    }
    ksip_content_type_free(body->content_type);
    body->content_type = ct;
    return 0;
}

int ksip_body_set_header(ksip_body *body, const char *hname, const char *hvalue)
{
    if (!body || !hname || !hvalue)
        return -1;
    ksip_header *h;
    if (ksip_header_init(&h) < 0)
        return -1;
    h->hname = ksip_mem_strdup(hname);
    h->hvalue = ksip_mem_strdup(hvalue);
    int before = ksip_list_size(body->headers);
    // The add counts as done only if it returns more than the old size: with 2 headers stored, 3
    // is success, while 2 or a negative result is failure. The header then belongs to no list and
    // is freed here.
    if (!h->hname || !h->hvalue || ksip_list_add(body->headers, h, -1) <= before) {
        ksip_header_free(h);
        return -1;
    }
    return 0;
}

/* One "name: value" line of a part, line_end at its CR or LF. */
static int parse_part_header(ksip_body *body, const char *line, const char *line_end)
{
    // The search is bounded by the line, so a colon in a later line can't serve a line that has
    // none. The first colon splits, so "X: a:b" gives the value "a:b".
    const char *colon = static_cast<const char *>(memchr(line, ':', (size_t)(line_end - line)));
    if (!colon)
        return -1;
    std::string name(line, colon);
    std::string value(colon + 1, line_end);
    ksip_clrspace(name.data());
    ksip_clrspace(value.data());
    // The trimming works on the characters and leaves the string's own size alone. Cutting the
    // size back to the NUL is what lets the empty test catch a name or value made of blanks.
    name.resize(strlen(name.c_str()));
    value.resize(strlen(value.c_str()));
    if (name.empty() || value.empty())
        return -1;
    // The content type goes into its own field, not the header list, which lets the printer write
    // it before the other headers.
    if (ksip_strncasecmp(name.c_str(), "content-type", 12) == 0)
        return ksip_body_set_contenttype(body, value.c_str());
    return ksip_body_set_header(body, name.c_str(), value.c_str());
}

int ksip_body_parse_mime(ksip_body *body, const char *buf)
{
    if (!body || !buf || !body->headers)
        return -1;
    const char *line = buf;
    // The end of the headers is tested only after a line has been read, so a part needs at least
    // one header: a text that opens with the empty line fails for want of a colon.
    for (;;) {
        const char *next;
        if (__ksip_find_next_crlf(line, &next) < 0)
            return -1;
        const char *line_end = line + strcspn(line, "\r\n");
        // The strings built for a header line can throw when memory runs out; the wrapper turns
        // that into the -1 that callers of this interface expect.
        if (nothrow_call(-1, [&] { return parse_part_header(body, line, line_end); }) < 0)
            return -1;
        line = next;
        if (*line == '\r' || *line == '\n')
            break;
    }
    // Steps over the empty line, two characters for CR LF and one otherwise, so that "\r\nv=0" and
    // "\nv=0" both leave "v=0" as content.
    if (line[0] == '\r' && line[1] == '\n')
        line += 2;
    else
        line++;
    return ksip_body_parse(body, line);
}

/* ---------------------------------------------------------------- writing */

int ksip_body_print(ksip_out *out, const ksip_body *body)
{
    if (!body || !body->body || !body->headers)
        return -1;
    if (body->content_type) {
        ksip_out_lit(out, "content-type: ");
        if (ksip_content_type_print(out, body->content_type) < 0)
            return -1;
        ksip_out_lit(out, "\r\n");
    }
    KSIP_LIST_FOREACH(it, body->headers) {
        if (ksip_header_print(out, static_cast<const ksip_header *>(ksip_list_iterator_get(&it))) < 0)
            return -1;
        ksip_out_lit(out, "\r\n");
    }
    // The separating empty line is written only after at least one header; a plain body prints as
    // its bare text.
    if (body->content_type || ksip_list_size(body->headers) > 0)
        ksip_out_lit(out, "\r\n");
    ksip_out_puts(out, body->body);
    return 0;
}

int ksip_body_to_str(const ksip_body *body, char **dest)
{
    return ksip_print_to_str(ksip_body_print, body, dest);
}

/* ---------------------------------------------------------------- message */

static int add_body(ksip_message *sip, ksip_body *body)
{
    // Takes ownership in both outcomes: a body that can't be appended is freed here, so callers
    // must not touch it after a failure.
    int before = ksip_list_size(sip->bodies);
    if (ksip_list_add(sip->bodies, body, -1) <= before) {
        ksip_body_free(body);
        return -1;
    }
    sip->message_property = KSIP_MESSAGE_CHANGED;
    return 0;
}

int ksip_message_set_body(ksip_message *sip, const char *buf)
{
    ksip_body *body;
    if (ksip_body_init(&body) < 0)
        return -1;
    // A body that fails to parse was never handed to add_body and has to be freed here.
    if (ksip_body_parse(body, buf) < 0) {
        ksip_body_free(body);
        return -1;
    }
    return add_body(sip, body);
}

int ksip_message_set_body2(ksip_message *sip, const char *buf, size_t length)
{
    ksip_body *body;
    if (ksip_body_init(&body) < 0)
        return -1;
    if (ksip_body_parse2(body, buf, length) < 0) {
        ksip_body_free(body);
        return -1;
    }
    return add_body(sip, body);
}

int ksip_message_set_body_mime(ksip_message *sip, const char *buf)
{
    ksip_body *body;
    if (ksip_body_init(&body) < 0)
        return -1;
    if (ksip_body_parse_mime(body, buf) < 0) {
        ksip_body_free(body);
        return -1;
    }
    return add_body(sip, body);
}

int ksip_message_get_body(const ksip_message *sip, int pos, ksip_body **dest)
{
    void *p;
    int rc = __ksip_message_list_get(sip->bodies, pos, &p);
    *dest = static_cast<ksip_body *>(p);
    return rc;
}

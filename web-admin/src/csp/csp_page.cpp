/*
 * csp_page - the page context, the line scanner and the page's output.
 * A line is scanned once: literal text collects as pending text and is written when a mark
 * or the line end comes; a mark is cut out of the line in place (its ')' or '>' becomes the
 * end of its text).  While a branch is skipped nothing is written or evaluated, but marks are
 * still found, so a malformed mark fails the page wherever it stands.
 */
#include "csp/csp_page.h"

#include "csp/csp_expr.h"

#include <cstring>

static int         scan_line(csp_page *page);
static int         scan_value(csp_page *page, char *mark);
static int         scan_tag(csp_page *page, char *mark);
static void        write_pending(csp_page *page, const char *start, const char *end);
static const char *source_name(const csp_page *page);

int csp_page_init(csp_page *page, httpd_server *server, csp_input *input)
{
    memset(page, 0, sizeof *page);
    page->input = input;
    page->server = server;
    page->cursor = page->line;
    if (server)
        httpdDumpVariables(server);
    return 0;
}

void csp_page_release(csp_page *page)
{
    if (page->input)
        page->input->ops->close(page->input);
    page->input = nullptr;
}

csp_local *csp_local_find(csp_page *page, const char *name)
{
    for (int i = 0; i < page->local_count; i++)
        if (strncmp(page->locals[i].name, name, CSP_NAME_SIZE) == 0)
            return &page->locals[i];
    return nullptr;
}

csp_local *csp_local_add(csp_page *page, const char *name)
{
    if (page->local_count >= CSP_LOCAL_MAX)
        return nullptr;
    csp_local *l = &page->locals[page->local_count++];
    memset(l->name, 0, sizeof l->name);            /* a 32-character name fills it, no NUL */
    memcpy(l->name, name, strnlen(name, CSP_NAME_SIZE));
    l->value[0] = '\0';
    return l;
}

/* ---------------------------------------------------------------------------------------------
 * Running a page
 */

int csp_page_exec(csp_page *page)
{
    if (!page->input)
        return -1;
    while (page->input->ops->read_line(page->input, page->line, CSP_LINE_SIZE) == 0) {
        int rc = scan_line(page);
        if (rc != 0)
            return rc;
    }
    return 0;
}

/* Writes and runs the marks of page->line.  0 at its end, 1 or -1 when a mark ends the page. */
static int scan_line(csp_page *page)
{
    char *pending = page->line;
    page->cursor = page->line;
    for (;;) {
        char *p = page->cursor;
        if (*p == '\0')
            break;
        if (p[0] == '$' && p[1] == '(') {
            write_pending(page, pending, p);
            int rc = scan_value(page, p);
            if (rc != 0)
                return rc;
            pending = page->cursor;
        } else if (p[0] == '<' && p[1] == '%') {
            write_pending(page, pending, p);
            int rc = scan_tag(page, p);
            if (rc != 0)
                return rc;
            pending = page->cursor;
        } else {
            page->cursor++;
        }
    }
    /* Written even when empty: the first line end that is written sends the response head. */
    if (!page->skip && !page->output_disabled)
        csp_write(page, pending, static_cast<int>(page->cursor - pending));
    return 0;
}

/* The '$(...)' mark at mark: its value is written, filtered, even while literal output is
 * disabled. */
static int scan_value(csp_page *page, char *mark)
{
    char *close = strchr(mark + 2, ')');
    if (!close) {
        fprintf(stderr, "%s:%d: ')' missing!\n", source_name(page), page->input->line);
        return -1;
    }
    *close = '\0';
    page->cursor = close + 1;
    if (page->skip)
        return 0;

    const char *value = eval_expr(page, mark + 2);
    if (!value) {
        fprintf(stderr, "%s:%d: invalid expr!\n", source_name(page), page->input->line);
        return -1;
    }
    if (page->filter)
        value = page->filter(page, value, static_cast<int>(strlen(value)));
    csp_write(page, value, static_cast<int>(strlen(value)));
    return 0;
}

/* The '<%...>' mark at mark.  page->cursor is past its '>' when the tag runs: the for tag
 * takes its loop position from there, and an include puts line and cursor back as they were. */
static int scan_tag(csp_page *page, char *mark)
{
    char *close = strchr(mark + 2, '>');
    if (!close) {
        fprintf(stderr, "%s:%d: '>' missing!\n", source_name(page), page->input->line);
        return -1;
    }
    *close = '\0';
    page->cursor = close + 1;

    int rc = process_ctrl_tag(page, mark + 2);
    if (rc == 1)
        return 1;
    if (rc == -1) {
        fprintf(stderr, "%s:%d: process control tag failed!\n", source_name(page),
                page->input->line);
        return -1;
    }
    return 0;
}

static void write_pending(csp_page *page, const char *start, const char *end)
{
    if (end > start && !page->skip && !page->output_disabled)
        csp_write(page, start, static_cast<int>(end - start));
}

static const char *source_name(const csp_page *page)
{
    return page->input && page->input->name ? page->input->name : "-";
}

int csp_write(csp_page *page, const char *data, int length)
{
    if (!page->nocache_sent) {
        httpdAddHeader(page->server, "Cache-Control: no-cache");
        page->nocache_sent = 1;
    }
    return httpdWrite(page->server, data, length);
}

/* ---------------------------------------------------------------------------------------------
 * Output filters
 */

/* Quotes are escaped too: a value written inside an attribute must not end it. */
const char *xml_escape(csp_page *page, const char *text, int length)
{
    static char out[CSP_ESCAPE_SIZE];
    (void)page;
    size_t n = 0;
    for (int i = 0; i < length && text[i]; i++) {
        const char *entity;
        switch (text[i]) {
        case '&':  entity = "&amp;";  break;
        case '<':  entity = "&lt;";   break;
        case '>':  entity = "&gt;";   break;
        case '"':  entity = "&quot;"; break;
        case '\'': entity = "&#39;";  break;
        default:   entity = nullptr;  break;
        }
        size_t len = entity ? strlen(entity) : 1;
        if (n + len > sizeof out - 1)
            break;                                 /* never half an entity */
        if (entity)
            memcpy(out + n, entity, len);
        else
            out[n] = text[i];
        n += len;
    }
    out[n] = '\0';
    return out;
}

const char *url_encode(csp_page *page, const char *text)
{
    static char out[CSP_URL_SIZE];
    static const char hex[] = "0123456789ABCDEF";
    (void)page;
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        unsigned char c = *p;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-' || c == ' ';
        if (plain) {
            if (n >= CSP_URL_SIZE - 1)
                break;
            out[n++] = c == ' ' ? '+' : static_cast<char>(c);
        } else {
            if (n >= CSP_URL_SIZE - 3)
                break;
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    out[n] = '\0';
    return out;
}

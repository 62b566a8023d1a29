/*
 * ksip_message_parse - the message parser.
 * Sections: header-name table; line helpers; start line; header lines and comma splitting;
 * bodies; the two entry points; Via fix-up and reason phrases.
 *
 * Every search of the start line stops at its line end, so a short or truncated start line
 * fails instead of borrowing text from the header below it.  A Content-Length that claims
 * more bytes than arrived, or a negative one, fails the whole parse: reporting success
 * without the body would hand an INVITE on without its SDP.  Other body faults (a multipart
 * body without its delimiters, a part without headers) are reported and the message is used
 * without the bodies that failed.
 */
#include "sipparser/ksip_message_parse.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/plog.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_call_info.h"
#include "sipparser/ksip_accept_encoding.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_call_id.h"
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

/* What a parse is working on: the private copy and where it ends.  The text form stops at
 * the first NUL; the counted form (parse2) runs to the given length. */
struct parse_text {
    char       *buf;
    const char *end;
    bool        counted;
};

static void  unfold(char *buf, const char *end);
static const char *line_end_of(const char *line);
static std::string trimmed(const char *begin, const char *end);
static int   parse_request_line(ksip_message *sip, const char *line, const char *eol);
static int   parse_status_line(ksip_message *sip, const char *line, const char *eol);
static int   parse_start_line(ksip_message *sip, const char *buf, const char **next);
static int   parse_headers(ksip_message *sip, const char *start, const char **body);
static bool  never_split(const char *lname);
static int   store_one(ksip_message *sip, const char *hname, const char *hvalue);
static int   store_header(ksip_message *sip, std::string &hname, const char *hvalue);
static int   store_split(ksip_message *sip, const char *hname, const char *hvalue);
static const char *find_bounded(const char *pattern, size_t plen, const char *from, const char *end);
static int   check_length(ksip_message *sip, const char *content, const char *end, long *declared);
static int   parse_plain_body(ksip_message *sip, const parse_text &t, const char *content, long length);
static int   parse_multipart(ksip_message *sip, const char *content, const char *end);
static int   parse_body(ksip_message *sip, const parse_text &t, const char *body_pos);
static int   parse_all(ksip_message *sip, parse_text &t, bool report);

/* ======================================================== header-name table */

struct header_row {
    const char *name;                                  /* lower case */
    int       (*setter)(ksip_message *, const char *);
};

/* In byte order of the names: the lookup is a binary search. */
static const header_row header_table[KSIP_HEADER_TABLE_SIZE] = {
    { "accept",              ksip_message_set_accept },
    { "accept-encoding",     ksip_message_set_accept_encoding },
    { "accept-language",     ksip_message_set_accept_language },
    { "alert-info",          ksip_message_set_alert_info },
    { "allow",               ksip_message_set_allow },
    { "authorization",       ksip_message_set_authorization },
    { "c",                   ksip_message_set_content_type },
    { "call-id",             ksip_message_set_call_id },
    { "call-info",           ksip_message_set_call_info },
    { "contact",             ksip_message_set_contact },
    { "content-encoding",    ksip_message_set_content_encoding },
    { "content-length",      ksip_message_set_content_length },
    { "content-type",        ksip_message_set_content_type },
    { "cseq",                ksip_message_set_cseq },
    { "e",                   ksip_message_set_content_encoding },
    { "error-info",          ksip_message_set_error_info },
    { "f",                   ksip_message_set_from },
    { "from",                ksip_message_set_from },
    { "i",                   ksip_message_set_call_id },
    { "l",                   ksip_message_set_content_length },
    { "m",                   ksip_message_set_contact },
    { "mime-version",        ksip_message_set_mime_version },
    { "proxy-authenticate",  ksip_message_set_proxy_authenticate },
    { "proxy-authorization", ksip_message_set_proxy_authorization },
    { "record-route",        ksip_message_set_record_route },
    { "route",               ksip_message_set_route },
    { "t",                   ksip_message_set_to },
    { "to",                  ksip_message_set_to },
    { "v",                   ksip_message_set_via },
    { "via",                 ksip_message_set_via },
    { "www-authenticate",    ksip_message_set_www_authenticate },
};

int parser_init(void)
{
    return 0;
}

int __ksip_message_is_known_header(const char *hname)
{
    if (!hname)
        return -1;
    int lo = 0, hi = KSIP_HEADER_TABLE_SIZE - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int cmp = ksip_strcasecmp(hname, header_table[mid].name);
        if (cmp == 0)
            return mid;
        if (cmp < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

int __ksip_message_call_method(int i, ksip_message *sip, const char *hvalue)
{
    if (i < 0 || i >= KSIP_HEADER_TABLE_SIZE)
        return -1;
    return header_table[i].setter(sip, hvalue);
}

/* ======================================================== line helpers */

static std::string trimmed(const char *begin, const char *end)
{
    std::string s(begin, end);
    ksip_clrspace(s.data());
    s.resize(strlen(s.c_str()));
    return s;
}

/* The CR, LF or NUL that ends this line. */
static const char *line_end_of(const char *line)
{
    return line + strcspn(line, "\r\n");
}

/* Folded header lines become one line: the break and the white space after it turn into
 * spaces, so the text keeps its length.  The body is left alone. */
static void unfold(char *buf, const char *end)
{
    char *p = buf;
    while (end - p >= 4) {
        if ((p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n')
            || (p[0] == '\r' && p[1] == '\r') || (p[0] == '\n' && p[1] == '\n'))
            return;
        int brk = 0;
        if (p[0] == '\r' && p[1] == '\n')
            brk = 2;
        else if (p[0] == '\r' || p[0] == '\n')
            brk = 1;
        if (brk == 0 || (p[brk] != ' ' && p[brk] != '\t')) {
            p++;
            continue;
        }
        memset(p, ' ', (size_t)brk);
        p += brk;
        while (p < end && (*p == ' ' || *p == '\t'))
            *p++ = ' ';
    }
}

int __ksip_find_next_crlf(const char *start_of_header, const char **end_of_header)
{
    *end_of_header = nullptr;
    const char *p = line_end_of(start_of_header);
    if (*p == '\0')
        return -1;
    if (p[0] == '\r' && p[1] == '\n')
        p += 2;
    else
        p++;
    if (*p == ' ' || *p == '\t')
        return -1;
    *end_of_header = p;
    return 0;
}

int __ksip_find_next_crlfcrlf(const char *start_of_header, const char **end_of_headers)
{
    *end_of_headers = nullptr;
    const char *line = start_of_header;
    for (;;) {
        const char *next;
        if (__ksip_find_next_crlf(line, &next) < 0)
            return -1;
        if (next[0] == '\r' && next[1] == '\n') {
            *end_of_headers = next + 2;
            return 0;
        }
        if (next[0] == '\r' || next[0] == '\n') {
            *end_of_headers = next + 1;
            return 0;
        }
        line = next;
    }
}

int __ksip_find_next_occurence(const char *str, const char *buf, const char **index)
{
    *index = nullptr;
    if (!str || !buf)
        return -1;
    *index = strstr(buf, str);
    return *index ? 0 : -1;
}

/* ======================================================== start line */

/* "METHOD Request-URI version": every search stays inside [line, eol). */
static int parse_request_line(ksip_message *sip, const char *line, const char *eol)
{
    const char *sp1 = static_cast<const char *>(memchr(line, ' ', (size_t)(eol - line)));
    if (!sp1 || sp1 == line || eol - sp1 < 3)
        return -1;
    /* From the second character after the first space: a doubled space does not give an
     * empty Request-URI. */
    const char *sp2 = static_cast<const char *>(memchr(sp1 + 2, ' ', (size_t)(eol - sp1 - 2)));
    if (!sp2 || eol - sp2 < 2 || *eol == '\0')
        return -1;
    sip->sip_method = ksip_strdup_range(line, sp1);
    std::string uri = trimmed(sp1 + 1, sp2);
    if (!sip->sip_method || ksip_uri_init(&sip->req_uri) < 0)
        return -1;
    if (ksip_uri_parse(sip->req_uri, uri.c_str()) < 0)
        return -1;
    sip->sip_version = ksip_strdup_range(sp2 + 1, eol);
    return sip->sip_version ? 0 : -1;
}

/* "SIP/2.0 code reason": the code must be a real status code, 100 to 699. */
static int parse_status_line(ksip_message *sip, const char *line, const char *eol)
{
    const char *sp1 = static_cast<const char *>(memchr(line, ' ', (size_t)(eol - line)));
    if (!sp1 || *eol == '\0')
        return -1;
    const char *sp2 = static_cast<const char *>(memchr(sp1 + 1, ' ', (size_t)(eol - sp1 - 1)));
    if (!sp2)
        return -1;
    const char *p = sp1 + 1;
    while (p < eol && (*p == ' ' || *p == '\t'))
        p++;
    bool negative = p < eol && *p == '-';
    if (p < eol && (*p == '+' || *p == '-'))
        p++;
    long code = 0;
    const char *digits = p;
    for (; p < eol && *p >= '0' && *p <= '9'; p++)
        if (code < 1000)                       /* anything longer is out of range anyway */
            code = code * 10 + (*p - '0');
    if (p == digits || negative || code < 100 || code > 699)
        return -1;
    sip->sip_version = ksip_strdup_range(line, sp1);
    sip->reason_phrase = ksip_strdup_range(sp2 + 1, eol);
    if (!sip->sip_version || !sip->reason_phrase)
        return -1;
    sip->status_code = (int)code;
    return 0;
}

static int parse_start_line(ksip_message *sip, const char *buf, const char **next)
{
    const char *eol = line_end_of(buf);
    bool response = strncmp(buf, "SIP/", 4) == 0;
    int rc = response ? parse_status_line(sip, buf, eol) : parse_request_line(sip, buf, eol);
    if (rc < 0) {
        free(sip->sip_method);
        free(sip->sip_version);
        free(sip->reason_phrase);
        ksip_uri_free(sip->req_uri);
        sip->sip_method = sip->sip_version = sip->reason_phrase = nullptr;
        sip->req_uri = nullptr;
        sip->status_code = 0;
        return -1;
    }
    *next = eol + (eol[0] == '\r' && eol[1] == '\n' ? 2 : 1);
    return 0;
}

/* ======================================================== header lines */

/* Values that legitimately hold commas: dates, name-addresses of From and To, digest
 * credentials, free texts. */
static bool never_split(const char *lname)
{
    static const char *const exact[] = { "date", "to", "from", "cseq", "proxy-authenticate" };
    static const char *const prefix[] = {
        "organization", "call-id", "subject", "user-agent", "server", "www-authenticate",
        "authentication-info", "proxy-authorization", "proxy-authentication-info", "expires",
        "authorization",
    };
    for (const char *e : exact)
        if (strcmp(lname, e) == 0)
            return true;
    for (const char *p : prefix)
        if (strncmp(lname, p, strlen(p)) == 0)
            return true;
    return false;
}

/* Only -1 counts as a failure: a setter may drop a value it cannot use (Content-Type). */
static int store_one(ksip_message *sip, const char *hname, const char *hvalue)
{
    int i = __ksip_message_is_known_header(hname);
    int rc = i >= 0 ? __ksip_message_call_method(i, sip, hvalue)
                    : ksip_message_set_header(sip, hname, hvalue);
    return rc == -1 ? -1 : 0;
}

/* Splits at commas outside double-quoted strings (angle brackets do not protect a comma).
 * An empty element fails; a remainder after the last comma shorter than two characters is
 * dropped, as it always has been. */
static int store_split(ksip_message *sip, const char *hname, const char *hvalue)
{
    const char *start = hvalue;
    const char *pos = hvalue;
    for (;;) {
        const char *comma = strchr(pos, ',');
        if (!comma)
            break;
        const char *quote = __ksip_quote_find(pos);
        if (quote && quote < comma) {
            const char *close = __ksip_quote_find(quote + 1);
            if (!close)
                return -1;
            pos = close + 1;
            continue;
        }
        if (comma == start)
            return -1;
        std::string element = trimmed(start, comma);
        if (store_one(sip, hname, element.c_str()) < 0)
            return -1;
        start = pos = comma + 1;
    }
    if (strlen(start) < 2)
        return 0;
    std::string element = trimmed(start, start + strlen(start));
    return store_one(sip, hname, element.c_str());
}

static int store_header(ksip_message *sip, std::string &hname, const char *hvalue)
{
    if (!hvalue)
        return store_one(sip, hname.c_str(), nullptr);
    ksip_tolower(hname.data());
    if (!strchr(hvalue, ',') || never_split(hname.c_str()))
        return store_one(sip, hname.c_str(), hvalue);
    return store_split(sip, hname.c_str(), hvalue);
}

/* From the line after the start line to the empty line; body := that empty line. */
static int parse_headers(ksip_message *sip, const char *start, const char **body)
{
    const char *line = start;
    for (;;) {
        const char *next;
        if (__ksip_find_next_crlf(line, &next) < 0 || *next == '\0')
            return -1;
        const char *eol = line_end_of(line);
        const char *colon = static_cast<const char *>(memchr(line, ':', (size_t)(eol - line)));
        if (!colon)
            return -1;
        std::string hname = trimmed(line, colon);
        if (hname.empty())
            return -1;
        std::string hvalue = trimmed(colon + 1, eol);
        if (store_header(sip, hname, hvalue.empty() ? nullptr : hvalue.c_str()) < 0)
            return -1;
        line = next;
        if (*line == '\r' || *line == '\n') {
            *body = line;
            return 0;
        }
    }
}

/* ======================================================== bodies */

static const char *find_bounded(const char *pattern, size_t plen, const char *from, const char *end)
{
    if (end - from < (ptrdiff_t)plen || plen == 0)
        return nullptr;
    return static_cast<const char *>(memmem(from, (size_t)(end - from), pattern, plen));
}

/* A declared length must fit in what arrived after the empty line. */
static int check_length(ksip_message *sip, const char *content, const char *end, long *declared)
{
    *declared = -1;
    if (!sip->content_length)
        return 0;
    int n = ksip_atoi(sip->content_length->value);
    if (n < 0 || n > end - content)
        return -1;
    *declared = n;
    return 0;
}

static int parse_plain_body(ksip_message *sip, const parse_text &t, const char *content, long length)
{
    if (length < 0) {
        ksip_content_type *ct = sip->content_type;
        if (t.counted && (ksip_strcasecmp(ct->type, "application") != 0
                          || ksip_strcasecmp(ct->subtype, "sdp") != 0))
            return -1;
        length = t.end - content;
        char text[24];
        snprintf(text, sizeof(text), "%li", length);
        if (ksip_message_set_content_length(sip, text) < 0)
            return -1;
    }
    if (length == 0)            /* nothing to carry: no empty body that would read as an offer */
        return 0;
    if (t.counted)
        return ksip_message_set_body2(sip, content, (size_t)length);
    char *copy = ksip_strdup_range(content, content + length);
    if (!copy)
        return -1;
    int rc = ksip_message_set_body(sip, copy);
    free(copy);
    return rc;
}

/* Each part runs from the line after a delimiter to the next delimiter, line end included;
 * "--" after a delimiter closes the body.  Every step is bounded by end. */
static int parse_multipart(ksip_message *sip, const char *content, const char *end)
{
    ksip_uri_param *bp;
    if (ksip_uri_param_get_byname(sip->content_type->gen_params, "boundary", &bp) < 0
        || !bp->value || !*bp->value)
        return -1;
    std::string delimiter = std::string("--") + bp->value;
    if (bp->value[0] == '"') {                 /* boundary="..." is the same boundary */
        std::string bare = bp->value;
        ksip_dequote(bare.data());
        delimiter = "--" + std::string(bare.c_str());
    }
    size_t dlen = delimiter.size();
    const char *d = find_bounded(delimiter.c_str(), dlen, content, end);
    if (!d)
        return -1;
    for (;;) {
        const char *part = d + dlen;
        if (end - part >= 2 && part[0] == '\r' && part[1] == '\n')
            part += 2;
        else if (end - part >= 1 && part[0] == '\n')
            part += 1;
        else
            return -1;
        const char *next = find_bounded(delimiter.c_str(), dlen, part, end);
        if (!next)
            return -1;
        char *copy = ksip_strdup_range(part, next);
        if (!copy)
            return -1;
        int rc = ksip_message_set_body_mime(sip, copy);
        free(copy);
        if (rc < 0)
            return -1;
        const char *after = next + dlen;
        if (end - after >= 2 && after[0] == '-' && after[1] == '-')
            return 0;
        d = next;
    }
}

/* body_pos is the CR or LF of the empty line. */
static int parse_body(ksip_message *sip, const parse_text &t, const char *body_pos)
{
    const char *content = body_pos + (body_pos[0] == '\r' && body_pos[1] == '\n' ? 2 : 1);
    long declared;
    if (check_length(sip, content, t.end, &declared) < 0)
        return -2;
    if (t.end - body_pos <= 2)
        return 0;
    ksip_content_type *ct = sip->content_type;
    if (!ct || !ct->type || !ct->subtype)
        return 0;
    if (ksip_strcasecmp(ct->type, "multipart") == 0)
        return parse_multipart(sip, content, t.end);
    return parse_plain_body(sip, t, content, declared);
}

/* ======================================================== entry points */

/* report: the text form prints its failures and survives a bad body. */
static int parse_all(ksip_message *sip, parse_text &t, bool report)
{
    unfold(t.buf, t.end);
    const char *next;
    if (parse_start_line(sip, t.buf, &next) < 0) {
        if (report)
            plog(stdout, PLOG_NUMBERED, (plog_site{ __FILE_NAME__, 1006, __func__ }), "Could not parse start line of message.\n");
        return -1;
    }
    const char *body;
    if (parse_headers(sip, next, &body) < 0) {
        if (report)
            plog(stdout, PLOG_NUMBERED, (plog_site{ __FILE_NAME__, 1018, __func__ }), "error in msg_header_parse().\n");
        return -1;
    }
    int rc = parse_body(sip, t, body);
    if (rc < 0) {
        if (report)
            plog(stdout, PLOG_NUMBERED, (plog_site{ __FILE_NAME__, 1038, __func__ }), "error in msg_ksip_body_parse().\n");
        if (rc == -2 || !report)      /* a short or negative Content-Length always fails */
            return -1;
        return 0;
    }
    if (!sip->content_length && ksip_message_set_content_length(sip, "0") < 0)
        return -1;
    return 0;
}

int ksip_message_parse(ksip_message *sip, const char *buf)
{
    if (!sip || !buf)
        return -1;
    size_t len = strlen(buf);
    parse_text t = { ksip_strdup_range(buf, buf + len), nullptr, false };
    if (!t.buf)
        return -1;
    t.end = t.buf + len;
    int rc = nothrow_call(-1, [&] { return parse_all(sip, t, true); });
    free(t.buf);
    return rc;
}

int ksip_message_parse2(ksip_message *sip, const char *buf, size_t length)
{
    if (!sip || !buf)
        return -1;
    parse_text t = { ksip_strdup_range(buf, buf + length), nullptr, true };
    if (!t.buf)
        return -1;
    t.end = t.buf + length;
    int rc = nothrow_call(-1, [&] { return parse_all(sip, t, false); });
    free(t.buf);
    return rc;
}

/* ======================================================== Via fix-up, reason phrases */

int ksip_message_fix_last_via_header(ksip_message *request, const char *ip_addr, int port)
{
    if (!request || !ip_addr)
        return -1;
    if (request->status_code != 0)
        return 0;
    ksip_via *via = static_cast<ksip_via *>(ksip_list_get(request->vias, 0));
    if (!via || !via->host)
        return -1;
    ksip_uri_param *rport;
    if (ksip_uri_param_get_byname(via->via_params, "rport", &rport) == 0 && !rport->value) {
        char text[8];                             /* at most 7 characters */
        snprintf(text, sizeof(text), "%i", port);
        rport->value = strdup(text);
        if (!rport->value)
            return -1;
    }
    if (strcmp(via->host, ip_addr) != 0) {
        char *name = strdup("received");
        char *value = strdup(ip_addr);
        if (!name || !value) {
            free(name);
            free(value);
            return -1;
        }
        if (ksip_uri_param_add(via->via_params, name, value) < 0)
            return -1;
    }
    return 0;
}

struct reason_row {
    int         code;
    const char *reason;
};

static const reason_row reasons[] = {
    { 100, "Trying" }, { 180, "Ringing" }, { 181, "Call Is Being Forwarded" }, { 182, "Queued" },
    { 183, "Session Progress" },
    { 200, "OK" }, { 202, "Accepted" },
    { 300, "Multiple Choices" }, { 301, "Moved Permanently" }, { 302, "Moved Temporarily" },
    { 305, "Use Proxy" }, { 380, "Alternative Service" },
    { 400, "Bad Request" }, { 401, "Unauthorized" }, { 402, "Payment Required" },
    { 403, "Forbidden" }, { 404, "Not Found" }, { 405, "Method Not Allowed" },
    { 406, "Not Acceptable" }, { 407, "Proxy Authentication Required" },
    { 408, "Request Timeout" }, { 409, "Conflict" }, { 410, "Gone" }, { 411, "Length Required" },
    { 413, "Request Entity Too Large" }, { 414, "Request-URI Too Large" },
    { 415, "Unsupported Media Type" }, { 416, "Unsupported Uri Scheme" },
    { 420, "Bad Extension" }, { 423, "Interval Too Short" },
    { 480, "Temporarily not available" }, { 481, "Call Leg/Transaction Does Not Exist" },
    { 482, "Loop Detected" }, { 483, "Too Many Hops" }, { 484, "Address Incomplete" },
    { 485, "Ambiguous" }, { 486, "Busy Here" }, { 487, "Request Cancelled" },
    { 488, "Not Acceptable Here" }, { 489, "Bad Event" },
    { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" },
    { 503, "Service Unavailable" }, { 504, "Gateway Time-out" },
    { 505, "SIP Version not supported" },
    { 600, "Busy Everywhere" }, { 603, "Decline" }, { 604, "Does not exist anywhere" },
    { 606, "Not Acceptable" },
};

const char *ksip_message_get_reason(int replycode)
{
    for (const reason_row &r : reasons)
        if (r.code == replycode)
            return r.reason;
    return nullptr;
}

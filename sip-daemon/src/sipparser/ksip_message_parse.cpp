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
 *
 * The parse works on a private copy of the text (on the stack when it is a datagram's size)
 * and changes it freely: folded lines are unfolded in place, names and values are trimmed in
 * place and ended with a NUL written over what followed them, and the setters copy what they
 * keep into the message's arena.  Nothing in the message points into the copy.
 */
#include "sipparser/ksip_message_parse.h"

#include <array>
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
    const char *lim;       /* the first NUL: start and header lines never reach past it */
    bool        counted;
};

struct break_finder;

static const char *search(const char *from, char c, const char *end);
static break_finder finder(const char *from, const char *end);
static const char *next_break(break_finder &f, const char *p);
static void  unfold(char *buf, const char *end);
static const char *line_end_of(const char *line);
static char *trim(char *begin, char *end, size_t *length);
static int   header_index(const char *name, size_t length);
static int   parse_request_line(ksip_message *sip, char *line, const char *eol);
static int   parse_status_line(ksip_message *sip, const char *line, const char *eol);
static int   parse_start_line(ksip_message *sip, char *buf, const char *lim, char **next);
static int   parse_headers(ksip_message *sip, char *start, const char *lim, char **body);
static bool  never_split(const char *lname, size_t length);
static int   store_one(ksip_message *sip, int row, const char *hname, const char *hvalue);
static int   store_header(ksip_message *sip, char *hname, size_t length, char *hvalue);
static int   store_split(ksip_message *sip, int row, const char *hname, char *hvalue);
static const char *find_bounded(const char *pattern, size_t plen, const char *from, const char *end);
static int   check_length(ksip_message *sip, const char *content, const char *end, long *declared);
static int   parse_plain_body(ksip_message *sip, const parse_text &t, char *content, long length);
static int   parse_multipart(ksip_message *sip, const char *content, const char *end);
static int   parse_body(ksip_message *sip, const parse_text &t, char *body_pos);
static int   parse_all(ksip_message *sip, parse_text &t, bool report);
static int   parse_copy(ksip_message *sip, const char *buf, size_t length, bool counted);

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

/* ASCII lower case, as the comparisons of header names have always been. */
static const unsigned char lower_of[256] = {
#define L4(c) (unsigned char)((c) >= 'A' && (c) <= 'Z' ? (c) + 32 : (c)), \
              (unsigned char)((c) + 1 >= 'A' && (c) + 1 <= 'Z' ? (c) + 33 : (c) + 1), \
              (unsigned char)((c) + 2 >= 'A' && (c) + 2 <= 'Z' ? (c) + 34 : (c) + 2), \
              (unsigned char)((c) + 3 >= 'A' && (c) + 3 <= 'Z' ? (c) + 35 : (c) + 3)
#define L16(c) L4(c), L4((c) + 4), L4((c) + 8), L4((c) + 12)
#define L64(c) L16(c), L16((c) + 16), L16((c) + 32), L16((c) + 48)
    L64(0), L64(64), L64(128), L64(192)
#undef L64
#undef L16
#undef L4
};

/* The rows by name length, then first letter. */
struct header_candidate {
    unsigned char length;
    char          first;
    signed char   row;
};

static constexpr header_candidate candidates[] = {
    { 1, 'c', 6 },   { 1, 'e', 14 },  { 1, 'f', 16 },  { 1, 'i', 18 },  { 1, 'l', 19 },
    { 1, 'm', 20 },  { 1, 't', 26 },  { 1, 'v', 28 },  { 2, 't', 27 },  { 3, 'v', 29 },
    { 4, 'c', 13 },  { 4, 'f', 17 },  { 5, 'a', 4 },   { 5, 'r', 25 },  { 6, 'a', 0 },
    { 7, 'c', 7 },   { 7, 'c', 9 },   { 9, 'c', 8 },   { 10, 'a', 3 },  { 10, 'e', 15 },
    { 12, 'c', 12 }, { 12, 'm', 21 }, { 12, 'r', 24 }, { 13, 'a', 5 },  { 14, 'c', 11 },
    { 15, 'a', 1 },  { 15, 'a', 2 },  { 16, 'c', 10 }, { 16, 'w', 30 }, { 18, 'p', 22 },
    { 19, 'p', 23 },
};
constexpr size_t KSIP_HEADER_LONGEST = 19;   /* "proxy-authorization" */
static_assert(sizeof candidates / sizeof candidates[0] == KSIP_HEADER_TABLE_SIZE);

/* Where the candidates of each length begin (the end of the list for none). */
static constexpr auto first_of_length = [] {
    std::array<unsigned char, KSIP_HEADER_LONGEST + 2> first{};
    size_t i = 0;
    for (size_t len = 0; len < first.size(); len++) {
        while (i < KSIP_HEADER_TABLE_SIZE && candidates[i].length < len)
            i++;
        first[len] = (unsigned char)i;
    }
    return first;
}();

/* Each name of the table is compared at most once, and only when its length and first
 * letter match: a message names a dozen headers, and most of them are in the table. */
static int header_index(const char *name, size_t length)
{
    if (length == 0 || length > KSIP_HEADER_LONGEST)
        return -1;
    char first = (char)lower_of[(unsigned char)name[0]];
    for (size_t c = first_of_length[length]; c < first_of_length[length + 1]; c++) {
        if (candidates[c].first != first)
            continue;
        const char *want = header_table[candidates[c].row].name;
        size_t i = 1;
        while (i < length && lower_of[(unsigned char)name[i]] == (unsigned char)want[i])
            i++;
        if (i == length)
            return candidates[c].row;
    }
    return -1;
}

int __ksip_message_is_known_header(const char *hname)
{
    return hname ? header_index(hname, strlen(hname)) : -1;
}

int __ksip_message_call_method(int i, ksip_message *sip, const char *hvalue)
{
    if (i < 0 || i >= KSIP_HEADER_TABLE_SIZE)
        return -1;
    return header_table[i].setter(sip, hvalue);
}

/* ======================================================== line helpers */

/* The next CR and the next LF at or after a position that only moves forward.  Each is
 * searched again only once the scan has passed it, so both are found in about one reading
 * of the text, many bytes at a time. */
struct break_finder {
    const char *cr;
    const char *lf;
    const char *end;   /* what is searched stops here; cr and lf are end when there is none */
};

static const char *search(const char *from, char c, const char *end)
{
    const char *at = static_cast<const char *>(memchr(from, c, (size_t)(end - from)));
    return at ? at : end;
}

static break_finder finder(const char *from, const char *end)
{
    return { search(from, '\r', end), search(from, '\n', end), end };
}

static const char *next_break(break_finder &f, const char *p)
{
    if (f.cr < p)
        f.cr = search(p, '\r', f.end);
    if (f.lf < p)
        f.lf = search(p, '\n', f.end);
    return f.cr < f.lf ? f.cr : f.lf;
}

/* Trims blanks (space, tab, CR, LF) off [begin, end) in place: the result starts at the
 * first kept character and a NUL ends it. */
static char *trim(char *begin, char *end, size_t *length)
{
    while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n'))
        begin++;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
        end--;
    *end = '\0';
    *length = (size_t)(end - begin);
    return begin;
}

/* The CR, LF or NUL that ends this line. */
static const char *line_end_of(const char *line)
{
    return line + strcspn(line, "\r\n");
}

/* Folded header lines become one line: the break and the white space after it turn into
 * spaces, so the text keeps its length.  The body is left alone.  Only a line break can
 * start a fold or the empty line, so the scan jumps from one break to the next. */
static void unfold(char *buf, const char *end)
{
    break_finder f = finder(buf, end);
    char *p = buf;
    while (end - p >= 4) {
        p = const_cast<char *>(next_break(f, p));
        if (end - p < 4)
            return;
        if ((p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n')
            || (p[0] == '\r' && p[1] == '\r') || (p[0] == '\n' && p[1] == '\n'))
            return;
        int brk = p[0] == '\r' && p[1] == '\n' ? 2 : 1;
        if (p[brk] != ' ' && p[brk] != '\t') {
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
static int parse_request_line(ksip_message *sip, char *line, const char *eol)
{
    char *sp1 = static_cast<char *>(memchr(line, ' ', (size_t)(eol - line)));
    if (!sp1 || sp1 == line || eol - sp1 < 3)
        return -1;
    /* From the second character after the first space: a doubled space does not give an
     * empty Request-URI. */
    char *sp2 = static_cast<char *>(memchr(sp1 + 2, ' ', (size_t)(eol - sp1 - 2)));
    if (!sp2 || eol - sp2 < 2 || *eol == '\0')
        return -1;
    sip->sip_method = ksip_mem_range(line, sp1);
    size_t length;
    const char *uri = trim(sp1 + 1, sp2, &length);   /* the version behind sp2 stays */
    if (!sip->sip_method || ksip_uri_init(&sip->req_uri) < 0)
        return -1;
    if (ksip_uri_parse(sip->req_uri, uri) < 0)
        return -1;
    sip->sip_version = ksip_mem_range(sp2 + 1, eol);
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
    sip->sip_version = ksip_mem_range(line, sp1);
    sip->reason_phrase = ksip_mem_range(sp2 + 1, eol);
    if (!sip->sip_version || !sip->reason_phrase)
        return -1;
    sip->status_code = (int)code;
    return 0;
}

/* The line ends at its first CR or LF, or at lim, the NUL that ends what may be read. */
static int parse_start_line(ksip_message *sip, char *buf, const char *lim, char **next)
{
    break_finder f = finder(buf, lim);
    char *eol = const_cast<char *>(next_break(f, buf));
    bool response = strncmp(buf, "SIP/", 4) == 0;
    int rc = response ? parse_status_line(sip, buf, eol) : parse_request_line(sip, buf, eol);
    if (rc < 0) {
        ksip_mem_free(sip->sip_method);
        ksip_mem_free(sip->sip_version);
        ksip_mem_free(sip->reason_phrase);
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

static bool has_prefix(const char *name, size_t length, const char *prefix, size_t plen)
{
    return length >= plen && memcmp(name, prefix, plen) == 0;
}

#define IS(word)     (length == sizeof(word) - 1 && memcmp(lname, word, sizeof(word) - 1) == 0)
#define STARTS(word) has_prefix(lname, length, word, sizeof(word) - 1)

/* Values that legitimately hold commas: dates, name-addresses of From and To, digest
 * credentials, free texts.  Some are whole names, the others name beginnings. */
static bool never_split(const char *lname, size_t length)
{
    switch (lname[0]) {
    case 'a': return STARTS("authentication-info") || STARTS("authorization");
    case 'c': return IS("cseq") || STARTS("call-id");
    case 'd': return IS("date");
    case 'e': return STARTS("expires");
    case 'f': return IS("from");
    case 'o': return STARTS("organization");
    case 'p': return IS("proxy-authenticate") || STARTS("proxy-authorization")
                     || STARTS("proxy-authentication-info");
    case 's': return STARTS("subject") || STARTS("server");
    case 't': return IS("to");
    case 'u': return STARTS("user-agent");
    case 'w': return STARTS("www-authenticate");
    default:  return false;
    }
}

#undef IS
#undef STARTS

/* row: the name's row in the header-name table, or -1 for an other header.  Only -1 counts
 * as a failure: a setter may drop a value it cannot use (Content-Type). */
static int store_one(ksip_message *sip, int row, const char *hname, const char *hvalue)
{
    int rc = row >= 0 ? header_table[row].setter(sip, hvalue) : ksip_message_set_header(sip, hname, hvalue);
    return rc == -1 ? -1 : 0;
}

/* Splits at commas outside double-quoted strings (angle brackets do not protect a comma).
 * An empty element fails; a remainder after the last comma shorter than two characters is
 * dropped, as it always has been.  Each element is cut and trimmed in place: a NUL goes
 * where its comma was, behind everything the quote search still reads.  The search for the
 * next quote is kept while it lies ahead: an escape never reaches back across a comma, so a
 * later search from behind that comma finds the same quote. */
static int store_split(ksip_message *sip, int row, const char *hname, char *hvalue)
{
    char *start = hvalue;
    char *pos = hvalue;
    const char *quote = nullptr;
    bool quote_known = false;
    size_t elength;
    for (;;) {
        char *comma = strchr(pos, ',');
        if (!comma)
            break;
        if (!quote_known || (quote && quote < pos)) {
            quote = __ksip_quote_find(pos);
            quote_known = true;
        }
        if (quote && quote < comma) {
            const char *close = __ksip_quote_find(quote + 1);
            if (!close)
                return -1;
            pos = const_cast<char *>(close) + 1;
            quote_known = false;
            continue;
        }
        if (comma == start)
            return -1;
        char *element = trim(start, comma, &elength);
        if (store_one(sip, row, hname, element) < 0)
            return -1;
        start = pos = comma + 1;
    }
    size_t rest = strlen(start);
    if (rest < 2)
        return 0;
    return store_one(sip, row, hname, trim(start, start + rest, &elength));
}

/* The name is lower-cased in place (a header stored as an other header keeps it so), except
 * when the value is empty: such a header keeps its name as written. */
static int store_header(ksip_message *sip, char *hname, size_t length, char *hvalue)
{
    int row = header_index(hname, length);
    if (!hvalue)
        return store_one(sip, row, hname, nullptr);
    for (size_t i = 0; i < length; i++)
        hname[i] = (char)lower_of[(unsigned char)hname[i]];
    if (!strchr(hvalue, ',') || never_split(hname, length))
        return store_one(sip, row, hname, hvalue);
    return store_split(sip, row, hname, hvalue);
}

/* From the line after the start line to the empty line; body := that empty line.  Name and
 * value are trimmed in place, each ended by a NUL written over what follows it (the colon,
 * the line end); the next line's start is taken before that. */
static int parse_headers(ksip_message *sip, char *start, const char *lim, char **body)
{
    break_finder f = finder(start, lim);
    char *line = start;
    for (;;) {
        char *eol = const_cast<char *>(next_break(f, line));
        if (eol == lim)                          /* a NUL before the line end */
            return -1;
        char *next = eol + (eol[0] == '\r' && eol[1] == '\n' ? 2 : 1);
        if (*next == ' ' || *next == '\t' || *next == '\0')
            return -1;
        char *colon = static_cast<char *>(memchr(line, ':', (size_t)(eol - line)));
        if (!colon)
            return -1;
        size_t nlength, vlength;
        char *hname = trim(line, colon, &nlength);
        if (nlength == 0)
            return -1;
        char *hvalue = trim(colon + 1, eol, &vlength);
        if (store_header(sip, hname, nlength, vlength ? hvalue : nullptr) < 0)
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

/* The text form ends the body in place with a NUL: nothing reads the text behind it. */
static int parse_plain_body(ksip_message *sip, const parse_text &t, char *content, long length)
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
    content[length] = '\0';
    return ksip_message_set_body(sip, content);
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
        char *copy = ksip_strdup_range(part, next);   /* the part's own NUL-ended text */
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
static int parse_body(ksip_message *sip, const parse_text &t, char *body_pos)
{
    char *content = body_pos + (body_pos[0] == '\r' && body_pos[1] == '\n' ? 2 : 1);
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
    char *next;
    if (parse_start_line(sip, t.buf, t.lim, &next) < 0) {
        if (report)
            plog(stdout, PLOG_NUMBERED, (plog_site{ __FILE_NAME__, 1006, __func__ }), "Could not parse start line of message.\n");
        return -1;
    }
    char *body;
    if (parse_headers(sip, next, t.lim, &body) < 0) {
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

constexpr size_t KSIP_PARSE_ON_STACK = 4096;   /* a datagram up to this size is copied onto the stack */
constexpr size_t KSIP_PARSE_ROOM_PER_BYTE = 3; /* arena bytes a parse needs per byte of text, */
constexpr size_t KSIP_PARSE_ROOM_BASE = 512;   /* about, so that one block holds a message */

/* The private copy the parse works on: text that never outlives the parse.  Everything the
 * parse stores goes into the message's arena, reserved at once for the whole text. */
static int parse_copy(ksip_message *sip, const char *buf, size_t length, bool counted)
{
    char local[KSIP_PARSE_ON_STACK];
    char *copy = length < sizeof local ? local : static_cast<char *>(malloc(length + 1));
    if (!copy)
        return -1;
    memcpy(copy, buf, length);
    copy[length] = '\0';
    parse_text t = { copy, copy + length, copy + length, counted };
    if (counted)
        t.lim = search(copy, '\0', t.end);
    if (sip->arena)             /* when this fails, the first allocation that does not fit does */
        ksip_arena_reserve(sip->arena, length * KSIP_PARSE_ROOM_PER_BYTE + KSIP_PARSE_ROOM_BASE);
    ksip_arena *previous = ksip_mem_enter(sip->arena);
    int rc = nothrow_call(-1, [&] { return parse_all(sip, t, !counted); });
    ksip_mem_leave(previous);
    if (copy != local)
        free(copy);
    return rc;
}

int ksip_message_parse(ksip_message *sip, const char *buf)
{
    if (!sip || !buf)
        return -1;
    return parse_copy(sip, buf, strlen(buf), false);
}

int ksip_message_parse2(ksip_message *sip, const char *buf, size_t length)
{
    if (!sip || !buf)
        return -1;
    return parse_copy(sip, buf, length, true);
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

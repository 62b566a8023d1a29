/*
 * ksip_uri - parsing, writing, copying and escaping of SIP URIs.
 * The parser works on the caller's text with pointers and copies each part out; it never
 * writes into the text.  A parse that fails leaves what it filled in the record, which the
 * caller frees.  Failures inside the parameter or header part do not fail the URI: what was
 * read before the bad item stays, as peers send all kinds of junk there.
 */
#include "sipparser/ksip_uri.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_text.h"

int ksip_pound_as_alphanum = 0;

static constexpr char userinfo_def[]     = "-_.!~*'()&=+$,;?/";
static constexpr char password_def[]     = "-_.!~*'()&=+$,";
static constexpr char uri_param_def[]    = "-_.!~*'()[]/:&+$";
static constexpr char header_param_def[] = "-_.!~*'()[]/?:+$";

/* The bytes a set writes as they are: letters, digits and the set's own marks.  '#' joins
 * the letters only while ksip_pound_as_alphanum is set, so it is looked at apart. */
struct escape_set {
    bool keep[256];
};

static constexpr escape_set make_set(const char *def)
{
    escape_set set{};
    for (int c = 0; c < 256; c++)
        set.keep[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (const char *d = def; *d; d++)
        set.keep[(unsigned char)*d] = true;
    return set;
}

static constexpr escape_set userinfo_set     = make_set(userinfo_def);
static constexpr escape_set password_set     = make_set(password_def);
static constexpr escape_set uri_param_set    = make_set(uri_param_def);
static constexpr escape_set header_param_set = make_set(header_param_def);

static int   hex_value(char c);
static int   decode_pair(const char *nb, const char *ne, const char *vb, const char *ve,
                         char **name, char **value);
static char *decoded(const char *begin, const char *end);
static void  put_escape(ksip_out *out, unsigned char c);
static void  put_escaped(ksip_out *out, const char *text, const escape_set &set);
static char *escaped(const char *text, const escape_set &set);
static int   put_params(ksip_out *out, const ksip_list *params);
static int   put_headers(ksip_out *out, const ksip_list *headers);

/* ---------------------------------------------------------------- lifetime */

int ksip_uri_init(ksip_uri **url)
{
    *url = static_cast<ksip_uri *>(ksip_mem_calloc(sizeof(ksip_uri)));
    if (!*url)
        return -1;
    (*url)->params = ksip_uri_param_list_new();
    (*url)->headers = ksip_uri_param_list_new();
    if (!(*url)->params || !(*url)->headers) {
        ksip_mem_free((*url)->params);
        ksip_mem_free((*url)->headers);
        ksip_mem_free(*url);
        *url = nullptr;
        return -1;
    }
    return 0;
}

void ksip_uri_free(ksip_uri *url)
{
    if (!url)
        return;
    ksip_mem_free(url->scheme);
    ksip_mem_free(url->username);
    ksip_mem_free(url->password);
    ksip_mem_free(url->host);
    ksip_mem_free(url->port);
    ksip_mem_free(url->raw);
    ksip_uri_param_freelist(url->params);
    ksip_uri_param_freelist(url->headers);
    ksip_mem_free(url);
}

int ksip_uri_param_init(ksip_uri_param **param)
{
    *param = static_cast<ksip_uri_param *>(ksip_mem_calloc(sizeof(ksip_uri_param)));
    return *param ? 0 : -1;
}

void ksip_uri_param_free(ksip_uri_param *param)
{
    if (!param)
        return;
    ksip_mem_free(param->name);
    ksip_mem_free(param->value);
    ksip_mem_free(param);
}

static void param_free_any(void *p)
{
    ksip_uri_param_free(static_cast<ksip_uri_param *>(p));
}

void ksip_uri_param_freelist(ksip_list *params)
{
    ksip_list_special_free(params, param_free_any);
}

ksip_list *ksip_uri_param_list_new(void)
{
    ksip_list *li = static_cast<ksip_list *>(ksip_mem_malloc(sizeof(ksip_list)));
    if (li)
        ksip_list_init(li);
    return li;
}

int ksip_uri_param_list_clone(const ksip_list *from, ksip_list *to)
{
    return ksip_list_append_clones(to, from, ksip_uri_param_clone, ksip_uri_param_free);
}

/* ---------------------------------------------------------------- escaping */

void set_ksip_pound_as_alphanum(int on)
{
    if (on)
        ksip_pound_as_alphanum = 1;
}

int ksip_is_alphanum(int c)
{
    unsigned char u = (unsigned char)c;
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return 1;
    return u == '#' && ksip_pound_as_alphanum ? 1 : 0;
}

static void put_escape(ksip_out *out, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    char esc[3] = { '%', hex[c >> 4], hex[c & 15] };
    ksip_out_put(out, esc, 3);
}

/* Runs of bytes that stay as they are go out in one piece. */
static void put_escaped(ksip_out *out, const char *text, const escape_set &set)
{
    const unsigned char *p = (const unsigned char *)text;
    for (;;) {
        const unsigned char *run = p;
        while (set.keep[*p] || (*p == '#' && ksip_pound_as_alphanum))
            p++;
        ksip_out_put(out, (const char *)run, (size_t)(p - run));
        if (!*p)
            return;
        put_escape(out, *p++);
    }
}

static char *escaped(const char *text, const escape_set &set)
{
    ksip_out out;
    ksip_out_init(&out, 0);
    put_escaped(&out, text, set);
    char *result;
    return ksip_out_take(&out, &result) == 0 ? result : nullptr;
}

char *__ksip_uri_escape_nonascii_and_nondef(const char *string, const char *def)
{
    ksip_out out;
    ksip_out_init(&out, 0);
    for (const unsigned char *p = (const unsigned char *)string; *p; p++) {
        if (ksip_is_alphanum(*p) || strchr(def, *p))
            ksip_out_putc(&out, (char)*p);
        else
            put_escape(&out, *p);
    }
    char *result;
    return ksip_out_take(&out, &result) == 0 ? result : nullptr;
}

char *__ksip_uri_escape_userinfo(const char *string)
{
    return escaped(string, userinfo_set);
}

char *__ksip_uri_escape_password(const char *string)
{
    return escaped(string, password_set);
}

char *__ksip_uri_escape_uri_param(const char *string)
{
    return escaped(string, uri_param_set);
}

char *__ksip_uri_escape_header_param(const char *string)
{
    return escaped(string, header_param_set);
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Only a complete "%XX" is decoded.  A lone or half escape is kept as text rather than
 * swallowing the next character, and "%00" stays escaped: a NUL in the middle would silently
 * cut the user part or header value short. */
void __ksip_uri_unescape(char *string)
{
    if (!string)
        return;
    char *w = string;
    for (const char *r = string; *r;) {
        if (r[0] == '%' && hex_value(r[1]) >= 0 && hex_value(r[2]) >= 0) {
            int byte = hex_value(r[1]) * 16 + hex_value(r[2]);
            if (byte != 0) {
                *w++ = (char)byte;
                r += 3;
                continue;
            }
        }
        *w++ = *r++;
    }
    *w = '\0';
}

const char *next_separator(const char *buf, int sep, int stop)
{
    const char *at = strchr(buf, sep);
    if (!at)
        return nullptr;
    if (stop == 0)
        return at;
    const char *halt = strchr(buf, stop);
    if (halt && halt < at)
        return nullptr;
    return at;
}

/* ---------------------------------------------------------------- parameters */

int ksip_uri_param_set(ksip_uri_param *param, char *name, char *value)
{
    param->name = name;
    param->value = value;
    ksip_clrspace(param->name);
    ksip_clrspace(param->value);
    return 0;
}

int ksip_uri_param_append(ksip_list *params, char *name, char *value)
{
    ksip_uri_param *param;
    if (ksip_uri_param_init(&param) < 0) {
        ksip_mem_free(name);
        ksip_mem_free(value);
        return -1;
    }
    param->name = name;
    param->value = value;
    int before = ksip_list_size(params);
    if (ksip_list_add(params, param, -1) <= before) {   /* no node: the list is unchanged */
        ksip_uri_param_free(param);
        return -1;
    }
    return 0;
}

int ksip_uri_param_add(ksip_list *params, char *name, char *value)
{
    ksip_uri_param *param;
    if (ksip_uri_param_init(&param) < 0) {
        ksip_mem_free(name);
        ksip_mem_free(value);
        return -1;
    }
    ksip_uri_param_set(param, name, value);
    int before = ksip_list_size(params);
    if (ksip_list_add(params, param, -1) <= before) {   /* no node: the list is unchanged */
        ksip_uri_param_free(param);
        return -1;
    }
    return 0;
}

int ksip_uri_param_get_byname(const ksip_list *params, const char *name, ksip_uri_param **dest)
{
    *dest = nullptr;
    if (!params || !name || !*name)
        return -1;
    size_t len = strlen(name);
    KSIP_LIST_FOREACH(it, params) {
        auto *p = static_cast<ksip_uri_param *>(ksip_list_iterator_get(&it));
        if (p->name && strlen(p->name) == len && ksip_strncasecmp(p->name, name, len) == 0) {
            *dest = p;
            return 0;
        }
    }
    return -1;
}

int ksip_uri_param_clone(const ksip_uri_param *param, ksip_uri_param **dest)
{
    *dest = nullptr;
    if (!param || !param->name)
        return -1;
    ksip_uri_param *copy;
    if (ksip_uri_param_init(&copy) < 0)
        return -1;
    copy->name = ksip_strdup(param->name);
    copy->value = ksip_strdup(param->value);
    if (!copy->name || (param->value && !copy->value)) {
        ksip_uri_param_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

/* Copies [nb, ne) and [vb, ve) (vb NULL: no value), decodes and trims them.  The caller
 * checks for emptiness on the result: a value that is only blanks or "%20" is as empty as
 * none, and storing it would write a parameter that no longer reads back. */
static int decode_pair(const char *nb, const char *ne, const char *vb, const char *ve,
                       char **name, char **value)
{
    *name = decoded(nb, ne);
    *value = vb ? decoded(vb, ve) : nullptr;
    if (!*name || (vb && !*value)) {
        ksip_mem_free(*name);
        ksip_mem_free(*value);
        return -1;
    }
    return 0;
}

/* Decoded, then trimmed: "%20" at an end is a blank and goes too.  Without a '%' there is
 * nothing to decode, and trimming the text before copying it gives the same. */
static char *decoded(const char *begin, const char *end)
{
    if (!memchr(begin, '%', (size_t)(end - begin)))
        return ksip_trimmed_copy(begin, end);
    char *text = ksip_mem_range(begin, end);
    if (text) {
        __ksip_uri_unescape(text);
        ksip_clrspace(text);
    }
    return text;
}

int ksip_uri_parse_params(ksip_uri *url, const char *params)
{
    const char *item = params;   /* at the ';' of the current item */
    while (item && *item == ';') {
        const char *start = item + 1;
        const char *end = strchr(start, ';');
        if (!end)
            end = start + strlen(start);
        const char *equal = static_cast<const char *>(memchr(start, '=', (size_t)(end - start)));
        char *name, *value;
        if (decode_pair(start, equal ? equal : end, equal ? equal + 1 : nullptr, end,
                        &name, &value) < 0)
            return -1;
        if (!*name || (value && !*value)) {
            ksip_mem_free(name);
            ksip_mem_free(value);
            return -1;
        }
        if (ksip_uri_param_append(url->params, name, value) < 0)
            return -1;
        item = *end ? end : nullptr;
    }
    return 0;
}

int ksip_uri_parse_headers(ksip_uri *url, const char *headers)
{
    const char *item = headers;   /* at the '?' or '&' of the current header */
    while (item && (*item == '?' || *item == '&')) {
        const char *start = item + 1;
        const char *end = strchr(start, '&');
        if (!end)
            end = start + strlen(start);
        const char *equal = static_cast<const char *>(memchr(start, '=', (size_t)(end - start)));
        if (!equal)
            return -1;
        char *name, *value;
        if (decode_pair(start, equal, equal + 1, end, &name, &value) < 0)
            return -1;
        if (!*value && *end == '&') {   /* only the last header may be empty */
            ksip_mem_free(name);
            ksip_mem_free(value);
            return -1;
        }
        if (ksip_uri_param_append(url->headers, name, value) < 0)
            return -1;
        item = *end ? end : nullptr;
    }
    return 0;
}

/* ---------------------------------------------------------------- parse */

static int parse_raw(ksip_uri *url, const char *colon);
static int parse_userinfo(ksip_uri *url, const char *colon, const char *at);
static int parse_hostport(ksip_uri *url, const char *host_start, const char *end);

int ksip_uri_parse(ksip_uri *url, const char *buf)
{
    if (!buf || !*buf)
        return -1;
    const char *colon = strchr(buf, ':');
    if (!colon || colon - buf < 2)
        return -1;
    url->scheme = ksip_mem_range(buf, colon);
    if (!url->scheme)
        return -1;
    if (colon - buf < 3 || ksip_strncasecmp(buf, "sip", 3) != 0)
        return parse_raw(url, colon);

    const char *host_start = colon;   /* the character before the host: scheme ':' or '@' */
    /* The at sign is looked for after the scheme: in "x@y:..." one in front of the ':'
     * would make the user part run backwards. */
    const char *at = strchr(colon + 1, '@');
    if (at) {
        if (parse_userinfo(url, colon, at) < 0)
            return -1;
        host_start = at;
    }

    const char *headers = strchr(host_start, '?');
    if (headers)
        ksip_uri_parse_headers(url, headers);
    else
        headers = buf + strlen(buf);

    const char *params = strchr(host_start, ';');
    if (params) {
        if (params > headers)
            return -1;
        ksip_text_copy copy(params, headers);
        if (!copy.c_str())
            return -1;
        ksip_uri_parse_params(url, copy.c_str());
    } else {
        params = headers;
    }
    return parse_hostport(url, host_start, params);
}

static int parse_raw(ksip_uri *url, const char *colon)
{
    if (strlen(colon + 1) < 2)
        return -1;
    url->raw = ksip_mem_strdup(colon + 1);
    return url->raw ? 0 : -1;
}

static int parse_userinfo(ksip_uri *url, const char *colon, const char *at)
{
    const char *pw = next_separator(colon + 1, ':', '@');
    const char *user_end = pw ? pw : at;
    if (user_end == colon + 1)
        return -1;
    if (pw) {
        if (pw + 1 == at)
            return -1;
        url->password = ksip_mem_range(pw + 1, at);
        if (!url->password)
            return -1;
        __ksip_uri_unescape(url->password);
    }
    url->username = ksip_mem_range(colon + 1, user_end);
    if (!url->username)
        return -1;
    __ksip_uri_unescape(url->username);
    return 0;
}

/* host_start is the character just before the host; end is where parameters or headers
 * begin (or the end of the text).  A bracketed host must be the whole host: stray brackets
 * or text between ']' and the port could not be written back as they came. */
static int parse_hostport(ksip_uri *url, const char *host_start, const char *end)
{
    const char *p = end - 1;
    while (p > host_start && *p != ']' && *p != ':')
        p--;
    const char *host_end = end;
    if (p > host_start && *p == ':') {
        size_t len = (size_t)(end - p - 1);
        if (len < 1 || len > 7)
            return -1;
        url->port = ksip_trimmed_copy(p + 1, end);
        if (!url->port)
            return -1;
        if (!*url->port)
            return -1;
        host_end = p;
    }

    const char *begin = host_start + 1;
    const char *close = static_cast<const char *>(memchr(begin, ']', (size_t)(host_end - begin)));
    const char *open = static_cast<const char *>(memchr(begin, '[', (size_t)(host_end - begin)));
    if (close || open) {
        if (!close || !open || open > close || close != host_end - 1 || *begin != '['
            || memchr(open + 1, '[', (size_t)(close - open - 1)) != nullptr
            || memchr(open + 1, ']', (size_t)(close - open - 1)) != nullptr)
            return -1;
        begin = open + 1;
        host_end = close;
    }
    if (host_end <= begin)
        return -1;
    url->host = ksip_trimmed_copy(begin, host_end);
    if (!url->host)
        return -1;
    return *url->host ? 0 : -1;   /* a blank host could never be written back */
}

/* ---------------------------------------------------------------- write and copy */

int ksip_uri_print(ksip_out *out, const ksip_uri *url)
{
    if (!url || (!url->host && !url->raw) || (url->raw && !url->scheme))
        return -1;
    if (url->scheme)
        ksip_out_puts(out, url->scheme);
    else
        ksip_out_lit(out, "sip");
    ksip_out_putc(out, ':');
    if (url->raw) {
        ksip_out_puts(out, url->raw);
        return 0;
    }
    if (url->username) {
        put_escaped(out, url->username, userinfo_set);
        if (url->password) {
            ksip_out_putc(out, ':');
            put_escaped(out, url->password, password_set);
        }
        ksip_out_putc(out, '@');
    }
    if (strchr(url->host, ':')) {
        ksip_out_putc(out, '[');
        ksip_out_puts(out, url->host);
        ksip_out_putc(out, ']');
    } else {
        ksip_out_puts(out, url->host);
    }
    if (url->port) {
        ksip_out_putc(out, ':');
        ksip_out_puts(out, url->port);
    }
    if (put_params(out, url->params) < 0 || put_headers(out, url->headers) < 0)
        return -1;
    return 0;
}

int ksip_uri_to_str(const ksip_uri *url, char **dest)
{
    return ksip_print_to_str(ksip_uri_print, url, dest);
}

static int put_params(ksip_out *out, const ksip_list *params)
{
    KSIP_LIST_FOREACH(it, params) {
        auto *p = static_cast<const ksip_uri_param *>(ksip_list_iterator_get(&it));
        if (!p->name)
            return -1;
        ksip_out_putc(out, ';');
        put_escaped(out, p->name, uri_param_set);
        if (p->value) {
            ksip_out_putc(out, '=');
            put_escaped(out, p->value, uri_param_set);
        }
    }
    return 0;
}

/* Header names and values are stored decoded, so they are escaped here: a Replaces value
 * such as "a@h;to-tag=x" must leave as a%40h%3Bto-tag%3Dx or the peer reads a different
 * URI. */
static int put_headers(ksip_out *out, const ksip_list *headers)
{
    KSIP_LIST_FOREACH(it, headers) {
        auto *h = static_cast<const ksip_uri_param *>(ksip_list_iterator_get(&it));
        if (!h->name || !h->value)
            return -1;
        ksip_out_putc(out, it.pos == 0 ? '?' : '&');
        put_escaped(out, h->name, header_param_set);
        ksip_out_putc(out, '=');
        put_escaped(out, h->value, header_param_set);
    }
    return 0;
}

int ksip_uri_to_str_canonical(const ksip_uri *url, char **dest)
{
    int rc = ksip_uri_to_str(url, dest);
    if (rc == 0)
        __ksip_uri_unescape(*dest);
    return rc;
}

/* Copies one optional text; fails only when there was a text and the copy failed. */
static int copy_text(const char *from, char **to)
{
    *to = ksip_strdup(from);
    return from && !*to ? -1 : 0;
}

int ksip_uri_clone(const ksip_uri *url, ksip_uri **dest)
{
    *dest = nullptr;
    if (!url || (!url->host && !url->raw))
        return -1;
    ksip_uri *copy;
    if (ksip_uri_init(&copy) < 0)
        return -1;
    if (copy_text(url->scheme, &copy->scheme) < 0 || copy_text(url->username, &copy->username) < 0
        || copy_text(url->password, &copy->password) < 0 || copy_text(url->host, &copy->host) < 0
        || copy_text(url->port, &copy->port) < 0 || copy_text(url->raw, &copy->raw) < 0
        || ksip_uri_param_list_clone(url->params, copy->params) < 0
        || ksip_uri_param_list_clone(url->headers, copy->headers) < 0) {
        ksip_uri_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

/* ---------------------------------------------------------------- accessors */

void ksip_uri_set_scheme(ksip_uri *url, char *scheme) { url->scheme = scheme; }
void ksip_uri_set_username(ksip_uri *url, char *username) { url->username = username; }
void ksip_uri_set_password(ksip_uri *url, char *password) { url->password = password; }
void ksip_uri_set_host(ksip_uri *url, char *host) { url->host = host; }
void ksip_uri_set_port(ksip_uri *url, char *port) { url->port = port; }

char *ksip_uri_get_scheme(const ksip_uri *url) { return url ? url->scheme : nullptr; }
char *ksip_uri_get_username(const ksip_uri *url) { return url ? url->username : nullptr; }
char *ksip_uri_get_password(const ksip_uri *url) { return url ? url->password : nullptr; }
char *ksip_uri_get_host(const ksip_uri *url) { return url ? url->host : nullptr; }
char *ksip_uri_get_port(const ksip_uri *url) { return url ? url->port : nullptr; }

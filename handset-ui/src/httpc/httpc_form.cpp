/*
 * httpc_form - what the client makes of texts: URLs split into host, port and path, request
 * variables encoded as a form, and the name/value lists of variables and kept headers.
 * Every text lands in a fixed field of the client, so every writer here is told its room and
 * refuses what does not fit whole: a cut URL or form pair would fetch or send something else.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "httpc/httpc_private.h"

// Turns text into the three shapes a request needs. A URL is cut into caller-supplied host, port
// and path fields; name/value pairs are percent-encoded one after another onto the end of a
// growing form text; and names with their values are held in linked lists, where nextVar leads to
// the next distinct name and nextValue to further values of the same name. The list functions copy
// what they are given, so a list owns its strings until _httpc_free_vars releases them.
static int  copy_part(char *out, size_t size, const char *from, size_t len);
static char *dup_text(const char *s);

/* ---- URLs ---------------------------------------------------------------------------------- */

static int copy_part(char *out, size_t size, const char *from, size_t len)
{
    // Equality is refused too, since the terminating NUL needs a byte: 127 characters are the most
    // that fit in 128.
    if (len >= size)
        return -1;
    memcpy(out, from, len);
    out[len] = '\0';
    return 0;
}

int _http_parse_url(const char *url, char *host, uint16_t *port, char *path)
{
    if (!url) {
        errno = EINVAL;
        HTTPC_LOG("httpc");
        return -1;
    }
    if (strlen(url) > HTTPC_URL_MAX) {
        errno = ENAMETOOLONG;
        HTTPC_LOG("httpc");
        return -1;
    }
    if (url[0] == '/') {
        snprintf(host, HTTPC_HOST, "127.0.0.1");
        *port = 80;
        return copy_part(path, HTTPC_HOST, url, strlen(url));
    }
    const char *rest = strncmp(url, "http://", 7) == 0 ? url + 7 : url;
    const char *colon = strchr(rest, ':');
    if (colon) {
        const char *slash = strchr(colon, '/');
        copy_part(host, HTTPC_HOST, rest, (size_t)(colon - rest));
        *port = (uint16_t)atoi(colon + 1);     /* atoi stops at the '/' */
        return copy_part(path, HTTPC_HOST, slash ? slash : "", slash ? strlen(slash) : 0);
    }
    const char *slash = strchr(rest, '/');
    *port = 80;
    if (slash) {
        copy_part(host, HTTPC_HOST, rest, (size_t)(slash - rest));
        return copy_part(path, HTTPC_HOST, slash, strlen(slash));
    }
    snprintf(host, HTTPC_HOST, "127.0.0.1");
    return copy_part(path, HTTPC_HOST, rest, strlen(rest));
}

int httpcParseURL(const char *url, char *host, uint16_t *port, char *path)
{
    return _http_parse_url(url, host, port, path);
}

/* ---- forms --------------------------------------------------------------------------------- */

int _safe_char(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
        || c == '_' || c == '-';
}

int _encode_string(const char *src, char *out, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    if (size == 0)
        return -1;
    // Read as unsigned so that a byte above 0x7F shifts to a hex index of 0 to 15 and not to a
    // negative one.
    for (const unsigned char *s = (const unsigned char *)src; *s; s++) {
        size_t need = *s == ' ' || _safe_char(*s) ? 1 : 3;
        // Keeps one byte back for the NUL: "/" becomes "%2F" and needs a size of at least 4.
        if (n + need >= size) {
            out[0] = '\0';
            return -1;
        }
        if (*s == ' ') {
            out[n++] = '+';
        } else if (need == 1) {
            out[n++] = (char)*s;
        } else {
            out[n++] = '%';
            out[n++] = hex[*s >> 4];
            out[n++] = hex[*s & 15];
        }
    }
    out[n] = '\0';
    return (int)n;
}

int _encode_content(const char *name, const char *value, char *out, size_t size)
{
    int n = _encode_string(name, out, size);
    // Room for '=' and a NUL must remain, so the size handed on for the value is at least 1.
    if (n < 0 || (size_t)n + 1 >= size)
        return -1;
    out[n++] = '=';
    int m = _encode_string(value ? value : "", out + n, size - (size_t)n);
    if (m < 0) {
        out[0] = '\0';
        return -1;
    }
    return n + m;
}

int _encode_contents(const char *name, const char *value, char *text, size_t size)
{
    if (!name || !text || size == 0) {
        errno = EINVAL;
        HTTPC_LOG("httpc");
        return -1;
    }
    size_t have = strlen(text);
    size_t amp = have > 0 ? 1 : 0;
    // Checked before the subtraction below, which is unsigned and would wrap to a huge room.
    if (have + amp >= size) {
        errno = ENOBUFS;
        HTTPC_LOG("httpc");
        return -1;
    }
    if (amp)
        text[have] = '&';
    /* Encoded straight into the room that is left; a pair that does not fit is taken back. */
    int n = _encode_content(name, value, text + have + amp, size - have - amp);
    // The '&' has already replaced the old NUL, so putting a NUL back there restores the earlier
    // text. With "a=1" in 7 bytes, adding b=2 finds 3 bytes of room where 4 are needed, and "a=1"
    // stays.
    if (n < 0) {
        text[have] = '\0';
        errno = ENOBUFS;
        HTTPC_LOG("httpc");
        return -1;
    }
    // The length of the whole text, not of the new pair: "a=1" with b=2 added gives 3 + 1 + 3 = 7.
    return (int)(have + amp) + n;
}

/* ---- lists --------------------------------------------------------------------------------- */

static char *dup_text(const char *s)
{
    return strdup(s ? s : "");
}

int _httpc_add_var(httpc_var **list, const char *name, const char *value)
{
    if (!name)
        return -1;
    while (*name == ' ' || *name == '\t')
        name++;
    // Zeroed memory leaves both links null, which is what ends every walk over the list.
    httpc_var *v = static_cast<httpc_var *>(calloc(1, sizeof *v));
    if (!v)
        return -1;
    v->name = dup_text(name);
    v->value = dup_text(value);
    if (!v->name || !v->value) {
        free(v->name);
        free(v->value);
        free(v);
        return -1;
    }
    // Points at the link and not the node, so an empty list and the end of a longer one are
    // appended to in the same way.
    httpc_var **at = list;
    for (; *at; at = &(*at)->nextVar) {
        if (strcmp((*at)->name, v->name) != 0)
            continue;
        httpc_var *chain = *at;
        while (chain->nextValue)
            chain = chain->nextValue;
        // The new node hangs off the first one of that name and stays out of the nextVar walk, so
        // lookups still return the earliest value.
        chain->nextValue = v;
        return 0;
    }
    *at = v;
    return 0;
}

const char *_httpc_get_var(const httpc_var *list, const char *name)
{
    if (!name)
        return nullptr;
    for (const httpc_var *v = list; v; v = v->nextVar)
        if (strcmp(v->name, name) == 0)
            return v->value;
    return nullptr;
}

void _httpc_free_vars(httpc_var **list)
{
    httpc_var *v = *list;
    while (v) {
        // Taken before the inner loop, which frees the node that holds this link along with its
        // chain of values.
        httpc_var *next = v->nextVar;
        while (v) {
            httpc_var *more = v->nextValue;
            free(v->name);
            free(v->value);
            free(v);
            v = more;
        }
        v = next;
    }
    *list = nullptr;
}

int _httpc_count_vars(const httpc_var *list)
{
    int n = 0;
    // Further values of a name add nothing: A, A, B counts as 2.
    for (const httpc_var *v = list; v; v = v->nextVar)
        n++;
    return n;
}

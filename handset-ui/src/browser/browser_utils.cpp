/*
 * browser_utils - variable lists in query text, URL decoding, the suffix compare and the
 * browser's failure line.  The lists are edited as owning strings and written back only when
 * the result fits the caller's buffer.
 */
#include "browser/browser_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "browser/browser.h"
#include "syscfg/syscfg.h"

static constexpr size_t URL_WORK = 512;      /* the copy of a list a lookup walks */

static int find_piece(const char *text, size_t pos, const char *name, size_t *start, size_t *end);
static int _url_addr_param(const char *text, const char *name, size_t *start, size_t *end);
static std::string _url_add_param(const std::string &list, const std::string &name,
                                  const std::string &value);

void browser_log(const char *source, const char *func, int line)
{
    int saved = errno;
    fprintf(stderr, "%s:%s:line %d:recv error:%s\n", source, func, line, strerror(saved));
    errno = saved;
}

/* The first piece whose name the wanted name begins with, in the list after the first '?' (or
 * the whole text): *start its first character, *end the '&' after its value or npos.  A piece
 * without '=' is passed over.  0, or -1 when none matches (or text or name is missing,
 * logged). */
static int _url_addr_param(const char *text, const char *name, size_t *start, size_t *end)
{
    if (!text || !name) {
        errno = EINVAL;
        BROWSER_LOG("utils");
        return -1;
    }
    const char *q = strchr(text, '?');
    return find_piece(text, q ? (size_t)(q - text) + 1 : 0, name, start, end);
}

/* The walk of _url_addr_param from pos on; a '?' in a value is just a character. */
static int find_piece(const char *text, size_t pos, const char *name, size_t *start, size_t *end)
{
    size_t len = strlen(text);
    while (pos < len) {
        const char *piece = text + pos;
        const char *amp = strchr(piece, '&');
        size_t piece_len = amp ? (size_t)(amp - piece) : len - pos;
        const char *eq = static_cast<const char *>(memchr(piece, '=', piece_len));
        if (eq && strncmp(name, piece, (size_t)(eq - piece)) == 0) {
            *start = pos;
            *end = amp ? (size_t)(amp - text) : std::string::npos;
            return 0;
        }
        if (!amp)
            break;
        pos = (size_t)(amp - text) + 1;
    }
    return -1;
}

/* A list (no '?') with name=value put in by the rule of url_add_param. */
static std::string _url_add_param(const std::string &list, const std::string &name,
                                  const std::string &value)
{
    std::string pair = name + "=" + value;
    size_t start, end;
    if (find_piece(list.c_str(), 0, name.c_str(), &start, &end) < 0)
        return list.empty() ? pair : list + "&" + pair;
    if (end == std::string::npos)
        return list.substr(0, start) + pair;
    std::string rest = list.substr(0, start) + list.substr(end + 1);
    if (rest.empty() || rest.back() == '&')
        return rest + pair;
    return rest + "&" + pair;
}

int url_add_param(char *text, size_t size, const char *name, const char *value)
{
    if (!text || !name || size == 0) {
        errno = EINVAL;
        BROWSER_LOG("utils");
        return -1;
    }
    std::string t(text), result;
    std::string v = value ? value : "";
    size_t q = t.find('?');
    if (t.empty())
        result = std::string(name) + "=" + v;
    else if (q != std::string::npos)
        result = t.substr(0, q + 1) + _url_add_param(t.substr(q + 1), name, v);
    else if (t.find('/') == std::string::npos)
        result = _url_add_param(t, name, v);
    else
        result = t + "?" + name + "=" + v;
    if (result.size() + 1 > size) {
        fprintf(stderr, "utils:%s:line %d:recv error:%s=%s does not fit in %zu bytes\n",
                __func__, __LINE__, name, v.c_str(), size);
        return -1;
    }
    memcpy(text, result.c_str(), result.size() + 1);
    return 0;
}

int url_get_param(const char *text, const char *name, char *value, size_t size)
{
    if (!text || !name || !value || size == 0) {
        errno = EINVAL;
        BROWSER_LOG("utils");
        return -1;
    }
    const char *q = strchr(text, '?');
    char work[URL_WORK];
    snprintf(work, sizeof work, "%s", q ? q + 1 : text);
    if (!work[0])
        return -1;
    size_t start, end;
    if (find_piece(work, 0, name, &start, &end) < 0)
        return -1;
    const char *val = strchr(work + start, '=') + 1;
    size_t n = (end == std::string::npos ? strlen(val) : (size_t)(work + end - val));
    if (n > size - 1)
        n = size - 1;
    memcpy(value, val, n);
    value[n] = '\0';
    return 0;
}

int url_del_param(char *text, const char *name, char *value, size_t size)
{
    size_t start, end;
    if (!text || !name) {
        errno = EINVAL;
        BROWSER_LOG("utils");
        return -1;
    }
    if (_url_addr_param(text, name, &start, &end) < 0) {
        fprintf(stderr, "No variable %s to delete\n", name);
        return 0;
    }
    if (value && size > 0) {
        const char *val = strchr(text + start, '=') + 1;
        size_t n = (end == std::string::npos ? strlen(val) : (size_t)(text + end - val));
        if (n > size - 1)
            n = size - 1;
        memcpy(value, val, n);
        value[n] = '\0';
    }
    if (end == std::string::npos)
        text[start] = '\0';
    else
        memmove(text + start, text + end + 1, strlen(text + end + 1) + 1);
    return 0;
}

int url_decode(const char *url, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    size_t n = 0;
    for (; url && url[n] && n < size - 1; n++)
        out[n] = url[n] == '+' ? ' ' : url[n];
    out[n] = '\0';
    return 0;
}

int strrncmp(const char *text, const char *suffix, size_t n)
{
    if (!text || !suffix)
        return -1;
    size_t len = strlen(text);
    if (len < n || strnlen(suffix, n) < n)
        return 1;
    return memcmp(text + len - n, suffix, n) == 0 ? 0 : 1;
}

int browser_colour_panel(void)
{
    const char *v = getsyscfg("LCD");
    return !(v && (strcmp(v, "0") == 0 || strcmp(v, "1") == 0));
}

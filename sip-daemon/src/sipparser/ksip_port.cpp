/*
 * ksip_port - text helpers, quoting and random numbers of the SIP stack.
 */
#include "sipparser/ksip_port.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>

#include "base/prand.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_text.h"

// Scans and copies NUL-terminated text for the SIP code: trimming, token cutting, quoting and
// unquoting, case folding and number reading, plus random numbers, a sleep and silent trace stubs.
// The functions keep no state of their own here, so each call depends on its arguments, apart from
// the random draw. Some edit the caller's buffer in place, while others return a new copy and give
// a null pointer when malloc fails.
static bool is_blank(char c);

static bool is_blank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

char *ksip_strncpy(char *dest, const char *src, size_t length)
{
    size_t n = strnlen(src, length);
    memcpy(dest, src, n);
    // With length 5 and "ab", n is 2 and four bytes, dest[2] to dest[5], are cleared, so dest
    // always ends in a NUL.
    memset(dest + n, 0, length - n + 1);   /* the rest and dest[length] */
    return dest;
}

char *ksip_strdup(const char *ch)
{
    if (!ch)
        return nullptr;
    return strdup(ch);
}

char *ksip_strdup_range(const char *begin, const char *end)
{
    size_t len = (size_t)(end - begin);
    auto *s = static_cast<char *>(malloc(len + 1));
    if (!s)
        return nullptr;
    memcpy(s, begin, len);
    s[len] = '\0';
    return s;
}

char *ksip_trimmed_copy(const char *begin, const char *end)
{
    while (begin < end && is_blank(*begin))
        begin++;
    while (end > begin && is_blank(end[-1]))
        end--;
    return ksip_mem_range(begin, end);
}

char *ksip_strdup_without_quote(const char *ch)
{
    if (!ch)
        return nullptr;
    size_t len = strlen(ch);
    if (ch[0] != '"')
        return strdup(ch);
    // A lone quote has to leave here, because len - 2 below would wrap around.
    if (len <= 1)
        return strdup("");
    char *copy = static_cast<char *>(malloc(len - 1));   /* len - 2 characters and the NUL */
    if (!copy)
        return nullptr;
    // The last character is dropped untested, so a text that opens with a quote must also close
    // with one. Backslash escapes stay in the copy, unlike with ksip_dequote.
    memcpy(copy, ch + 1, len - 2);
    copy[len - 2] = '\0';
    return copy;
}

int ksip_tolower(char *word)
{
    // The cast matters because tolower is undefined for negative char values.
    for (; word && *word; word++)
        *word = (char)tolower((unsigned char)*word);
    return 0;
}

int ksip_strcasecmp(const char *s1, const char *s2)
{
    return strcasecmp(s1, s2);
}

int ksip_strncasecmp(const char *s1, const char *s2, size_t len)
{
    return strncasecmp(s1, s2, len);
}

/* strtol saturates at LONG_MIN / LONG_MAX; anything at or past the 32-bit limits is reported
 * as -1, the only failure value the callers know. */
int ksip_atoi(const char *number)
{
    if (!number)
        return -1;
    // Reading stops at the first non-digit, so "70x" gives 70 and a text without digits gives 0.
    long v = strtol(number, nullptr, 10);
    if (v <= INT_MIN || v >= INT_MAX)
        return -1;
    return (int)v;
}

int ksip_clrspace(char *word)
{
    if (!word)
        return -1;
    if (*word == '\0')
        return 0;
    size_t len = strlen(word);
    size_t start = 0;
    while (start < len && is_blank(word[start]))
        start++;
    if (start == len) {
        word[0] = '\0';
        return 0;
    }
    size_t end = len;                     /* one past the last kept character */
    while (end > start && is_blank(word[end - 1]))
        end--;
    // Terminating before the move lets memmove carry the NUL along: "  ab " has start 2 and end 4,
    // so 3 bytes move.
    word[end] = '\0';
    if (start > 0)
        memmove(word, word + start, end - start + 1);
    return 0;
}

// Fails on an empty token, a missing separator or a line end met first, leaving next null and dest
// untouched. Cutting "SIP/2.0 200" at a space gives "SIP/2.0", with next at "200".
int __ksip_set_next_token(char **dest, char *buf, int end_separator, char **next)
{
    *next = nullptr;
    char *sep = buf;
    while (*sep != end_separator && *sep != '\0' && *sep != '\r' && *sep != '\n')
        sep++;
    if ((*sep == '\r' || *sep == '\n') && *sep != end_separator)
        return -1;
    if (*sep == '\0' || sep == buf)
        return -1;
    size_t len = (size_t)(sep - buf);
    char *token = static_cast<char *>(malloc(len + 1));
    if (!token)
        return -1;
    ksip_strncpy(token, buf, len);
    *dest = token;
    *next = sep + 1;
    return 0;
}

const char *__ksip_quote_find(const char *qstring)
{
    const char *start = qstring;   /* backslashes are never counted in front of this */
    const char *quote = strchr(qstring, '"');
    while (quote) {
        if (quote == start)
            return quote;
        int backslashes = 0;
        const char *p = quote - 1;
        while (p >= start && *p == '\\') {
            backslashes++;
            p--;
        }
        // An even run is made of escaped backslashes, so the quote is real; an odd run escapes it.
        // In a\"b" the first quote is skipped and the second returned.
        if (backslashes % 2 == 0)
            return quote;
        if (p < start)                /* the run reached the start: begin anew after it */
            start = quote + 1;
        quote = strchr(quote + 1, '"');
    }
    return nullptr;
}

char *ksip_enquote(const char *s)
{
    size_t len = strlen(s);
    // Worst case: every character escaped, two enclosing quotes and the NUL.
    char *out = static_cast<char *>(malloc(2 * len + 3));
    if (!out)
        return nullptr;
    char *w = out;
    *w++ = '"';
    for (; *s; s++) {
        switch (*s) {
        case '"':
        case '\\':
        case 0x7f:
            *w++ = '\\';
            *w++ = *s;
            break;
        case '\r':
        // Line ends become spaces so that the quoted text stays on one header line.
        case '\n':
            *w++ = ' ';
            break;
        default:
            *w++ = *s;
        }
    }
    *w++ = '"';
    *w = '\0';
    return out;
}

void ksip_dequote(char *s)
{
    if (!s || *s != '"')
        return;
    size_t len = strlen(s);
    memmove(s, s + 1, len);      /* len bytes: the rest and its NUL */
    len--;
    if (len > 0 && s[len - 1] == '"')
        s[--len] = '\0';
    // Unescaping works in place since w never passes r; a backslash that ends the text is kept.
    char *r = s, *w = s;
    while (*r) {
        if (*r == '\\' && r[1] != '\0')
            r++;
        *w++ = *r++;
    }
    *w = '\0';
}

// Appends at cur and returns the new end, which the caller passes as the next cur. On failure the
// old buffer stays valid and still belongs to the caller.
char *__ksip_sdp_append_string(char **string, size_t *size, char *cur, const char *string_to_append)
{
    size_t length = strlen(string_to_append);
    // Kept as an offset because realloc may move the buffer and leave cur dangling. With size 10,
    // offset 8 and 5 new characters, 14 exceeds 10 and the buffer grows to 25.
    size_t offset = (size_t)(cur - *string);
    if (offset + length + 1 > *size) {
        size_t new_size = *size + length + 10;
        char *grown = static_cast<char *>(realloc(*string, new_size));
        if (!grown)
            return nullptr;
        *string = grown;
        *size = new_size;
        cur = grown + offset;
    }
    ksip_strncpy(cur, string_to_append, length);
    return cur + length;
}

/* ---------------------------------------------------------------- random numbers */

/* The programs' shared source: its first draw seeds it from the microseconds of the time of
 * day, as the stack always has. */
unsigned int ksip_build_random_number(void)
{
    return prand_next();
}

void ksip_usleep(int useconds)
{
    struct timeval delay;
    if (useconds >= 1000000) {
        delay.tv_sec = useconds / 1000000;
        delay.tv_usec = 0;
    } else {
        delay.tv_sec = 0;
        delay.tv_usec = useconds;
    }
    // Without descriptor sets select just waits for the timeout; a signal can end the wait early.
    select(0, nullptr, nullptr, nullptr, &delay);
}

/* ---------------------------------------------------------------- trace (silent) */

void ksip_trace_initialize_syslog(int, char *) {}
void ksip_trace_initialize(int, void *) {}
void ksip_trace_enable_level(int) {}
void ksip_trace_disable_level(int) {}
int  ksip_is_trace_level_activate(int) { return 0; }
int  ksip_trace(const char *, int, int, void *, const char *, ...) { return 0; }

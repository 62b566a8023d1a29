/*
 * sip_log - hiding credentials in logged SIP texts.
 * A header is recognised at the start of a line only, so a body or a quoted value that merely
 * contains the word is left alone; a folded value (continuation lines beginning with a space
 * or a tab) is hidden as a whole.
 */
#include "signalling/sip_log.h"

#include <cstring>
#include <strings.h>

static size_t sip_log_secret_name(const char *line);
static const char *sip_log_line_end(const char *p);

/* Header names whose values are never logged. */
static const char *const sip_log_secret_headers[] = { "Authorization", "Proxy-Authorization" };

std::string sip_log_text(const char *text)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(strlen(text));
    const char *p = text;
    while (*p) {
        const char *end = sip_log_line_end(p);
        size_t name = sip_log_secret_name(p);
        if (name == 0) {
            out.append(p, end);
            p = end;
            continue;
        }
        out.append(p, name);
        out += ' ';
        out += SIP_LOG_HIDDEN;
        while (*end == ' ' || *end == '\t')          /* the value goes on on the next line */
            end = sip_log_line_end(end);
        /* keep the line break of the last line of the value */
        const char *brk = end;
        while (brk > p + name && (brk[-1] == '\n' || brk[-1] == '\r'))
            brk--;
        out.append(brk, end);
        p = end;
    }
    return out;
}

/* The length of "Name :" when the line starts a header to hide, else 0. */
static size_t sip_log_secret_name(const char *line)
{
    for (const char *h : sip_log_secret_headers) {
        size_t n = strlen(h);
        if (strncasecmp(line, h, n) != 0)
            continue;
        size_t i = n;
        while (line[i] == ' ' || line[i] == '\t')
            i++;
        if (line[i] == ':')
            return i + 1;
    }
    return 0;
}

/* Just past the line's "\n" (or at the NUL of the last line). */
static const char *sip_log_line_end(const char *p)
{
    const char *nl = strchr(p, '\n');
    return nl ? nl + 1 : p + strlen(p);
}

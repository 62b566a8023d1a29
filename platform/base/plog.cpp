/*
 * plog - the fixed forms of the log lines.
 */
#include "base/plog.h"

#include <cerrno>
#include <cstdarg>

// Writes the call's place in the chosen form, then the caller's text through vfprintf; errno is
// saved before the first write and restored after the last, so a caller can log a failure and
// still act on its errno.
void plog(FILE *to, plog_form form, plog_site site, const char *fmt, ...)
{
    int saved = errno;
    switch (form) {
    case PLOG_MARKED:
        fprintf(to, "\033[1;32m%s:%d:%s():\033[m ", site.file, site.line, site.func);
        break;
    case PLOG_TRACE:
        fprintf(to, "%s:%d:%s():", site.file, site.line, site.func);
        break;
    case PLOG_PLACE:
        fprintf(to, "%s:%s:%d: ", site.file, site.func, site.line);
        break;
    case PLOG_NUMBERED:
        fprintf(to, "%s %d: ", site.file, site.line);
        break;
    case PLOG_PLAIN:
        break;
    }
    va_list ap;
    va_start(ap, fmt);
    vfprintf(to, fmt, ap);
    va_end(ap);
    errno = saved;
}

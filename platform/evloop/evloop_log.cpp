/*
 * evloop_log - the log line of panod and vopui.
 * The whole line is formatted first and written with one call, so lines of the two programs
 * sharing a console do not interleave mid-line.  errno is saved on entry: "%m" must name the
 * failure the caller is reporting, not one caused by formatting it.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "evloop/evloop.h"
#include "evloop/evloop_private.h"

static constexpr size_t EVLOG_TEXT_MAX = 1024;   /* longer texts are cut, the line end kept */

static std::string program;

static const char *base_name(const char *path);

void evloop_log_set_program(const char *name)
{
    program = name ? name : "";
}

static const char *base_name(const char *path)
{
    if (!path)
        return "?";
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void __debug_log(int level, const char *func, const char *file, int line, const char *fmt, ...)
{
    (void)level;                            /* every level is written */
    int saved = errno;

    char text[EVLOG_TEXT_MAX];
    va_list ap;
    va_start(ap, fmt);
    errno = saved;                          /* what "%m" expands */
    int n = vsnprintf(text, sizeof text, fmt ? fmt : "", ap);
    va_end(ap);
    if (n < 0)
        text[0] = '\0';

    std::string out;
    if (!program.empty())
        out += program + ": ";
    out += std::string(func ? func : "?") + "() " + base_name(file) + ":" + std::to_string(line)
           + ": " + text;
    if (out.back() != '\n')
        out += '\n';
    ssize_t w = write(STDERR_FILENO, out.data(), out.size());
    (void)w;                                /* nowhere left to report a failed log write */
    errno = saved;
}

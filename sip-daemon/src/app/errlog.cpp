/*
 * errlog - the buffered, capped standard error of the main loop.
 * The stream is a cookie stream over descriptor 2: the C library gathers the lines in its
 * buffer and hands them over when it is flushed or full, and errlog_write cuts them at line
 * ends, keeping or dropping each whole line.  A line written in pieces keeps the decision its
 * first piece got.
 */
#include "app/errlog.h"

#include "base/ptime.h"
#include "syscfg/syscfg.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

struct errlog {
    FILE         *stream;        /* ours, or NULL while stderr is the program's */
    FILE         *saved;         /* the program's stderr */
    long          cap;           /* bytes a minute; 0: no cap */
    int64_t       window_start;  /* monotonic ms when the current minute began */
    long          window_bytes;  /* bytes written in it */
    unsigned long dropped;       /* lines dropped since the last summary */
    bool          mid_line;      /* the last byte handed over was not a line end */
    bool          keeping;       /* the decision of the line under way */
};

static errlog errlog_state = { nullptr, nullptr, 0, 0, 0, 0, false, true };

static ssize_t errlog_write(void *cookie, const char *buf, size_t size);
static void    errlog_put(const char *buf, size_t size);
static void    errlog_summary(void);
static void    errlog_new_window(int64_t now);
static void    errlog_at_exit(void);

long errlog_cap_setting(void)
{
    const char *text = getsyscfg("SIP_LOG_CAP");
    if (!text || !*text)
        return ERRLOG_CAP_DEFAULT_KB * 1024;
    char *end = nullptr;
    errno = 0;
    long long kb = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || kb < 0)
        return ERRLOG_CAP_DEFAULT_KB * 1024;
    if (kb > (long long)(1L << 30))    /* beyond a terabyte a minute: no cap to speak of */
        return 0;
    return (long)(kb * 1024);
}

int errlog_start(long cap_bytes)
{
    errlog *e = &errlog_state;
    e->cap = cap_bytes > 0 ? cap_bytes : 0;
    if (e->stream)
        return 0;
    cookie_io_functions_t io = { nullptr, errlog_write, nullptr, nullptr };
    FILE *f = fopencookie(e, "w", io);
    if (!f)
        return -1;
    if (setvbuf(f, nullptr, _IOFBF, ERRLOG_BUFFER) != 0) {
        fclose(f);
        return -1;
    }
    fflush(stderr);
    static bool registered = false;
    if (!registered && atexit(errlog_at_exit) == 0)
        registered = true;
    e->saved = stderr;
    e->stream = f;
    e->window_start = ptime_monotonic_ms();
    e->window_bytes = 0;
    e->mid_line = false;
    e->keeping = true;
    stderr = f;
    return 0;
}

void errlog_flush(void)
{
    fflush(stderr);
}

void errlog_stop(void)
{
    errlog *e = &errlog_state;
    if (!e->stream)
        return;
    int saved_errno = errno;
    fflush(e->stream);
    errlog_summary();
    stderr = e->saved;
    fclose(e->stream);
    e->stream = nullptr;
    errno = saved_errno;
}

unsigned long errlog_dropped(void)
{
    return errlog_state.dropped;
}

static void errlog_at_exit(void)
{
    errlog_stop();
}

/* Writes all of buf to descriptor 2; what cannot be written is lost, as any log write. */
static void errlog_put(const char *buf, size_t size)
{
    while (size > 0) {
        ssize_t n = write(STDERR_FILENO, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        buf += n;
        size -= (size_t)n;
    }
}

static void errlog_summary(void)
{
    errlog *e = &errlog_state;
    if (e->dropped == 0)
        return;
    char line[160];
    int n = snprintf(line, sizeof line, "%s%lu log lines dropped past the cap of %ld kB a minute\n",
                     e->mid_line ? "\n" : "", e->dropped, e->cap / 1024);
    if (n > 0)
        errlog_put(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    e->dropped = 0;
    e->mid_line = false;
}

static void errlog_new_window(int64_t now)
{
    errlog *e = &errlog_state;
    if (now - e->window_start < ERRLOG_WINDOW_MS)
        return;
    errlog_summary();
    e->window_start = now;
    e->window_bytes = 0;
}

/* The clock is read once per hand-over: a buffer's lines belong to one moment. */
static ssize_t errlog_write(void *, const char *buf, size_t size)
{
    errlog *e = &errlog_state;
    int saved_errno = errno;
    if (!e->mid_line)
        errlog_new_window(ptime_monotonic_ms());
    size_t at = 0, run = 0;   /* [run, at): kept bytes not yet written */
    while (at < size) {
        if (!e->mid_line)
            e->keeping = e->cap == 0 || e->window_bytes < e->cap;
        const char *end = static_cast<const char *>(memchr(buf + at, '\n', size - at));
        size_t len = end ? (size_t)(end - (buf + at)) + 1 : size - at;
        if (e->keeping) {
            e->window_bytes += (long)len;
        } else {
            errlog_put(buf + run, at - run);
            run = at + len;
            if (end)
                e->dropped++;
        }
        e->mid_line = end == nullptr;
        at += len;
    }
    errlog_put(buf + run, at - run);
    errno = saved_errno;
    return (ssize_t)size;
}

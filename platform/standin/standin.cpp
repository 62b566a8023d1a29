/*
 * standin - logs, state files, fault switches and the control FIFO of the host stand-ins.
 * The FIFO is opened non-blocking for reading and writing: the loop then only ever sees it
 * readable when a writer has put something in, and a writer closing its end is no event.
 */
#include "standin/standin.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"
#include "base/ptime.h"
#include "evloop/evloop.h"

static constexpr size_t STANDIN_LINE_MAX = 512;   /* a longer switch line is dropped whole */

static void make_dirs(const std::string &path);
static int  write_all(int fd, const std::string &text);
static int  fifo_readable(void *data, int mask, int fd);

// Searched in both directions, by name for the switches and by value for printing. A name outside
// this table is not taken as an errno, so in a fail line it stays part of the call's name.
static const struct {
    const char *name;
    int         err;
} errno_names[] = {
    { "EIO", EIO },       { "ENOSYS", ENOSYS }, { "EINVAL", EINVAL }, { "EAGAIN", EAGAIN },
    { "EBUSY", EBUSY },   { "ENOTTY", ENOTTY }, { "ENOENT", ENOENT }, { "EFAULT", EFAULT },
    { "EBADF", EBADF },   { "ENODEV", ENODEV }, { "EPERM", EPERM },   { "ENOMEM", ENOMEM },
};

/* ---- files ---------------------------------------------------------------------------------- */

static void make_dirs(const std::string &path)
{
    // Starting at 1 skips the leading slash, which would give an empty path. The part after the
    // last slash is left alone: "/a/b/x.log" makes "/a" and "/a/b". A folder that already exists
    // just makes mkdir fail, which is ignored.
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

static int write_all(int fd, const std::string &text)
{
    size_t done = 0;
    // write may take only part of the text, so the rest is offered again from where it stopped.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

void standin_log(const char *path, const std::string &text)
{
    int saved = errno;
    std::string host = devpath(path);
    make_dirs(host);
    int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // The line is built whole before writing, so that with O_APPEND it normally lands as one
        // piece even when several descriptors append to the same log.
        write_all(fd, std::to_string(ptime_monotonic_ms()) + " " + text + "\n");
        close(fd);
    }
    errno = saved;                          /* the caller may be about to report its own error */
}

void standin_save(const char *path, const std::string &text)
{
    int saved = errno;
    std::string host = devpath(path);
    // The temporary file sits beside its target because rename can only replace a file within one
    // filesystem.
    std::string tmp = host + ".tmp";
    make_dirs(host);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        int rc = write_all(fd, text);
        close(fd);
        // After a failed write the old file stays as it was and the partial one is removed.
        if (rc == 0)
            rename(tmp.c_str(), host.c_str());
        else
            unlink(tmp.c_str());
    }
    errno = saved;
}

int standin_node_exists(const char *path)
{
    struct stat st;
    if (stat(devpath(path).c_str(), &st) < 0) {
        // Whatever made stat fail, the caller sees ENOENT.
        errno = ENOENT;
        return 0;
    }
    return 1;
}

/* ---- switches ------------------------------------------------------------------------------- */

std::vector<std::string> standin_words(const std::string &line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            i++;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

int standin_errno(const std::string &name)
{
    for (const auto &e : errno_names)
        if (name == e.name)
            return e.err;
    return 0;
}

std::string standin_errno_name(int err)
{
    for (const auto &e : errno_names)
        if (err == e.err)
            return e.name;
    return "E" + std::to_string(err);
}

int standin_fault(const standin_faults *f, const std::string &what)
{
    auto it = f->fail.find(what);
    return it == f->fail.end() ? 0 : it->second;
}

int standin_fault_switch(standin_faults *f, const std::vector<std::string> &words)
{
    // 0 tells the caller that the line is free to be one of its own switches.
    if (words.empty() || (words[0] != "fail" && words[0] != "clear"))
        return 0;
    std::vector<std::string> what(words.begin() + 1, words.end());
    int err = EIO;
    // The last word is an errno only when another word is left to name the call. "fail pin 19
    // ENODEV" stores "pin 19" with ENODEV; "fail pin 19" keeps EIO, since "19" is no errno name;
    // "fail EIO" makes a call named "EIO" fail.
    if (words[0] == "fail" && what.size() > 1 && standin_errno(what.back())) {
        err = standin_errno(what.back());
        what.pop_back();
    }
    std::string name;
    for (const std::string &w : what)
        name += (name.empty() ? "" : " ") + w;
    if (words[0] == "clear") {
        if (name.empty())
            f->fail.clear();
        else
            f->fail.erase(name);
        // Clearing a call that was not failing also counts as applied.
        return 1;
    }
    if (name.empty())
        return -1;
    f->fail[name] = err;
    return 1;
}

/* ---- the control FIFO ----------------------------------------------------------------------- */

int standin_fifo_open(standin_fifo *f)
{
    std::string host = devpath(f->path);
    if (f->fd >= 0 && host != f->host)
        standin_fifo_close(f);              /* another device root: the next test's */
    if (f->fd < 0) {
        make_dirs(host);
        // EEXIST is the usual case after an earlier run, since closing leaves the file in place.
        if (mkfifo(host.c_str(), 0600) < 0 && errno != EEXIST)
            return -1;
        f->fd = open(host.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (f->fd < 0)
            return -1;
        f->host = host;
        f->in.clear();
    }
    // Reached also when the descriptor was already open, which is how a fresh event loop learns of
    // it.
    return register_sock(f->fd, EVLOOP_READABLE, f, fifo_readable);
}

void standin_fifo_close(standin_fifo *f)
{
    if (f->fd < 0)
        return;
    // Unregistered before the close, while the number still belongs to this FIFO; a later open
    // could reuse it.
    unregister_sock(f->fd, f, fifo_readable);
    close(f->fd);
    f->fd = -1;
    f->in.clear();
}

int standin_fifo_feed(standin_fifo *f, const std::string &text)
{
    int rc = 0;
    f->in += text;
    size_t nl;
    while ((nl = f->in.find('\n')) != std::string::npos) {
        std::string line = f->in.substr(0, nl);
        // The line leaves the buffer before it is applied, so a refused line is not met again and
        // the lines after it still run.
        f->in.erase(0, nl + 1);
        if (standin_words(line).empty())
            continue;
        if (f->apply(line) < 0) {
            standin_log(f->log, "switch \"" + line + "\" refused");
            rc = -1;
        }
    }
    // Only text without a newline remains here, so this bounds what an unended line can pile up.
    if (f->in.size() > STANDIN_LINE_MAX) {
        standin_log(f->log, "switch line of more than " + std::to_string(STANDIN_LINE_MAX)
                                + " bytes dropped");
        f->in.clear();
    }
    return rc;
}

static int fifo_readable(void *data, int mask, int fd)
{
    (void)mask;
    auto *f = static_cast<standin_fifo *>(data);
    char buf[256];
    // Reads until the FIFO is empty, which relies on O_NONBLOCK: a blocking read would stall the
    // whole program. A line split between two reads is joined in the feed's buffer.
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;                       /* EAGAIN: all read */
        standin_fifo_feed(f, std::string(buf, (size_t)n));
    }
}

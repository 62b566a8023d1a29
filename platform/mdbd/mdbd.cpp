/*
 * mdbd - stands in for the record database daemon: tables of records in memory, served on the
 * Unix stream socket "/tmp/mdb.str", one request per connection.
 *     mdbd [--socket <device path>] [--log <device path>] [--reply <hex>]
 * DEVICE_ROOT must be set (on the device the daemon is the real one).  The log is the socket's
 * path with ".log" added: one line per request, its raw bytes in lower-case hex, as they came.
 * With --reply every request is answered with exactly those bytes (an empty text: the
 * connection is closed unanswered) and the tables are left alone, for tests of the client's
 * reading of replies.
 *
 * Requests, as webadmin's client writes them (records are fields of a 2-byte length, low byte
 * first, and that many bytes):
 *   "T a <record>\n"       append               -> '0'
 *   "T u N <record>\n"     replace record N     -> '0', '1' when there is none
 *   "T d N\n"              delete record N      -> '0' or '1' (later records move up)
 *   "T s F KEY\n"          first record whose field F is KEY -> its number, or "-1"
 *   "T n \n"               how many records     -> the number
 *   "T c I V\n"            first record whose field I is the number V -> its number, or "-1"
 *   "T c DEFINITION\n"     (re)names the fields, "number,name,start" -> '0'
 *   "T g I V\n"            that record, encoded (nothing when there is none)
 *   "T r N\n"              record N, encoded (nothing when there is none)
 * Records are numbered from 0.  A field is named by the table's definition or by its number.
 * 'c' is both create and by-index: two words of which the second is a decimal number make it
 * by-index, anything else a definition.  A record's bytes may hold line feeds, so the end of
 * an add or update is found by walking the fields by their lengths, not at the first line feed.
 * A request is at most 512 bytes; a longer or unknown one is answered '1'.
 * SIGTERM or SIGINT: the socket is removed and it exits 0.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "base/devpath.h"

constexpr size_t MDBD_REQUEST_MAX = 512;
constexpr int    MDBD_READ_WAIT_S = 2;      /* a client that stops mid-request is dropped */

typedef std::vector<std::string> mdbd_record;

struct mdbd_table {
    std::vector<std::string> columns;    /* field names from the definition; may be empty */
    std::vector<mdbd_record> records;
};

static volatile sig_atomic_t stopping;
static std::map<std::string, mdbd_table> tables;

static void        on_signal(int sig);
static void        make_dirs(const std::string &path);
static int         listen_at(const std::string &path);
static int         serve(int lfd, const std::string &log_path, const std::optional<std::string> &canned);
static void        serve_one(int fd, const std::string &log_path, const std::optional<std::string> &canned);
static int         request_complete(const std::string &req);
static std::string answer(const std::string &req);
static std::string hex(const std::string &bytes);
static std::string escaped(const std::string &bytes);
static bool        parse_record(const std::string &req, size_t at, mdbd_record *out);
static std::string encode(const mdbd_record &rec);
static bool        parse_int(const std::string &text, long *out);
static long        column_of(const mdbd_table &t, const std::string &name);
static std::string find_first(const mdbd_table *t, const std::string &field, const std::string &key);

static void on_signal(int sig)
{
    (void)sig;
    stopping = 1;
}

static void make_dirs(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

/* Bound and listening under a temporary name, then renamed into place: a client that finds the
 * path can connect at once. */
static int listen_at(const std::string &path)
{
    std::string tmp = path + ".new";
    struct sockaddr_un sa{};
    if (tmp.size() >= sizeof sa.sun_path) {
        fprintf(stderr, "mdbd: socket path too long: %s\n", tmp.c_str());
        return -1;
    }
    make_dirs(path);
    unlink(tmp.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        fprintf(stderr, "mdbd: socket: %s\n", strerror(errno));
        return -1;
    }
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, tmp.c_str(), tmp.size() + 1);
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) < 0 || listen(fd, 16) < 0
        || rename(tmp.c_str(), path.c_str()) < 0) {
        fprintf(stderr, "mdbd: %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        unlink(tmp.c_str());
        return -1;
    }
    return fd;
}

static std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : bytes) {
        out += digits[ch >> 4];
        out += digits[ch & 15];
    }
    return out;
}

static std::string escaped(const std::string &bytes)
{
    std::string out;
    for (unsigned char ch : bytes) {
        char buf[5];
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\\') {
            out += "\\\\";
        } else if (ch >= 0x20 && ch < 0x7F) {
            out += (char)ch;
        } else {
            snprintf(buf, sizeof buf, "\\x%02x", ch);
            out += buf;
        }
    }
    return out;
}

/* ---- requests ------------------------------------------------------------------------------ */

/* Where the record of an add or update starts: after "T a " or "T u N ".  npos when the text so
 * far is no such request (or not enough of it has come). */
static size_t record_start(const std::string &req)
{
    size_t sp = req.find(' ');
    if (sp == std::string::npos || sp + 2 >= req.size() || req[sp + 2] != ' ')
        return std::string::npos;
    if (req[sp + 1] == 'a')
        return sp + 3;
    if (req[sp + 1] != 'u')
        return std::string::npos;
    size_t sp2 = req.find(' ', sp + 3);
    return sp2 == std::string::npos ? std::string::npos : sp2 + 1;
}

/* 1 when req holds one whole request, 0 when more must come. */
static int request_complete(const std::string &req)
{
    size_t at = record_start(req);
    if (at == std::string::npos)
        return req.find('\n') != std::string::npos;
    /* a line feed ends the record only where a field would start and nothing follows it */
    while (at < req.size()) {
        if (req[at] == '\n' && at + 1 == req.size())
            return 1;
        if (req.size() - at < 2)
            return 0;
        size_t n = (unsigned char)req[at] | ((unsigned char)req[at + 1] << 8);
        at += 2 + n;
    }
    return 0;
}

static bool parse_record(const std::string &req, size_t at, mdbd_record *out)
{
    out->clear();
    while (at + 1 < req.size()) {                   /* the last byte is the line feed */
        size_t n = (unsigned char)req[at] | ((unsigned char)req[at + 1] << 8);
        if (at + 2 + n > req.size() - 1)
            return false;
        out->push_back(req.substr(at + 2, n));
        at += 2 + n;
    }
    return at + 1 == req.size();
}

static std::string encode(const mdbd_record &rec)
{
    std::string out;
    for (const std::string &f : rec) {
        out += (char)(f.size() & 0xFF);
        out += (char)(f.size() >> 8);
        out += f;
    }
    return out;
}

static bool parse_int(const std::string &text, long *out)
{
    if (text.empty())
        return false;
    char *end;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (*end || errno)
        return false;
    *out = v;
    return true;
}

static long column_of(const mdbd_table &t, const std::string &name)
{
    for (size_t i = 0; i < t.columns.size(); i++)
        if (t.columns[i] == name)
            return (long)i;
    long v;
    return parse_int(name, &v) && v >= 0 ? v : -1;
}

static std::string find_first(const mdbd_table *t, const std::string &field, const std::string &key)
{
    long col = t ? column_of(*t, field) : -1;
    for (size_t i = 0; col >= 0 && i < t->records.size(); i++) {
        const mdbd_record &r = t->records[i];
        if ((size_t)col < r.size() && r[col] == key)
            return std::to_string(i);
    }
    return "-1";
}

static std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            i++;
        size_t j = text.find(' ', i);
        if (j == std::string::npos)
            j = text.size();
        if (j > i)
            out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

/* The record numbered by text in t, or NULL. */
static mdbd_record *record_at(mdbd_table *t, const std::string &text)
{
    long n;
    if (!t || !parse_int(text, &n) || n < 0 || (size_t)n >= t->records.size())
        return nullptr;
    return &t->records[n];
}

static std::string answer_line(const std::string &name, char op, const std::string &rest)
{
    auto it = tables.find(name);
    mdbd_table *t = it == tables.end() ? nullptr : &it->second;
    std::vector<std::string> w = words(rest);
    long v;
    switch (op) {
    case 'd': {
        mdbd_record *r = w.size() == 1 ? record_at(t, w[0]) : nullptr;
        if (!r)
            return "1";
        t->records.erase(t->records.begin() + (r - t->records.data()));
        return "0";
    }
    case 's': {
        size_t sp = rest.find(' ');
        if (sp == std::string::npos)
            return "-1";
        return find_first(t, rest.substr(0, sp), rest.substr(sp + 1));
    }
    case 'n':
        return std::to_string(t ? t->records.size() : 0);
    case 'c':
        if (w.size() == 2 && parse_int(w[1], &v))
            return find_first(t, w[0], w[1]);
        tables[name].columns.clear();
        for (size_t i = 0; i <= rest.size();) {
            size_t j = rest.find(',', i);
            if (j == std::string::npos)
                j = rest.size();
            std::vector<std::string> col = words(rest.substr(i, j - i));
            tables[name].columns.push_back(col.empty() ? "" : col[0]);
            i = j + 1;
        }
        return "0";
    case 'g': {
        if (w.size() != 2)
            return "";
        mdbd_record *r = record_at(t, find_first(t, w[0], w[1]));
        return r ? encode(*r) : "";
    }
    case 'r': {
        mdbd_record *r = w.size() == 1 ? record_at(t, w[0]) : nullptr;
        return r ? encode(*r) : "";
    }
    default:
        return "1";
    }
}

static std::string answer(const std::string &req)
{
    size_t sp = req.find(' ');
    if (sp == std::string::npos || sp == 0 || sp + 2 >= req.size() || req.size() > MDBD_REQUEST_MAX)
        return "1";
    std::string name = req.substr(0, sp);
    char op = req[sp + 1];
    if (op == 'a' || op == 'u') {
        size_t at = record_start(req);
        mdbd_record rec;
        if (at == std::string::npos || !parse_record(req, at, &rec))
            return "1";
        if (op == 'a') {
            tables[name].records.push_back(rec);
            return "0";
        }
        auto it = tables.find(name);
        mdbd_record *r = it == tables.end() ? nullptr
                         : record_at(&it->second, req.substr(sp + 3, at - 1 - (sp + 3)));
        if (!r)
            return "1";
        *r = rec;
        return "0";
    }
    if (req[sp + 2] != ' ' && req[sp + 2] != '\n')
        return "1";
    std::string rest = req.substr(sp + 2, req.size() - 1 - (sp + 2));   /* without the line feed */
    if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    return answer_line(name, op, rest);
}

/* ---- the socket ---------------------------------------------------------------------------- */

static void serve_one(int fd, const std::string &log_path, const std::optional<std::string> &canned)
{
    struct timeval tv = { MDBD_READ_WAIT_S, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req;
    char buf[MDBD_REQUEST_MAX + 1];
    bool whole = false;
    while (req.size() <= MDBD_REQUEST_MAX) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        req.append(buf, (size_t)n);
        if ((whole = request_complete(req)))
            break;
    }
    FILE *f = fopen(log_path.c_str(), "a");
    if (f) {
        fprintf(f, "%s\n", hex(req).c_str());
        fclose(f);
    }
    std::string reply = canned ? *canned : whole ? answer(req) : req.size() > MDBD_REQUEST_MAX ? "1" : "";
    printf("request \"%s\" reply \"%s\"\n", escaped(req).c_str(), escaped(reply).c_str());
    fflush(stdout);
    if (!reply.empty() && send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
        fprintf(stderr, "mdbd: send: %s\n", strerror(errno));
}

/* Serves until a stop signal; the signal is blocked but while waiting, so it cannot slip in
 * between the check and the wait. */
static int serve(int lfd, const std::string &log_path, const std::optional<std::string> &canned)
{
    sigset_t block, waiting;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    while (!stopping) {
        pollfd p{ lfd, POLLIN, 0 };
        int r = ppoll(&p, 1, nullptr, &waiting);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            fprintf(stderr, "mdbd: poll: %s\n", strerror(errno));
            return -1;
        }
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;                               /* EAGAIN, or a client already gone */
        serve_one(fd, log_path, canned);
        close(fd);
    }
    return 0;
}

static bool unhex(const char *text, std::string *out)
{
    size_t len = strlen(text);
    if (len % 2)
        return false;
    for (size_t i = 0; i < len; i += 2) {
        char pair[3] = { text[i], text[i + 1], 0 };
        char *end;
        long v = strtol(pair, &end, 16);
        if (*end)
            return false;
        *out += (char)v;
    }
    return true;
}

int main(int argc, char **argv)
{
    const char *sock = "/tmp/mdb.str";
    const char *log = nullptr;
    std::optional<std::string> canned;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            sock = argv[++i];
        } else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            log = argv[++i];
        } else if (strcmp(argv[i], "--reply") == 0 && i + 1 < argc) {
            canned.emplace();
            if (!unhex(argv[++i], &*canned)) {
                fprintf(stderr, "mdbd: --reply takes hexadecimal digits in pairs\n");
                return 2;
            }
        } else {
            fprintf(stderr, "usage: mdbd [--socket <device path>] [--log <device path>] [--reply <hex>]\n");
            return 2;
        }
    }
    if (!devpath_root()[0]) {
        fprintf(stderr, "mdbd: DEVICE_ROOT is not set; on the device the daemon is real\n");
        return 2;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string path = devpath(sock);
    std::string log_path = log ? devpath(log) : path + ".log";
    make_dirs(log_path);
    int lfd = listen_at(path);
    if (lfd < 0)
        return 1;
    printf("mdbd: serving %s, logging requests to %s%s\n", path.c_str(), log_path.c_str(),
           canned ? " (canned reply)" : "");
    fflush(stdout);
    int rc = serve(lfd, log_path, canned);
    close(lfd);
    unlink(path.c_str());
    return rc < 0 ? 1 : 0;
}

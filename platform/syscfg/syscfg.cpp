/*
 * syscfg - the configuration store: one text file of "KEY=value" lines, a view per process.
 *
 * The file is only ever replaced whole: a save writes SYSCFG_FILE.tmp, syncs it, renames it
 * over SYSCFG_FILE and syncs the directory, so a reader (or a writer killed half-way) sees the
 * old or the new file, never a mix.  Saves hold an exclusive flock on SYSCFG_FILE.lock and
 * re-read the file under it, applying only the keys this process changed: two programs saving
 * at once keep each other's keys.  The lock dies with its process, so a killed writer never
 * blocks the others.
 *
 * A damaged file (binary garbage, a line that is no setting, a NUL byte, more than 1 MiB, no key
 * at all, or a file cut short) is never taken for the store: every save writes what it saved a
 * second time, the same way, as SYSCFG_FILE.last, and a read falls back to that copy, then to
 * the factory values.  A damaged file therefore loses nothing that a save wrote.  A file that
 * cannot be read at all (an I/O error) is different: it may well be good, so saves are refused
 * until it reads again, and nothing is written over it.
 *
 * A file cut short is told by its end.  Every save ends the file with a line feed and a closing
 * comment that counts its settings ("# 17 settings"), and begins it with a header that says so.
 * A file without its closing line feed is damaged; so is one whose count disagrees with the
 * settings read, and one that begins with that header and has lost its count.  A file without
 * the header and without a count (written by hand, or by an earlier version) is taken as it
 * stands.
 *
 * Temporary files are made with O_EXCL | O_NOFOLLOW under the save lock, after removing what a
 * killed writer (or anyone else) left at that name: the store holds account passwords, and a
 * planted link must never carry them into another file.
 *
 * Lifetime of returned texts: a key's text is freed when this process writes the key.  A change
 * from another program (seen on the next read after its save) keeps the old text as the key's
 * `previous`, so a caller holding two values read one after the other never holds freed text
 * unless the same key changed twice in between.
 *
 * Sections: the view and its entries; reading and writing the file; the operations.
 */
#include "syscfg/syscfg.h"

#include "base/devpath.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <map>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr size_t SYSCFG_FILE_MAX = 1 << 20;   /* a store file above 1 MiB is not ours */

/* The first line of every file a save writes: the file then ends with its count line. */
static const char SYSCFG_HEADER[] =
    "# Configuration store: one KEY=value per line, closed by their count.\n";

typedef std::map<std::string, std::string> syscfg_values;

struct syscfg_file_id {
    bool            exists;
    dev_t           dev;
    ino_t           ino;
    off_t           size;
    struct timespec mtime;
};

struct syscfg_entry {
    std::unique_ptr<std::string> value;      /* NULL: not set */
    std::unique_ptr<std::string> previous;   /* text before the last outside change */
    bool                         dirty;      /* set here and not saved yet */
};

struct syscfg_view {
    std::string                         path;            /* host path of the file read */
    bool                                loaded;
    bool                                reset_pending;   /* next save starts from the factory */
    syscfg_file_id                      disk;            /* the file as last read */
    std::map<std::string, syscfg_entry> keys;
};

static syscfg_view view;

static void syscfg_log_sys(const char *call, const std::string &path);
static int  syscfg_file_stat(const std::string &path, syscfg_file_id *id);
static bool syscfg_file_same(const syscfg_file_id *a, const syscfg_file_id *b);
static int  syscfg_read_text(const std::string &path, std::string *text, syscfg_file_id *id);
static int  syscfg_parse_line(const std::string &line, std::string *key, std::string *value);
static const char *syscfg_damage(const std::string &text, size_t *line_no);
static int  syscfg_count_line(const std::string &line, size_t *count);
static void syscfg_factory_values(syscfg_values *out);
static void syscfg_fallback(const std::string &path, syscfg_values *out);
static int  syscfg_read_values(const std::string &path, syscfg_values *out, syscfg_file_id *id);
static std::string syscfg_format(const syscfg_values &values);
static int  syscfg_write_file(const std::string &path, const std::string &text);
static std::string syscfg_last_path(const std::string &path);
static void syscfg_entry_change(syscfg_entry *e, const std::string *value);
static void syscfg_view_take(const syscfg_values &values, bool keep_dirty);
static int  syscfg_refresh(void);
static int  syscfg_lock(const std::string &path);
static const char *syscfg_computed(const char *key);
static int  syscfg_eth0_ip(std::string *out);

/* ---- the view and its entries ---- */

static void syscfg_log_sys(const char *call, const std::string &path)
{
    int err = errno;
    fprintf(stderr, "syscfg: %s %s: %s\n", call, path.c_str(), strerror(err));
    errno = err;
}

/* A change that did not come from this process's setsyscfg: the old text is kept one change
 * longer, since the caller that read it has had no reason to expect it to go. */
static void syscfg_entry_change(syscfg_entry *e, const std::string *value)
{
    if (!value && !e->value)
        return;
    if (value && e->value && *value == *e->value)
        return;
    e->previous = std::move(e->value);
    e->value = value ? std::make_unique<std::string>(*value) : nullptr;
}

/* Makes the view show `values`; with keep_dirty, keys set here and not saved keep their text. */
static void syscfg_view_take(const syscfg_values &values, bool keep_dirty)
{
    for (auto &[key, e] : view.keys) {
        if (key[0] == '@' || (keep_dirty && e.dirty))
            continue;
        auto it = values.find(key);
        syscfg_entry_change(&e, it == values.end() ? nullptr : &it->second);
    }
    for (const auto &[key, value] : values) {
        auto [it, added] = view.keys.try_emplace(key);
        if (added)
            it->second.value = std::make_unique<std::string>(value);
    }
}

/* Brings the view up to date with the file: loads it on first use (or when DEVICE_ROOT moved
 * the file elsewhere), else re-reads it only when another save replaced it. */
static int syscfg_refresh(void)
{
    std::string path = devpath(SYSCFG_FILE);
    if (!view.loaded || path != view.path) {
        view.keys.clear();
        view.path = path;
        view.reset_pending = false;
        view.loaded = false;
    } else {
        syscfg_file_id now;
        if (syscfg_file_stat(path, &now) < 0 || syscfg_file_same(&now, &view.disk))
            return 0;
    }
    syscfg_values values;
    syscfg_file_id id;
    if (syscfg_read_values(path, &values, &id) < 0) {
        if (view.loaded)
            return -1;                     /* logged; the view stays as it was */
        /* Nothing read yet: the program still needs settings.  It runs on the last good copy
         * (or the factory values); saves stay refused while the file cannot be read. */
        syscfg_fallback(path, &values);
        syscfg_file_stat(path, &id);
        view.disk = id;
        view.loaded = true;
        syscfg_view_take(values, true);
        return -1;
    }
    view.disk = id;
    view.loaded = true;
    if (!view.reset_pending)
        syscfg_view_take(values, true);
    return 0;
}

/* ---- reading and writing the file ---- */

static int syscfg_file_stat(const std::string &path, syscfg_file_id *id)
{
    struct stat st;
    *id = syscfg_file_id{};
    if (stat(path.c_str(), &st) < 0) {
        if (errno == ENOENT)
            return 0;                      /* no file yet: the factory values */
        syscfg_log_sys("stat", path);
        return -1;
    }
    id->exists = true;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->size = st.st_size;
    id->mtime = st.st_mtim;
    return 0;
}

static bool syscfg_file_same(const syscfg_file_id *a, const syscfg_file_id *b)
{
    if (!a->exists || !b->exists)
        return a->exists == b->exists;
    return a->dev == b->dev && a->ino == b->ino && a->size == b->size &&
           a->mtime.tv_sec == b->mtime.tv_sec && a->mtime.tv_nsec == b->mtime.tv_nsec;
}

static void syscfg_collect(const char *key, const char *value, void *arg)
{
    (*static_cast<syscfg_values *>(arg))[key] = value;
}

/* The raw text of a store file.  0 read (id filled), 1 no such file, 2 larger than
 * SYSCFG_FILE_MAX (damaged, not read), -1 it cannot be read (logged).  The identity is taken
 * from the descriptor read, so a save that lands between a stat and the read is noticed later. */
static int syscfg_read_text(const std::string &path, std::string *text, syscfg_file_id *id)
{
    *id = syscfg_file_id{};
    text->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 1;
        syscfg_log_sys("open", path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) < 0) {
        syscfg_log_sys("fstat", path);
        close(fd);
        return -1;
    }
    id->exists = true;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->size = st.st_size;
    id->mtime = st.st_mtim;
    if (st.st_size > (off_t)SYSCFG_FILE_MAX) {
        close(fd);
        return 2;
    }
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            syscfg_log_sys("read", path);
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        text->append(buf, (size_t)n);
        if (text->size() > SYSCFG_FILE_MAX) {
            close(fd);
            return 2;                      /* grew under us past what a store can be */
        }
    }
    close(fd);
    return 0;
}

/* The closing line of a save, "# <count> settings": 1 with *count filled, else 0. */
static int syscfg_count_line(const std::string &line, size_t *count)
{
    static const std::string head = "# ", tail = " settings";
    if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0
        || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    std::string digits = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    *count = std::stoul(digits);
    return 1;
}

/* Why text is not a store file we could have written, or NULL when it is one; *line_no is the
 * first bad line (0 when the fault is the file as a whole).  Every line a save writes parses, a
 * save always writes keys and ends with the line feed of its count line, so any of these means
 * the file was damaged. */
static const char *syscfg_damage(const std::string &text, size_t *line_no)
{
    *line_no = 0;
    if (text.find('\0') != std::string::npos)
        return "holds NUL bytes";
    size_t pos = 0, no = 0, pairs = 0;
    std::string key, value, last;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        no++;
        std::string line = text.substr(pos, end - pos);
        int rc = syscfg_parse_line(line, &key, &value);
        if (rc < 0) {
            *line_no = no;
            return "holds a line that is no setting";
        }
        pairs += (size_t)rc;
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            last = std::move(line);         /* blank lines after the count change nothing */
        pos = end + 1;
    }
    if (!pairs)
        return "holds no setting";
    if (text.back() != '\n')
        return "is cut short: no line feed at its end";
    if (!last.empty() && last.back() == '\r')
        last.pop_back();
    size_t count;
    if (syscfg_count_line(last, &count)) {
        if (count != pairs)
            return "is cut short: its count of settings disagrees";
    } else if (text.compare(0, sizeof SYSCFG_HEADER - 1, SYSCFG_HEADER) == 0) {
        return "is cut short: its count of settings is gone";
    }
    return nullptr;
}

static void syscfg_factory_values(syscfg_values *out)
{
    const char *factory = syscfg_factory_text();
    out->clear();
    syscfg_parse_text(factory, strlen(factory), syscfg_collect, out);
}

static std::string syscfg_last_path(const std::string &path)
{
    return path + ".last";
}

/* What to run on when the store file itself is of no use: the last good copy, else the
 * factory values.  Says which, once, on standard error. */
static void syscfg_fallback(const std::string &path, syscfg_values *out)
{
    std::string last = syscfg_last_path(path), text;
    syscfg_file_id id;
    size_t line_no;
    if (syscfg_read_text(last, &text, &id) == 0 && !syscfg_damage(text, &line_no)) {
        out->clear();
        syscfg_parse_text(text.data(), text.size(), syscfg_collect, out);
        fprintf(stderr, "syscfg: %s: using the last good copy %s\n", path.c_str(), last.c_str());
        return;
    }
    syscfg_factory_values(out);
    fprintf(stderr, "syscfg: %s: no good copy left, using the factory values\n", path.c_str());
}

/* The saved values: the file's, the factory values when there is no file, or the fallback when
 * the file is damaged.  -1 only when the file exists and cannot be read (logged). */
static int syscfg_read_values(const std::string &path, syscfg_values *out, syscfg_file_id *id)
{
    std::string text;
    out->clear();
    int rc = syscfg_read_text(path, &text, id);
    if (rc < 0)
        return -1;
    if (rc == 1) {
        syscfg_factory_values(out);
        return 0;
    }
    size_t line_no = 0;
    const char *why = rc == 2 ? "is larger than 1 MiB" : syscfg_damage(text, &line_no);
    if (why) {
        if (line_no)
            fprintf(stderr, "syscfg: %s: damaged: %s (line %zu)\n", path.c_str(), why, line_no);
        else
            fprintf(stderr, "syscfg: %s: damaged: %s\n", path.c_str(), why);
        syscfg_fallback(path, out);
        return 0;
    }
    syscfg_parse_text(text.data(), text.size(), syscfg_collect, out);
    return 0;
}

static void syscfg_escape(std::string *out, const std::string &value)
{
    for (char c : value) {
        switch (c) {
        case '\\': *out += "\\\\"; break;
        case '\n': *out += "\\n";  break;
        case '\r': *out += "\\r";  break;
        default:   *out += c;      break;
        }
    }
}

static std::string syscfg_format(const syscfg_values &values)
{
    std::string text = SYSCFG_HEADER;
    for (const auto &[key, value] : values) {
        text += key;
        text += '=';
        syscfg_escape(&text, value);
        text += '\n';
    }
    text += "# " + std::to_string(values.size()) + " settings\n";
    return text;
}

static int syscfg_write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

static std::string syscfg_dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/* Replaces the file whole; called with the save lock held.  Mode 0600: the store holds account
 * passwords.  Whatever sits at the temporary name is a dead writer's leftover or planted, and
 * goes first; O_EXCL | O_NOFOLLOW then refuses anything that appears there meanwhile. */
static int syscfg_write_file(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    if (unlink(tmp.c_str()) < 0 && errno != ENOENT) {
        syscfg_log_sys("unlink", tmp);
        return -1;
    }
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        syscfg_log_sys("open", tmp);
        return -1;
    }
    if (syscfg_write_all(fd, text) < 0 || fsync(fd) < 0) {
        syscfg_log_sys("write", tmp);
        close(fd);
        unlink(tmp.c_str());
        return -1;
    }
    close(fd);
    if (rename(tmp.c_str(), path.c_str()) < 0) {
        syscfg_log_sys("rename", tmp);
        unlink(tmp.c_str());
        return -1;
    }
    /* The rename is durable only once the directory is on disk too. */
    std::string dir = syscfg_dir_of(path);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

/* Releases the save lock when syscfg_save leaves: an exception that skipped the close would
 * keep every other program's save waiting for as long as this process lives. */
struct syscfg_lock_hold {
    int fd;
    ~syscfg_lock_hold() { close(fd); }
};

/* The save lock, held until the descriptor is closed.  The descriptor, or -1. */
static int syscfg_lock(const std::string &path)
{
    std::string dir = syscfg_dir_of(path);
    if (mkdir(dir.c_str(), 0755) < 0 && errno != EEXIST) {
        syscfg_log_sys("mkdir", dir);
        return -1;
    }
    std::string lock = path + ".lock";
    /* Not through a link: a planted one would make us create files elsewhere. */
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        syscfg_log_sys("open", lock);
        return -1;
    }
    while (flock(fd, LOCK_EX) < 0) {
        if (errno == EINTR)
            continue;
        syscfg_log_sys("flock", lock);
        close(fd);
        return -1;
    }
    return fd;
}

/* One line of a store file, without its line feed: 1 a pair (key and value filled), 0 a blank or
 * comment line, -1 a line that is neither (no '=', a bad key, an over-long value, a NUL). */
static int syscfg_parse_line(const std::string &text, std::string *key, std::string *value)
{
    std::string line = text;
    if (!line.empty() && line.back() == '\r')         /* a file edited with CR LF line ends */
        line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#')
        return 0;
    size_t eq = line.find('=', start);
    if (eq == std::string::npos || line.find('\0') != std::string::npos)
        return -1;
    size_t key_end = line.find_last_not_of(" \t", eq - 1);
    if (key_end == std::string::npos || key_end < start)
        return -1;
    *key = line.substr(start, key_end + 1 - start);
    if (!syscfg_key_ok(key->c_str()))
        return -1;
    value->clear();
    for (size_t i = eq + 1; i < line.size(); i++) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            char n = line[i + 1];
            if (n == 'n' || n == 'r' || n == '\\') {
                *value += n == 'n' ? '\n' : n == 'r' ? '\r' : '\\';
                i++;
                continue;
            }
        }
        *value += c;                       /* a lone backslash stays, as typed by hand */
    }
    return value->size() < SYSCFG_VALUE_MAX ? 1 : -1;
}

void syscfg_parse_text(const char *text, size_t len,
                       void (*fn)(const char *key, const char *value, void *arg), void *arg)
{
    if (!text || !fn)
        return;
    size_t pos = 0;
    std::string key, value;
    while (pos < len) {
        const char *nl = static_cast<const char *>(memchr(text + pos, '\n', len - pos));
        size_t end = nl ? (size_t)(nl - text) : len;
        if (syscfg_parse_line(std::string(text + pos, end - pos), &key, &value) > 0)
            fn(key.c_str(), value.c_str(), arg);
        pos = end + 1;
    }
}

int syscfg_key_ok(const char *key)
{
    if (!key || key[0] == '\0' || key[0] == '@' || key[0] == '#')
        return 0;
    size_t n = 0;
    for (const char *p = key; *p; p++, n++) {
        unsigned char c = (unsigned char)*p;
        if (c <= ' ' || c >= 0x7f || c == '=' || n + 1 >= SYSCFG_KEY_MAX)
            return 0;
    }
    return 1;
}

/* ---- computed keys ---- */

static int syscfg_eth0_ip(std::string *out)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0) {
        syscfg_log_sys("getifaddrs", "");
        return -1;
    }
    const struct sockaddr_in *first = nullptr, *eth0 = nullptr;
    for (struct ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto *sin = reinterpret_cast<const struct sockaddr_in *>(i->ifa_addr);
        if (!first)
            first = sin;
        if (!eth0 && strcmp(i->ifa_name, "eth0") == 0)
            eth0 = sin;
    }
    const struct sockaddr_in *use = eth0 ? eth0 : first;
    char text[INET_ADDRSTRLEN] = "";
    if (use)
        inet_ntop(AF_INET, &use->sin_addr, text, sizeof text);
    freeifaddrs(list);
    if (!use)
        return -1;
    *out = text;
    return 0;
}

/* Computed values live in the view too, so their texts follow the same lifetime rule. */
static const char *syscfg_computed(const char *key)
{
    std::string value;
    int rc = -1;
    if (strcmp(key, "@eth0_ip") == 0)
        rc = syscfg_eth0_ip(&value);
    auto it = view.keys.find(key);
    if (rc < 0 && it == view.keys.end())
        return nullptr;
    syscfg_entry &e = it != view.keys.end() ? it->second : view.keys[key];
    syscfg_entry_change(&e, rc == 0 ? &value : nullptr);
    return e.value ? e.value->c_str() : nullptr;
}

/* ---- the operations ---- */

const char *getsyscfg(const char *key)
try {
    if (!key)
        return nullptr;
    syscfg_refresh();                      /* a failed read keeps the values we have */
    if (key[0] == '@')
        return syscfg_computed(key);
    auto it = view.keys.find(key);
    if (it == view.keys.end() || !it->second.value)
        return nullptr;
    return it->second.value->c_str();
} catch (const std::exception &) {   /* out of memory: a failure, not an unwind */
    return nullptr;
}

int setsyscfg(const char *key, const char *value)
try {
    if (!syscfg_key_ok(key) || !value || strlen(value) >= SYSCFG_VALUE_MAX)
        return -1;
    syscfg_refresh();
    syscfg_entry &e = view.keys[key];
    e.dirty = true;
    if (e.value && *e.value == value)
        return 0;                          /* same text: the caller's pointer stays good */
    /* Copy before freeing: value may be the very text getsyscfg returned for this key. */
    auto copy = std::make_unique<std::string>(value);
    e.value = std::move(copy);
    e.previous.reset();
    return 0;
} catch (const std::exception &) {   /* out of memory: a failure, not an unwind */
    return -1;
}

int syscfg_save(void)
try {
    if (syscfg_refresh() < 0 && !view.loaded)
        return -1;
    int lock = syscfg_lock(view.path);
    if (lock < 0)
        return -1;
    /* Merged into what is on disk now.  A file that cannot be read is never saved over: it may
     * hold more than this view knows. */
    syscfg_lock_hold hold{ lock };   /* closed on every way out, running out of memory too */
    syscfg_values values;
    syscfg_file_id id;
    if (syscfg_read_values(view.path, &values, &id) < 0)
        return -1;
    if (view.reset_pending)
        syscfg_factory_values(&values);
    for (const auto &[key, e] : view.keys)
        if (e.dirty && e.value)
            values[key] = *e.value;
    std::string text = syscfg_format(values);
    if (syscfg_write_file(view.path, text) < 0)
        return -1;
    /* What was saved becomes the last good copy too.  Failing to keep it costs the safety net
     * (the copy stays one save older), not the save. */
    if (syscfg_write_file(syscfg_last_path(view.path), text) < 0)
        fprintf(stderr, "syscfg: %s: last good copy not kept\n", view.path.c_str());
    syscfg_file_stat(view.path, &view.disk);
    for (auto &[key, e] : view.keys)
        e.dirty = false;
    view.reset_pending = false;
    syscfg_view_take(values, false);
    return 0;
} catch (const std::exception &) {   /* out of memory: a failure, not an unwind */
    return -1;
}

int syscfg_apply(void)
{
    return 0;
}

int syscfg_reload(void)
try {
    std::string path = devpath(SYSCFG_FILE);
    if (path != view.path) {
        view.keys.clear();
        view.path = path;
    }
    syscfg_values values;
    syscfg_file_id id;
    if (syscfg_read_values(path, &values, &id) < 0)
        return -1;
    for (auto &[key, e] : view.keys)
        e.dirty = false;
    view.reset_pending = false;
    view.disk = id;
    view.loaded = true;
    syscfg_view_take(values, false);
    return 0;
} catch (const std::exception &) {   /* out of memory: a failure, not an unwind */
    return -1;
}

int syscfg_reset(void)
try {
    syscfg_refresh();
    syscfg_values values;
    syscfg_factory_values(&values);
    for (auto &[key, e] : view.keys)
        e.dirty = false;
    view.reset_pending = true;
    view.loaded = true;
    syscfg_view_take(values, false);
    return 0;
} catch (const std::exception &) {   /* out of memory: a failure, not an unwind */
    return -1;
}

void syscfg_foreach(void (*fn)(const char *key, const char *value, void *arg), void *arg)
try {
    if (!fn)
        return;
    syscfg_refresh();
    for (const auto &[key, e] : view.keys)
        if (key[0] != '@' && e.value)
            fn(key.c_str(), e.value->c_str(), arg);
} catch (const std::exception &) {   /* out of memory: a failure, not an unwind */
    return;
}

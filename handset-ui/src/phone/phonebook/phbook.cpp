#include "phone/phonebook/phbook.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/devpath.h"
#include "evloop/evloop.h"

/* ---- contents ----
 * opening, reading and writing records; walking the list in use; the operations; the matches.
 */
static int  open_book(const char *path, int flags);
static int  read_record(int fd, void *buf, int n);
static int  write_record(int fd, const void *buf, int n);
static bool entry_no_ok(unsigned n);
static bool texts_fit(const char *number, const char *name, const char *extra1,
                      const char *extra2, const char *note);
static void put_text(char *field, size_t width, const char *text);
static int  fail_arg(void);

/* ---- records ------------------------------------------------------------------------------- */

static int open_book(const char *path, int flags)
{
    if (!path) {
        errno = EINVAL;
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    int fd = open(devpath(path).c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        EVLOG(1, "SYS ERROR: %m");
    return fd;
}

/* A short read (a file cut short, or a record past its end) leaves zeros, which read as the
 * end of a list or a free record. */
static int read_record(int fd, void *buf, int n)
{
    memset(buf, 0, PHBOOK_RECORD);
    ssize_t got;
    do
        got = pread(fd, buf, PHBOOK_RECORD, (off_t)n * (off_t)PHBOOK_RECORD);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

/* A short write is a failure: half a record would break the chains it carries. */
static int write_record(int fd, const void *buf, int n)
{
    ssize_t put;
    do
        put = pwrite(fd, buf, PHBOOK_RECORD, (off_t)n * (off_t)PHBOOK_RECORD);
    while (put < 0 && errno == EINTR);
    if (put != (ssize_t)PHBOOK_RECORD) {
        if (put >= 0)
            errno = ENOSPC;
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    return 0;
}

/* Record 0 is the header: a chain or a caller naming it must never have it edited or freed as
 * an entry, which would overwrite the magic and the list heads. */
static bool entry_no_ok(unsigned n)
{
    return n >= 1 && n <= (unsigned)PHBOOK_MAX_ENTRIES;
}

static bool texts_fit(const char *number, const char *name, const char *extra1,
                      const char *extra2, const char *note)
{
    const char *texts[] = { number, name, extra1, extra2 };
    for (const char *t : texts)
        if (t && strlen(t) > PHBOOK_TEXT)
            return false;
    return !note || strlen(note) <= PHBOOK_NOTE;
}

/* A text of exactly the field's width fills it without a NUL. */
static void put_text(char *field, size_t width, const char *text)
{
    memset(field, 0, width);
    memcpy(field, text, strnlen(text, width));
}

static int fail_arg(void)
{
    errno = EINVAL;
    EVLOG(1, "SYS ERROR: %m");
    return -1;
}

std::string phbook_text(const char *field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

/* ---- walking the list in use --------------------------------------------------------------- */

/* Calls visit(entry, record number) for each entry in use from the first, until it returns
 * true (0, the entry left in e) or the list ends (-1).  Another writer of the file may leave a
 * chain that runs in a circle or through the header, so a record number outside 1..200 ends
 * the walk with -1, and so does a chain still going after as many steps as there can be
 * entries. */
template <typename Visit>
static int walk_used(int fd, const phbook_header &h, phbook_entry &e, Visit visit)
{
    unsigned n = phbook_u16(h.first_used);
    for (int step = 0; step < PHBOOK_MAX_ENTRIES && n != 0; step++) {
        if (!entry_no_ok(n) || read_record(fd, &e, (int)n) < 0)
            return -1;
        if (visit(e, n))
            return 0;
        n = phbook_u16(e.next);
    }
    return -1;
}

/* ---- the operations ------------------------------------------------------------------------ */

int init_phonebook(const char *path, int entries)
{
    if (entries < 0 || entries > PHBOOK_MAX_ENTRIES)
        return fail_arg();
    int fd = open_book(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    phbook_header h;
    if (read_record(fd, &h, 0) < 0) {
        close(fd);
        return -1;
    }
    if (memcmp(h.magic, PHBOOK_MAGIC, sizeof h.magic) == 0 &&
        phbook_u16(h.first_used) <= (unsigned)PHBOOK_MAX_ENTRIES) {
        close(fd);
        return 0;
    }

    memset(&h, 0, sizeof h);
    memcpy(h.magic, PHBOOK_MAGIC, sizeof h.magic);
    phbook_put_u16(h.first_free, entries > 0 ? 1 : 0);
    int rc = write_record(fd, &h, 0);
    for (int i = 1; rc == 0 && i <= entries; i++) {
        phbook_entry e;
        memset(&e, 0, sizeof e);
        phbook_put_u16(e.no, (unsigned)i);
        phbook_put_u16(e.next, i < entries ? (unsigned)i + 1 : 0);
        rc = write_record(fd, &e, i);
    }
    /* One flush of this file once every record is written: as durable as a flush after each
     * record (a format cut short is damaged either way), without 201 waits on the disk. */
    if (rc == 0 && fsync(fd) < 0) {
        EVLOG(1, "SYS ERROR: %m");
        rc = -1;
    }
    close(fd);
    return rc;
}

int get_item(const char *path, void *buf, int n)
{
    if (!buf || n < 0 || n > PHBOOK_MAX_ENTRIES)
        return fail_arg();
    int fd = open_book(path, O_RDONLY);
    if (fd < 0)
        return -1;
    int rc = read_record(fd, buf, n);
    close(fd);
    return rc;
}

int add_item(const char *path, const char *number, const char *name, const char *extra1,
             const char *extra2, const char *note)
{
    if (!number || !texts_fit(number, name, extra1, extra2, note))
        return -1;
    int fd = open_book(path, O_RDWR);
    if (fd < 0)
        return -1;
    fprintf(stderr, "record_len:%d, bkhdr_len:%d\n", (int)PHBOOK_RECORD, (int)PHBOOK_RECORD);

    int rc = -1;
    phbook_header h;
    phbook_entry  e;
    unsigned      r = 0;
    if (read_record(fd, &h, 0) < 0)
        goto out;
    r = phbook_u16(h.first_free);
    fprintf(stderr, "first_no_use:%u, phone_len:%u\n", r, phbook_u16(h.count));
    fprintf(stderr, "first_used:%u \n", phbook_u16(h.first_used));
    if (!entry_no_ok(r) || read_record(fd, &e, (int)r) < 0)
        goto out;

    e.in_use = 1;
    phbook_put_u16(e.no, r);
    put_text(e.name, sizeof e.name, name && *name ? name : number);
    put_text(e.number, sizeof e.number, number);
    put_text(e.extra1, sizeof e.extra1, extra1 ? extra1 : "");
    put_text(e.extra2, sizeof e.extra2, extra2 ? extra2 : "");
    put_text(e.note, sizeof e.note, note ? note : "");

    memcpy(h.first_free, e.next, 2);
    memcpy(e.next, h.first_used, 2);
    phbook_put_u16(h.first_used, r);
    phbook_put_u16(h.count, phbook_u16(h.count) + 1);
    if (write_record(fd, &h, 0) == 0 && write_record(fd, &e, (int)r) == 0)
        rc = 0;
out:
    close(fd);
    return rc;
}

int edit_item(const char *path, int n, const char *number, const char *name, const char *extra1,
              const char *extra2, const char *note)
{
    if (!entry_no_ok((unsigned)n) || !texts_fit(number, name, extra1, extra2, note))
        return -1;
    int fd = open_book(path, O_RDWR);
    if (fd < 0)
        return -1;
    int          rc = -1;
    phbook_header h;
    phbook_entry  e;
    if (read_record(fd, &h, 0) == 0 && read_record(fd, &e, n) == 0 && e.in_use) {
        if (number)
            put_text(e.number, sizeof e.number, number);
        if (name)
            put_text(e.name, sizeof e.name, name);
        if (extra1)
            put_text(e.extra1, sizeof e.extra1, extra1);
        if (extra2)
            put_text(e.extra2, sizeof e.extra2, extra2);
        if (note)
            put_text(e.note, sizeof e.note, note);
        rc = write_record(fd, &e, n);
    }
    close(fd);
    return rc;
}

int delete_by_no(const char *path, int n)
{
    if (!entry_no_ok((unsigned)n))
        return fail_arg();
    int fd = open_book(path, O_RDWR);
    if (fd < 0)
        return -1;
    int           rc = -1;
    phbook_header h;
    phbook_entry  d, p;
    if (read_record(fd, &d, n) < 0 || read_record(fd, &h, 0) < 0 || !d.in_use)
        goto out;

    if (phbook_u16(h.first_used) == (unsigned)n) {
        memcpy(h.first_used, d.next, 2);
    } else {
        unsigned prev = 0;
        auto points_here = [&](const phbook_entry &e, unsigned at) {
            prev = at;
            return e.in_use && phbook_u16(e.next) == (unsigned)n;
        };
        /* Not in the list in use: freeing it would put it in both lists and lower the count
         * below the entries still listed, so nothing is written. */
        if (walk_used(fd, h, p, points_here) < 0)
            goto out;
        memcpy(p.next, d.next, 2);
        if (write_record(fd, &p, (int)prev) < 0)
            goto out;
    }

    d.in_use = 0;
    phbook_put_u16(d.no, (unsigned)n);
    memset(d.name, 0, sizeof d.name + sizeof d.number + sizeof d.extra1 + sizeof d.extra2 +
                          sizeof d.note);
    memcpy(d.next, h.first_free, 2);
    phbook_put_u16(h.first_free, (unsigned)n);
    if (unsigned count = phbook_u16(h.count); count > 0)
        phbook_put_u16(h.count, count - 1);
    if (write_record(fd, &h, 0) == 0 && write_record(fd, &d, n) == 0)
        rc = 0;
out:
    close(fd);
    return rc;
}

int enum_phonebook(const char *path, void *buf, phbook_match match, const void *key)
{
    if (!buf || !match)
        return -1;
    int fd = open_book(path, O_RDONLY);
    if (fd < 0)
        return -1;
    int           rc = -1;
    phbook_header h;
    phbook_entry  e;
    if (read_record(fd, &h, 0) == 0 && phbook_u16(h.first_used) != 0)
        rc = walk_used(fd, h, e, [&](const phbook_entry &x, unsigned) {
            return match(&x, key) == 0;
        });
    close(fd);
    if (rc == 0)
        memcpy(buf, &e, sizeof e);
    return rc;
}

int find_by_index(const char *path, void *buf, int position)
{
    if (!buf || position < 1 || position > PHBOOK_MAX_ENTRIES)
        return -1;
    int fd = open_book(path, O_RDONLY);
    if (fd < 0)
        return -1;
    int           rc = -1;
    int           at = 0;
    phbook_header h;
    phbook_entry  e;
    if (read_record(fd, &h, 0) == 0 && phbook_u16(h.first_used) != 0)
        rc = walk_used(fd, h, e, [&](const phbook_entry &, unsigned) { return ++at == position; });
    close(fd);
    if (rc == 0)
        memcpy(buf, &e, sizeof e);
    return rc;
}

int get_number_by_index(int position, char *out)
{
    phbook_entry e;
    unsigned     own = 0;
    errno = 0;                   /* a list too short sets none: logged as "no such entry" */
    if (out && find_by_index(PHBOOK_PATH, &e, position) == 0) {
        own = phbook_u16(e.no);
        if (entry_no_ok(own) && get_item(PHBOOK_PATH, &e, (int)own) == 0) {
            memcpy(out, e.number, strnlen(e.number, sizeof e.number));
            EVLOG(4, "phone number:%s index=%d", phbook_text(e.number, sizeof e.number).c_str(),
                  position);
            return 0;
        }
    }
    if (errno == 0)
        errno = ENOENT;
    EVLOG(1, "SYS ERROR: %m");
    return -1;
}

/* ---- the matches --------------------------------------------------------------------------- */

int find_by_name(const phbook_entry *entry, const void *key)
{
    if (!entry || !key)
        return -1;
    std::string name = phbook_text(entry->name, sizeof entry->name);
    const char *text = static_cast<const char *>(key);
    size_t      len = strlen(text);
    return name.size() >= len && name.compare(0, len, text) == 0 ? 0 : -1;
}

int find_by_number(const phbook_entry *entry, const void *key)
{
    if (!entry || !key)
        return -1;
    return phbook_text(entry->number, sizeof entry->number) == static_cast<const char *>(key)
               ? 0
               : -1;
}

int find_by_no(const phbook_entry *entry, const void *key)
{
    if (!entry || !key)
        return -1;
    return phbook_u16(entry->no) == *static_cast<const uint16_t *>(key) ? 0 : -1;
}

/*
 * mdbcli - requests to the record database daemon, one connection each.
 * Every request is formatted whole into a zeroed buffer of MDB_REQUEST_SIZE bytes and sent in
 * one send; one that would not fit is refused rather than cut, since a cut request has lost
 * its line feed and would leave the daemon waiting.  The connection is closed on every path
 * once it was made.  The connect, the send and the receiving of the reply each have the
 * WEB_MDB_TIMEOUT_MS setting's time: the server serves one request at a time, so a daemon that
 * takes a connection and never answers would otherwise hold every client.
 */
#include "mdb/mdbcli.h"

#include "base/devpath.h"
#include "base/ptime.h"
#include "syscfg/syscfg.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#define MDB_SYS_ERROR(func)   fprintf(stderr, "%s:%s:%d: SYSTEM ERROR: %m\n", "mdbcli", func, __LINE__)
#define MDB_FAILED(func)      fprintf(stderr, "%s:%s:%d: FUNCTION FAILED\n", "mdbcli", func, __LINE__)

static int format_request(char *buf, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static int open_request(const char *func, const char *req, int len, bool sys_error);
static int ack_request(const char *func, const char *req, int len, bool sys_error = false);
static int number_request(const char *func, const char *req, int len, int *number);
static int record_request(const char *func, const char *req, int len, char *buf, int *size);
static int record_with_header(char *req, int head_len, const char *record, int len);
static std::string printable(const char *text);
static bool word_ok(const char *func, const char *what, const char *text);
static int  wait_ready(int fd, short events, int64_t deadline);

/* ---------------------------------------------------------------------------------------------
 * The connection and the replies
 */

/* The setting in milliseconds; the default when it is unset or no positive number. */
int mdb_timeout_ms(void)
{
    const char *text = getsyscfg(MDB_TIMEOUT_SETTING);
    int ms;
    if (!text || mdb_parse_number(text, &ms) < 0 || ms <= 0)
        return MDB_TIMEOUT_DEFAULT_MS;
    return ms;
}

/* Waits until fd is ready for events or the deadline (ptime's milliseconds) has passed: 1
 * ready, 0 time-out, -1 failed. */
static int wait_ready(int fd, short events, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline - ptime_monotonic_ms();
        if (left <= 0)
            return 0;
        struct pollfd p = { fd, events, 0 };
        int n = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? 1 : n;
    }
}

/* The daemon's side of a stream socket may take a connection into its queue and then never
 * read or answer it, or keep the queue full so that a connect waits: a blocking socket
 * carries the time-out for the connect (Unix sockets wait as long as SO_SNDTIMEO allows) and
 * for the send, and every receive waits in poll up to its deadline. */
int mdb_connect(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        MDB_SYS_ERROR("mdb_connect");
        return -1;
    }
    fprintf(stderr, "sock: %d\n", fd);
    struct sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (strlen(path) > MDB_PATH_MAX) {
        errno = ENAMETOOLONG;
        MDB_SYS_ERROR("mdb_connect");
        close(fd);
        return -1;
    }
    memcpy(sa.sun_path, path, strlen(path) + 1);
    int ms = mdb_timeout_ms();
    struct timeval limit = { ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000 };
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    fprintf(stderr, "Connect to: sock: %d path:%s\n", fd, path);
    int rc;
    while ((rc = connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa)) < 0
           && errno == EINTR) {
    }
    if (rc < 0) {
        if (errno == EAGAIN)
            fprintf(stderr, "%s:%s:%d: no connection within %d ms\n", "mdbcli", "mdb_connect",
                    __LINE__, ms);
        else
            MDB_SYS_ERROR("mdb_connect");
        close(fd);
        return -1;
    }
    return fd;
}

int receive_ack(int fd)
{
    char ack;
    int64_t deadline = ptime_monotonic_ms() + mdb_timeout_ms();
    for (;;) {
        int ready = wait_ready(fd, POLLIN, deadline);
        if (ready == 0) {
            fprintf(stderr, "%s:%s:%d: no answer within %d ms\n", "mdbcli", "receive_ack",
                    __LINE__, mdb_timeout_ms());
            return -1;
        }
        ssize_t n = recv(fd, &ack, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            MDB_SYS_ERROR("receive_ack");
            return -1;
        }
        if (n == 0)
            return -1;                              /* closed without answering */
        break;
    }
    if (ack != '0') {
        MDB_FAILED("receive_ack");
        return -1;
    }
    return 0;
}

/* The whole reply within one time-out: a daemon sending a byte now and then cannot stretch it. */
int receive_data(int fd, char *buf, int *len)
{
    int got = 0;
    int64_t deadline = ptime_monotonic_ms() + mdb_timeout_ms();
    while (got < *len) {
        int ready = wait_ready(fd, POLLIN, deadline);
        if (ready == 0) {
            fprintf(stderr, "%s:%s:%d: no whole answer within %d ms\n", "mdbcli", "receive_data",
                    __LINE__, mdb_timeout_ms());
            *len = got;
            return -1;
        }
        ssize_t n = recv(fd, buf + got, static_cast<size_t>(*len - got), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            MDB_SYS_ERROR("receive_data");
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<int>(n);
    }
    *len = got;
    return 0;
}

/* A name that goes into a request line as one word: empty, or with a blank or a line break in
 * it, it would shift the words after it or end the line early. */
static bool word_ok(const char *func, const char *what, const char *text)
{
    bool may_be_empty = strcmp(what, "key") == 0;   /* an empty field is searched for */
    if (text && (text[0] || may_be_empty) && !strpbrk(text, " \t\r\n"))
        return true;
    fprintf(stderr, "%s:%s:%d: %s \"%s\" refused: empty or with a blank or line break\n",
            "mdbcli", func, __LINE__, what, text ? printable(text).c_str() : "");
    return false;
}

/* ---------------------------------------------------------------------------------------------
 * Requests
 */

/* The request in buf (MDB_REQUEST_SIZE bytes, zeroed): its length, or -1 when it would not fit. */
static int format_request(char *buf, const char *func, const char *fmt, ...)
{
    memset(buf, 0, MDB_REQUEST_SIZE);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, MDB_REQUEST_SIZE, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= MDB_REQUEST_SIZE) {
        fprintf(stderr, "%s:%s:%d: request longer than %d bytes\n", "mdbcli", func, __LINE__,
                MDB_REQUEST_SIZE - 1);
        return -1;
    }
    return n;
}

/* The request line of add and update: the header text of head_len bytes already in req, then
 * the record and a line feed.  The whole length, or -1 when it would not fit. */
static int record_with_header(char *req, int head_len, const char *record, int len)
{
    if (head_len < 0 || len < 0 || head_len + len + 1 > MDB_REQUEST_SIZE) {
        fprintf(stderr, "%s:%s:%d: request longer than %d bytes\n", "mdbcli",
                "record_with_header", __LINE__, MDB_REQUEST_SIZE);
        return -1;
    }
    memcpy(req + head_len, record, static_cast<size_t>(len));
    req[head_len + len] = '\n';
    return head_len + len + 1;
}

/* Connects and sends the request: the connection, or -1 (reported, and closed). */
static int open_request(const char *func, const char *req, int len, bool sys_error)
{
    int fd = mdb_connect(devpath(MDB_SOCKET).c_str());
    if (fd < 0) {
        MDB_FAILED(func);
        return -1;
    }
    /* MSG_NOSIGNAL: a daemon that went away fails the send instead of killing the server. */
    if (send(fd, req, static_cast<size_t>(len), MSG_NOSIGNAL) != len) {
        if (sys_error)
            MDB_SYS_ERROR(func);
        else
            MDB_FAILED(func);
        close(fd);
        return -1;
    }
    return fd;
}

/* sys_error: a failed send is logged as a system error rather than as a failed function. */
static int ack_request(const char *func, const char *req, int len, bool sys_error)
{
    if (len < 0)
        return -1;
    int fd = open_request(func, req, len, sys_error);
    if (fd < 0)
        return -1;
    int rc = receive_ack(fd);
    if (rc < 0)
        MDB_FAILED(func);
    close(fd);
    return rc;
}

static int number_request(const char *func, const char *req, int len, int *number)
{
    if (len < 0)
        return -1;
    int fd = open_request(func, req, len, false);
    if (fd < 0)
        return -1;
    char reply[MDB_REPLY_SIZE + 1] = {};           /* one more: the text always ends */
    int got = MDB_REPLY_SIZE;
    int rc = receive_data(fd, reply, &got);
    if (rc < 0)
        MDB_FAILED(func);
    close(fd);
    if (rc < 0)
        return -1;
    if (mdb_parse_number(reply, number) < 0) {
        fprintf(stderr, "%s:%s:%d: reply is no number: \"%s\"\n", "mdbcli", func, __LINE__,
                printable(reply).c_str());
        return -1;
    }
    return 0;
}

/* A reply for the log: bytes outside printable ASCII as \xNN. */
static std::string printable(const char *text)
{
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        char hex[5];
        if (*p < 0x20 || *p >= 0x7f || *p == '"' || *p == '\\') {
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

int mdb_parse_number(const char *text, int *out)
{
    const char *p = text;
    bool negative = *p == '-';
    if (negative)
        p++;
    if (*p < '0' || *p > '9')
        return -1;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        if (n > static_cast<long long>(INT_MAX) + 1)
            return -1;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    if (*p || (!negative && n > INT_MAX))
        return -1;
    *out = static_cast<int>(negative ? -n : n);
    return 0;
}

static int record_request(const char *func, const char *req, int len, char *buf, int *size)
{
    if (len < 0)
        return -1;
    int fd = open_request(func, req, len, false);
    if (fd < 0)
        return -1;
    memset(buf, 0, static_cast<size_t>(*size));
    if (*size > MDB_REPLY_SIZE)
        *size = MDB_REPLY_SIZE;
    int rc = receive_data(fd, buf, size);
    if (rc < 0) {
        MDB_FAILED(func);
        *size = 0;
    }
    close(fd);
    return rc;
}

int mdb_add(const char *table, const char *record, int len)
{
    char req[MDB_REQUEST_SIZE];
    if (!word_ok("mdb_add", "table", table))
        return -1;
    int head = format_request(req, "mdb_add", "%s a ", table);
    return ack_request("mdb_add", req, head < 0 ? -1 : record_with_header(req, head, record, len));
}

int mdb_update(const char *table, int recno, const char *record, int len)
{
    char req[MDB_REQUEST_SIZE];
    if (!word_ok("mdb_update", "table", table))
        return -1;
    int head = format_request(req, "mdb_update", "%s u %d ", table, recno);
    return ack_request("mdb_update", req,
                       head < 0 ? -1 : record_with_header(req, head, record, len));
}

int mdb_delete(const char *table, int recno)
{
    char req[MDB_REQUEST_SIZE];
    if (!word_ok("mdb_delete", "table", table))
        return -1;
    return ack_request("mdb_delete", req, format_request(req, "mdb_delete", "%s d %d\n", table, recno));
}

int mdb_create(const char *table, const char *definition)
{
    char req[MDB_REQUEST_SIZE];
    if (!word_ok("mdb_create", "table", table) || strpbrk(definition, "\r\n")) {
        if (strpbrk(definition, "\r\n"))
            fprintf(stderr, "%s:%s:%d: definition with a line break refused\n", "mdbcli",
                    "mdb_create", __LINE__);
        return -1;
    }
    return ack_request("mdb_create", req,
                       format_request(req, "mdb_create", "%s c %s\n", table, definition), true);
}

int mdb_search(const char *table, const char *field, const char *key)
{
    char req[MDB_REQUEST_SIZE];
    int number;
    if (!word_ok("mdb_search", "table", table) || !word_ok("mdb_search", "field", field)
        || !word_ok("mdb_search", "key", key))
        return -1;
    if (number_request("mdb_search", req,
                       format_request(req, "mdb_search", "%s s %s %s\n", table, field, key),
                       &number) < 0)
        return -1;
    fprintf(stderr, "ack idxno = %d\n", number);
    return number;
}

int mdb_getRecordNo(const char *table)
{
    char req[MDB_REQUEST_SIZE];
    int number;
    if (!word_ok("mdb_getRecordNo", "table", table))
        return -1;
    if (number_request("mdb_getRecordNo", req,
                       format_request(req, "mdb_getRecordNo", "%s n \n", table), &number) < 0)
        return -1;
    if (number > MDB_COUNT_MAX) {
        fprintf(stderr, "%s:%s:%d: %d records is more than a page shows (%d); refused\n",
                "mdbcli", "mdb_getRecordNo", __LINE__, number, MDB_COUNT_MAX);
        return -1;
    }
    return number;
}

int mdb_getRecordNoByIndex(const char *table, const char *index, int value)
{
    char req[MDB_REQUEST_SIZE];
    int number;
    if (!word_ok("mdb_getRecordNoByIndex", "table", table)
        || !word_ok("mdb_getRecordNoByIndex", "index", index))
        return -1;
    if (number_request("mdb_getRecordNoByIndex", req,
                       format_request(req, "mdb_getRecordNoByIndex", "%s c %s %d\n", table, index,
                                      value),
                       &number) < 0)
        return -1;
    return number;
}

int mdb_getRecord(const char *table, int recno, char *buf, int *len)
{
    char req[MDB_REQUEST_SIZE];
    if (!word_ok("mdb_getRecord", "table", table))
        return -1;
    return record_request("mdb_getRecord", req,
                          format_request(req, "mdb_getRecord", "%s r %d\n", table, recno), buf, len);
}

int mdb_getRecordByIndex(const char *table, const char *index, int value, char *buf, int *len)
{
    char req[MDB_REQUEST_SIZE];
    if (!word_ok("mdb_getRecordByIndex", "table", table)
        || !word_ok("mdb_getRecordByIndex", "index", index))
        return -1;
    return record_request("mdb_getRecordByIndex", req,
                          format_request(req, "mdb_getRecordByIndex", "%s g %s %d\n", table, index,
                                         value),
                          buf, len);
}

/* ---------------------------------------------------------------------------------------------
 * Records and the time zone
 */

int mdb_record_add(char *buf, int size, int *len, const char *field, int field_len)
{
    if (field_len < 0 || field_len > 0xFFFF || *len < 0 || *len + 2 + field_len > size)
        return -1;
    unsigned char *p = reinterpret_cast<unsigned char *>(buf + *len);
    p[0] = static_cast<unsigned char>(field_len & 0xFF);
    p[1] = static_cast<unsigned char>(field_len >> 8);
    memcpy(p + 2, field, static_cast<size_t>(field_len));
    *len += 2 + field_len;
    return 0;
}

int mdb_record_next(const char *record, int len, int *pos, const char **field, int *field_len)
{
    if (*pos < 0 || len - *pos < 2)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(record + *pos);
    int n = p[0] | (p[1] << 8);
    if (n > len - *pos - 2)
        return 0;                                   /* runs past what was received */
    *field = record + *pos + 2;
    *field_len = n;
    *pos += 2 + n;
    return 1;
}

/* The signed number at text (a sign, then its leading digits); 0 without digits or beyond the
 * limit.  Digits are counted, not converted past the limit, so "+99999999999" cannot overflow. */
static int signed_hours(const char *text)
{
    int sign = text[0] == '-' ? -1 : 1;
    int hours = 0;
    for (const char *p = text + 1; *p >= '0' && *p <= '9'; p++) {
        hours = hours * 10 + (*p - '0');
        if (hours > MDB_TZ_LIMIT)
            return 0;
    }
    return sign * hours;
}

int get_timezone(void)
{
    const char *tz = getsyscfg("TZ");
    if (!tz)
        return 0;
    if (tz[0] == '+' || tz[0] == '-')
        return signed_hours(tz);
    if (strncmp(tz, "GMT", 3) == 0 && (tz[3] == '+' || tz[3] == '-'))
        return signed_hours(tz + 3);
    return 0;
}

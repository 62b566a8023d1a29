/*
 * mdbcli - the client of the record database daemon on "/tmp/mdb.str".
 * One request per connection: connect, send one request line, read the reply, close.  Nothing
 * is kept between requests.  A record is its fields in column order, each a 2-byte length (low
 * byte first) and that many bytes, unterminated; mdb_record_next walks one.
 *
 * Replies are of three kinds: an acknowledgement byte ('0' is success), a decimal number (the
 * whole reply as text, "-1" included), or an encoded record (the whole reply).  A daemon that
 * closes without answering gives -1 for an acknowledgement but an empty reply for the others,
 * so a number request then fails (as a reply that is no number does) and a record request
 * gives no fields.
 *
 * The trap: the create request ("%s c %s") and the record-number-by-index request
 * ("%s c %s %d") share the letter 'c'.  The daemon tells them apart by the shape of the rest:
 * an index name and a decimal number make it by-index.  A definition that ends in a blank and
 * a number would be read as by-index, so definitions must not.
 *
 * Every operation writes its diagnostics on standard error and returns -1 on failure.
 */
#pragma once

#include <cstddef>

constexpr const char *MDB_SOCKET       = "/tmp/mdb.str";   /* through devpath() */
constexpr int         MDB_REQUEST_SIZE = 512;              /* one request, line feed included */
constexpr int         MDB_REPLY_SIZE   = 512;              /* what is read of any reply */
constexpr int         MDB_PATH_MAX     = 107;              /* sun_path less its NUL */
constexpr int         MDB_TZ_LIMIT     = 24;               /* |offset| in hours; beyond it, 0 */
constexpr const char *MDB_TIMEOUT_SETTING    = "WEB_MDB_TIMEOUT_MS";
constexpr int         MDB_TIMEOUT_DEFAULT_MS = 3000;       /* each of connect, send, reply */
constexpr int         MDB_COUNT_MAX          = 10000;      /* records a page lists, at most */

/* The time each step of a request may take (the setting, else the default), in ms. */
int mdb_timeout_ms(void);

/* A connected Unix stream socket to path, or -1 (reported; also when the connect has waited
 * mdb_timeout_ms for a daemon whose queue is full). */
int mdb_connect(const char *path);

/* 0 when the one acknowledgement byte on fd is '0'; -1 for any other byte, an error, the
 * connection closing first, or no byte within mdb_timeout_ms. */
int receive_ack(int fd);

/* Receives into buf until the daemon closes or *len bytes have come; *len becomes the count
 * (0 when nothing came).  0, or -1 on a receive error or when the daemon has neither closed
 * nor filled the buffer within mdb_timeout_ms. */
int receive_data(int fd, char *buf, int *len);

/* Requests answered with an acknowledgement.  record is an encoded record of len bytes. */
int mdb_add(const char *table, const char *record, int len);
int mdb_update(const char *table, int recno, const char *record, int len);
int mdb_delete(const char *table, int recno);
int mdb_create(const char *table, const char *definition);

/* Requests answered with a number: the number, or -1 when the request failed.  Table, field,
 * key and index names must be one word (no blank or line break), or nothing is sent; a record
 * count above MDB_COUNT_MAX is refused as a failed request. */
int mdb_search(const char *table, const char *field, const char *key);
int mdb_getRecordNo(const char *table);
int mdb_getRecordNoByIndex(const char *table, const char *index, int value);

/* Requests answered with a record: 0 with the record in buf and its length in *len (in: the
 * buffer's size, which is cleared first; at most MDB_REPLY_SIZE bytes are read), or -1. */
int mdb_getRecord(const char *table, int recno, char *buf, int *len);
int mdb_getRecordByIndex(const char *table, const char *index, int value, char *buf, int *len);

/* A decimal number that fits an int: an optional '-' then digits, and nothing else but blanks
 * or a line feed behind.  0 with *out, or -1 for anything else (no digits, other characters,
 * too large). */
int mdb_parse_number(const char *text, int *out);

/* Appends one field (2-byte length, then its bytes) to the record of *len bytes in buf of
 * size bytes.  0, or -1 when it would not fit or the field is longer than 65535 bytes (the
 * record is then left as it was). */
int mdb_record_add(char *buf, int size, int *len, const char *field, int field_len);

/* The field at *pos of the record of len bytes: 1 with *field and *field_len set and *pos moved
 * past it; 0 at the end, which is also where fewer than 2 bytes remain or a field would run past
 * the record. */
int mdb_record_next(const char *record, int len, int *pos, const char **field, int *field_len);

/* The configured time-zone offset in whole hours (store key "TZ": "+8", "-5", "GMT+8"); 0 when
 * unset, unreadable ("CET", "GMT") or beyond MDB_TZ_LIMIT. */
int get_timezone(void);

/*
 * cspm_mdb - the "mdb" page module: the record database's requests as page methods.
 * Record numbers and index values are decimal texts (one that is no number makes the request
 * fail before it is sent); a failed number request gives -1, which
 * the page sees like any other number.  Only "add" fails the page when the daemon cannot be
 * reached: the other methods go on, number requests showing -1 and record requests no fields.
 *
 * A record's fields go to the variables named after the method's fixed arguments, in order; a
 * name may end with a format, 'dur%d' (seconds as "HH:MM:SS") or 'when%t%m/%d %I:%M' (seconds
 * since 1970 shifted by the store's TZ hours, as strftime writes them, with " AM" or " PM").
 * Fields beyond the last variable are written into the response.
 */
#include "csp/csp_module.h"

#include "csp/csp_page.h"
#include "httpd/httpd.h"
#include "mdb/mdbcli.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

constexpr int MDB_FIELD_SIZE  = 512;     /* one field's text: a whole reply fits */
constexpr int MDB_TIME_FORMAT = 254;     /* longest strftime format of a 't' field */
constexpr int MDB_TIME_SIZE   = 512;     /* its result with " AM" */
constexpr int MDB_NUMBER_SIZE = 16;      /* an int in decimal + NUL */

static int  cspm_mdb_init(void);
static int  mdb_setvar(csp_page *page, const char *name, const char *value);
static int  mdb_m_add(csp_page *page, char **args);
static int  mdb_m_delete(csp_page *page, char **args);
static int  mdb_m_update(csp_page *page, char **args);
static int  mdb_m_search(csp_page *page, char **args);
static int  mdb_m_get_record_no(csp_page *page, char **args);
static int  mdb_m_get_record(csp_page *page, char **args);
static int  mdb_m_get_record_by_index(csp_page *page, char **args);
static int  mdb_m_get_record_no_by_index(csp_page *page, char **args);
static int  encode_fields(char **fields, char *buf, int *len);
static int  record_number(const char *text, int *out);
static void put_number(csp_page *page, const char *var, int number, const char *fmt,
                       const char *table);
static void walk_record(csp_page *page, const char *table, const char *record, int len,
                        char **vars, const char *extra_fmt);
static void set_field(csp_page *page, const char *arg, const char *field);
static void page_printf(csp_page *page, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

static const csp_method cspm_mdb_methods[] = {
    { "add",                mdb_m_add },
    { "delete",             mdb_m_delete },
    { "update",             mdb_m_update },
    { "search",             mdb_m_search },
    { "getRecordNo",        mdb_m_get_record_no },
    { "getRecord",          mdb_m_get_record },
    { "getRecordByIndex",   mdb_m_get_record_by_index },
    { "getRecordNoByIndex", mdb_m_get_record_no_by_index },
    { nullptr,              nullptr },
};

const csp_module cspm_mdb = {
    .name    = "mdb",
    .init    = cspm_mdb_init,
    .getvar  = nullptr,
    .setvar  = mdb_setvar,
    .methods = cspm_mdb_methods,
};

static int cspm_mdb_init(void)
{
    return 0;
}

static int mdb_setvar(csp_page *page, const char *name, const char *value)
{
    (void)page;
    (void)name;
    (void)value;
    return 0;
}

/* Page output through the page, so the first write still sends the head with its no-cache. */
static void page_printf(csp_page *page, const char *fmt, ...)
{
    char text[MDB_FIELD_SIZE + 128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n > static_cast<int>(sizeof text) - 1)
        n = static_cast<int>(sizeof text) - 1;
    csp_write(page, text, n);
}

/* The number to the variable when one is named, else into the page with fmt ("%s ...: %d"). */
static void put_number(csp_page *page, const char *var, int number, const char *fmt,
                       const char *table)
{
    if (var) {
        char text[MDB_NUMBER_SIZE];
        snprintf(text, sizeof text, "%d", number);
        csp_setvar(page, var, text);
        return;
    }
    page_printf(page, fmt, table, number);
}

/* ---------------------------------------------------------------------------------------------
 * Add, delete, update, search and the numbers
 */

/* A call's arguments fit in 256 bytes, so with their lengths they always fit the request. */
static int encode_fields(char **fields, char *buf, int *len)
{
    *len = 0;
    memset(buf, 0, MDB_REQUEST_SIZE);
    for (char **f = fields; *f; f++)
        if (mdb_record_add(buf, MDB_REQUEST_SIZE, len, *f, static_cast<int>(strlen(*f))) < 0)
            return -1;
    return 0;
}

/* A record number or index value from the page, often from a form: a text that is no decimal
 * number asks the database nothing (logged), and the method goes on as after a failed request.
 * Read as 0 it would touch the first record. */
static int record_number(const char *text, int *out)
{
    if (mdb_parse_number(text, out) == 0)
        return 0;
    fprintf(stderr, "mdb: \"%s\" is no record number; nothing asked\n",
            _httpd_logText(text).c_str());
    return -1;
}

static int mdb_m_add(csp_page *page, char **args)
{
    (void)page;
    if (!args[0] || !args[1])
        return -1;
    char record[MDB_REQUEST_SIZE];
    int len;
    if (encode_fields(args + 1, record, &len) < 0)
        return -1;
    return mdb_add(args[0], record, len);
}

static int mdb_m_delete(csp_page *page, char **args)
{
    (void)page;
    if (!args[0] || !args[1])
        return -1;
    int recno;
    if (record_number(args[1], &recno) == 0)
        mdb_delete(args[0], recno);
    return 0;
}

static int mdb_m_update(csp_page *page, char **args)
{
    (void)page;
    if (!args[0] || !args[1])
        return -1;
    for (char **f = args + 2; *f; f++)
        fprintf(stderr, "%s: len: %d, data: %s\n", "update", static_cast<int>(strlen(*f)), *f);
    char record[MDB_REQUEST_SIZE];
    int len, recno;
    if (encode_fields(args + 2, record, &len) < 0)
        return -1;
    if (record_number(args[1], &recno) == 0)
        mdb_update(args[0], recno, record, len);
    return 0;
}

/* "resutl" is the text pages and their readers already know. */
static int mdb_m_search(csp_page *page, char **args)
{
    if (!args[0] || !args[1] || !args[2])
        return -1;
    int idxno = mdb_search(args[0], args[1], args[2]);
    fprintf(stderr, "search idxno = %d\n", idxno);
    put_number(page, args[3], idxno, "%s search resutl: idxno = %d", args[0]);
    return 0;
}

static int mdb_m_get_record_no(csp_page *page, char **args)
{
    if (!args[0])
        return -1;
    int recno = mdb_getRecordNo(args[0]);
    put_number(page, args[1], recno, "%s getRecordNo: %d", args[0]);
    fprintf(stderr, "%s:%d: recno = %d\n", "getRecordNo", __LINE__, recno);
    return 0;
}

static int mdb_m_get_record_no_by_index(csp_page *page, char **args)
{
    if (!args[0] || !args[1] || !args[2])
        return -1;
    int value;
    int recno = -1;
    if (record_number(args[2], &value) == 0)
        recno = mdb_getRecordNoByIndex(args[0], args[1], value);
    put_number(page, args[3], recno, "%s getRecordNoByIndex: %d", args[0]);
    fprintf(stderr, "recno = %d\n", recno);
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Records into variables
 */

static int mdb_m_get_record(csp_page *page, char **args)
{
    if (!args[0] || !args[1])
        return -1;
    int recno = -1;
    bool number = record_number(args[1], &recno) == 0;
    fprintf(stderr, "%s: recno = %d\n", "getRecord", recno);
    char record[MDB_REPLY_SIZE];
    int len = sizeof record;
    if (!number || mdb_getRecord(args[0], recno, record, &len) < 0)
        len = 0;
    fprintf(stderr, "record length: %d\n", len);
    walk_record(page, args[0], record, len, args + 2, "%s getRecord data: %s\n");
    return 0;
}

/* Its extra fields have no line feed, unlike getRecord's: pages lay them out themselves. */
static int mdb_m_get_record_by_index(csp_page *page, char **args)
{
    if (!args[0] || !args[1] || !args[2])
        return -1;
    char record[MDB_REPLY_SIZE];
    int len = sizeof record, value;
    if (record_number(args[2], &value) < 0
        || mdb_getRecordByIndex(args[0], args[1], value, record, &len) < 0)
        len = 0;
    fprintf(stderr, "record length: %d\n", len);
    walk_record(page, args[0], record, len, args + 3, "%s getRecord data: %s");
    return 0;
}

/* Each field's text is cut at its first NUL, as every page value is. */
static void walk_record(csp_page *page, const char *table, const char *record, int len,
                        char **vars, const char *extra_fmt)
{
    int pos = 0;
    const char *field;
    int flen;
    while (mdb_record_next(record, len, &pos, &field, &flen)) {
        char text[MDB_FIELD_SIZE + 1] = {};
        memcpy(text, field, static_cast<size_t>(flen < MDB_FIELD_SIZE ? flen : MDB_FIELD_SIZE));
        if (*vars)
            set_field(page, *vars++, text);
        else
            page_printf(page, extra_fmt, table, text);
    }
}

/* Gives field to the variable arg names, formatted as its '%' suffix says. */
static void set_field(csp_page *page, const char *arg, const char *field)
{
    const char *pct = strchr(arg, '%');
    if (!pct) {
        csp_setvar(page, arg, field);
        return;
    }
    char name[CSP_VALUE_SIZE];
    snprintf(name, sizeof name, "%.*s", static_cast<int>(pct - arg), arg);
    char value[MDB_TIME_SIZE];
    if (pct[1] == 'd') {
        long v = strtol(field, nullptr, 10);      /* atol's overflow is undefined */
        snprintf(value, sizeof value, "%02ld:%02ld:%02ld", v / 3600, v % 3600 / 60, v % 60);
    } else if (pct[1] == 't') {
        char format[MDB_TIME_FORMAT + 1];
        snprintf(format, sizeof format, "%s", pct + 2);
        /* A record's time near the end of the range cannot take the zone's offset: such a
         * field shows empty rather than wrapping to another date. */
        long when_l;
        if (__builtin_add_overflow(strtol(field, nullptr, 10), get_timezone() * 3600L, &when_l)) {
            csp_setvar(page, name, "");
            return;
        }
        time_t when = static_cast<time_t>(when_l);
        struct tm tm = {};
        size_t n = 0;
        if (gmtime_r(&when, &tm))
            n = strftime(value, sizeof value - 3, format, &tm);
        snprintf(value + n, sizeof value - n, "%s", tm.tm_hour < 12 ? " AM" : " PM");
    } else {
        fprintf(stderr, "%s():%d: unknown type\n", "setVar", __LINE__);
        return;
    }
    csp_setvar(page, name, value);
}

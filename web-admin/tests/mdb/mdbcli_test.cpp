/*
 * The record database client against the daemon stand-in (platform/mdbd) in a private device
 * root: the exact bytes of every request form (the stand-in logs each in hex), the readings of
 * acknowledgements, numbers and records (its canned-reply mode), the daemon down, a round trip
 * through real tables, the record walk and the time-zone offset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mdb/mdbcli.h"
#include "syscfg/syscfg.h"
#include "testing/proc_harness.h"

PROCESS_TESTS(MdbcliTest);

namespace {

std::string bytes(const char *s, size_t n)
{
    return std::string(s, n);
}

std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

std::string tohex(const std::string &b)
{
    std::string out;
    char buf[3];
    for (unsigned char c : b) {
        snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

class MdbcliTest : public ::testing::Test {
protected:
    test_dir      dir;
    proc_harness  mdbd;

    void SetUp() override
    {
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        syscfg_reload();
    }

    void TearDown() override
    {
        stop();
        syscfg_reload();
    }

    /* The stand-in; with a canned reply (hex) it answers every request with it. */
    void start(const char *canned_hex = nullptr)
    {
        std::vector<std::string> argv = { MDBD_BIN };
        if (canned_hex) {
            argv.push_back("--reply");
            argv.push_back(canned_hex);
        }
        ASSERT_EQ(0, proc_start(&mdbd, argv, dir.path));
        ASSERT_EQ(0, proc_wait_path(&mdbd, dir.path + "/tmp/mdb.str", PROC_WAIT_MS)) << proc_output(&mdbd);
    }

    void stop()
    {
        if (mdbd.pid > 0) {
            std::string out = proc_output(&mdbd);
            EXPECT_EQ(0, proc_stop(&mdbd)) << out;
        }
    }

    /* Every request the stand-in has logged so far, as raw bytes; the log is cleared. */
    std::vector<std::string> requests()
    {
        std::string path = dir.path + "/tmp/mdb.str.log";
        std::ifstream in(path);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line))
            out.push_back(unhex(line));
        in.close();
        unlink(path.c_str());
        return out;
    }
};

/* ---- the request forms ---- */

TEST_F(MdbcliTest, EveryRequestFormByteForByte)
{
    start("30");                                  /* '0' to everything */
    const std::string calls_rec = bytes("\x03\x00" "123" "\x03\x00" "Bob", 10);
    char buf[MDB_REPLY_SIZE];
    int len = sizeof buf;
    struct {
        const char  *what;
        int          rc;
        std::string  sent;
    } cases[] = {
        { "add", mdb_add("calls", calls_rec.data(), 10),
          "calls a " + calls_rec + "\n" },
        { "update", mdb_update("calls", 4, "\x01\x00x", 3), bytes("calls u 4 \x01\x00x\n", 14) },
        { "update, empty record", mdb_update("calls", 4, "", 0), "calls u 4 \n" },
        { "delete", mdb_delete("calls", 2), "calls d 2\n" },
        { "search", mdb_search("calls", "number", "123"), "calls s number 123\n" },
        { "count", mdb_getRecordNo("calls"), "calls n \n" },
        { "number by index", mdb_getRecordNoByIndex("calls", "start", -5), "calls c start -5\n" },
        { "record by index", mdb_getRecordByIndex("calls", "start", 5, buf, &len),
          "calls g start 5\n" },
        { "record", mdb_getRecord("calls", 3, buf, &len), "calls r 3\n" },
        { "create", mdb_create("calls", "number,name"), "calls c number,name\n" },
    };
    std::vector<std::string> sent = requests();
    ASSERT_EQ(sizeof cases / sizeof cases[0], sent.size());
    for (size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(0, cases[i].rc);                 /* acks '0'; numbers read "0" as 0 */
        EXPECT_EQ(tohex(cases[i].sent), tohex(sent[i]));
    }
    EXPECT_EQ(1, len);                             /* the record replies were the one byte */
    EXPECT_EQ('0', buf[0]);
}

/* A request that would not fit is not sent cut (it would lose its line feed). */
TEST_F(MdbcliTest, OverlongRequestIsNotSent)
{
    start("30");
    std::string table(MDB_REQUEST_SIZE, 't');
    EXPECT_EQ(-1, mdb_delete(table.c_str(), 1));
    EXPECT_EQ(-1, mdb_getRecordNo(table.c_str()));
    /* "calls a ", a field of n bytes with its length, the line feed: 512 bytes for n = 501 */
    std::string full = std::string("\xf6\x01", 2) + std::string(502, 'x');
    std::string fits = std::string("\xf5\x01", 2) + std::string(501, 'x');
    EXPECT_EQ(-1, mdb_add("calls", full.data(), static_cast<int>(full.size())));
    EXPECT_EQ(0, mdb_add("calls", fits.data(), static_cast<int>(fits.size())));
    std::vector<std::string> sent = requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(static_cast<size_t>(MDB_REQUEST_SIZE), sent[0].size());
    EXPECT_EQ('\n', sent[0].back());
}

/* A name with a blank or a line break would shift the words of the request line or end it
 * early: such a request is not sent at all. */
TEST_F(MdbcliTest, NamesThatAreNoOneWordAreNotSent)
{
    start("30");
    char buf[MDB_REPLY_SIZE];
    int len = sizeof buf;
    const struct {
        const char *what;
        int         rc;
    } cases[] = {
        { "table with a blank", mdb_delete("calls 1 d", 1) },
        { "table with a line feed", mdb_getRecordNo("calls\nx d 0") },
        { "empty table", mdb_getRecord("", 0, buf, &len) },
        { "table, add", mdb_add("a\rb", "\x01\x00x", 3) },
        { "field with a blank", mdb_search("calls", "name x", "1") },
        { "key with a line feed", mdb_search("calls", "name", "Bob\ncalls d 0") },
        { "key with a blank", mdb_search("calls", "name", "Bob Smith") },
        { "index with a tab", mdb_getRecordNoByIndex("calls", "st\tart", 1) },
        { "index, record", mdb_getRecordByIndex("calls", "", 1, buf, &len) },
        { "definition with a line feed", mdb_create("calls", "a,b\ncalls d 0") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(-1, c.rc) << c.what;
    EXPECT_EQ(0u, requests().size());
}

/* ---- the replies ---- */

TEST_F(MdbcliTest, RepliesAsTheClientReadsThem)
{
    static const struct {
        const char *reply_hex;
        int         ack;        /* mdb_delete */
        int         number;     /* mdb_getRecordNo */
        int         rec_len;    /* mdb_getRecord */
    } cases[] = {
        { "30", 0, 0, 1 },                /* '0' */
        { "31", -1, 1, 1 },               /* '1': a refusal, and the number 1 */
        { "", -1, -1, 0 },                /* closed unanswered: no ack, no number, no record */
        { "3137", -1, 17, 2 },            /* "17" */
        { "2d31", -1, -1, 2 },            /* "-1" */
        { "303132", 0, 12, 3 },           /* one byte is the ack: '0' then more is success */
        { "616263", -1, -1, 3 },          /* "abc" is no number: the request failed */
        { "31326162", -1, -1, 4 },        /* "12ab" neither */
        { "3939393939393939393939", -1, -1, 11 },   /* beyond an int */
        { "31370a", -1, 17, 3 },          /* a closing line feed is no harm */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply_hex);
        start(c.reply_hex);
        EXPECT_EQ(c.ack, mdb_delete("calls", 1));
        EXPECT_EQ(c.number, mdb_getRecordNo("calls"));
        char buf[64];
        memset(buf, 'z', sizeof buf);
        int len = sizeof buf;
        EXPECT_EQ(0, mdb_getRecord("calls", 0, buf, &len));
        EXPECT_EQ(c.rec_len, len);
        EXPECT_EQ(0, memcmp(buf, unhex(c.reply_hex).data(), static_cast<size_t>(len)));
        EXPECT_EQ('\0', buf[len]);                 /* the rest of the buffer is cleared */
        stop();
    }
}

/* A count no page could list is refused: a page loops over the records one request each. */
TEST_F(MdbcliTest, CountBeyondWhatAPageShowsIsRefused)
{
    start("3130303030");                           /* "10000" */
    EXPECT_EQ(MDB_COUNT_MAX, mdb_getRecordNo("calls"));
    stop();
    start("3130303031");                           /* "10001" */
    EXPECT_EQ(-1, mdb_getRecordNo("calls"));
}

TEST_F(MdbcliTest, LongReplyIsCutAt512Bytes)
{
    std::string reply_hex;
    for (int i = 0; i < 600; i++)
        reply_hex += "41";
    start(reply_hex.c_str());
    char buf[1024];
    int len = sizeof buf;
    EXPECT_EQ(0, mdb_getRecord("calls", 0, buf, &len));
    EXPECT_EQ(MDB_REPLY_SIZE, len);
    len = 100;                                      /* a smaller buffer holds what fits */
    EXPECT_EQ(0, mdb_getRecord("calls", 0, buf, &len));
    EXPECT_EQ(100, len);
}

TEST_F(MdbcliTest, DaemonDown)
{
    char rec[] = "\x01\x00x";
    char buf[64];
    int len = sizeof buf;
    EXPECT_EQ(-1, mdb_add("calls", rec, 3));
    EXPECT_EQ(-1, mdb_update("calls", 0, rec, 3));
    EXPECT_EQ(-1, mdb_delete("calls", 0));
    EXPECT_EQ(-1, mdb_create("calls", "a,b"));
    EXPECT_EQ(-1, mdb_search("calls", "a", "b"));
    EXPECT_EQ(-1, mdb_getRecordNo("calls"));
    EXPECT_EQ(-1, mdb_getRecordNoByIndex("calls", "a", 1));
    EXPECT_EQ(-1, mdb_getRecord("calls", 0, buf, &len));
    EXPECT_EQ(-1, mdb_getRecordByIndex("calls", "a", 1, buf, &len));
    EXPECT_EQ(-1, mdb_connect("/nonexistent/mdb.str"));
    std::string longpath(MDB_PATH_MAX + 1, 'p');
    EXPECT_EQ(-1, mdb_connect(longpath.c_str()));
}

/* ---- the stand-in's tables, through the client ---- */

std::string record(const std::vector<std::string> &fields)
{
    char buf[MDB_REQUEST_SIZE];
    int len = 0;
    for (const std::string &f : fields)
        EXPECT_EQ(0, mdb_record_add(buf, sizeof buf, &len, f.data(), static_cast<int>(f.size())));
    return std::string(buf, static_cast<size_t>(len));
}

std::string get(int recno)
{
    char buf[MDB_REPLY_SIZE];
    int len = sizeof buf;
    EXPECT_EQ(0, mdb_getRecord("calls", recno, buf, &len));
    return std::string(buf, static_cast<size_t>(len));
}

/* Fields 10 bytes long begin with a line-feed byte, and a field may hold line feeds: the
 * daemon finds the end of an add by the lengths. */
TEST_F(MdbcliTest, RoundTripThroughTheStandInTables)
{
    start();
    ASSERT_EQ(0, mdb_create("calls", "number,name,start"));
    const std::vector<std::vector<std::string>> rows = {
        { "0123456789", "Ann", "100" },
        { "123", "Bob\nSmith", "200" },
        { "456", "", "300" },
    };
    for (const auto &r : rows) {
        std::string rec = record(r);
        ASSERT_EQ(0, mdb_add("calls", rec.data(), static_cast<int>(rec.size())));
    }
    EXPECT_EQ(3, mdb_getRecordNo("calls"));
    EXPECT_EQ(0, mdb_getRecordNo("nosuch"));
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(tohex(record(rows[i])), tohex(get(static_cast<int>(i)))) << i;
    EXPECT_EQ("", get(3));                          /* no such record: an empty reply */

    EXPECT_EQ(0, mdb_search("calls", "name", "Ann"));
    EXPECT_EQ(2, mdb_search("calls", "1", ""));     /* a field by its number, an empty key */
    EXPECT_EQ(-1, mdb_search("calls", "name", "Eve"));
    EXPECT_EQ(2, mdb_getRecordNoByIndex("calls", "start", 300));
    EXPECT_EQ(-1, mdb_getRecordNoByIndex("calls", "start", 301));
    char buf[MDB_REPLY_SIZE];
    int len = sizeof buf;
    ASSERT_EQ(0, mdb_getRecordByIndex("calls", "start", 200, buf, &len));
    EXPECT_EQ(tohex(record(rows[1])), tohex(std::string(buf, static_cast<size_t>(len))));

    std::string changed = record({ "789", "Cy", "400" });
    EXPECT_EQ(0, mdb_update("calls", 2, changed.data(), static_cast<int>(changed.size())));
    EXPECT_EQ(-1, mdb_update("calls", 9, changed.data(), static_cast<int>(changed.size())));
    EXPECT_EQ(tohex(changed), tohex(get(2)));
    EXPECT_EQ(0, mdb_delete("calls", 0));
    EXPECT_EQ(-1, mdb_delete("calls", 5));
    EXPECT_EQ(2, mdb_getRecordNo("calls"));
    EXPECT_EQ(tohex(record(rows[1])), tohex(get(0)));   /* later records moved up */
}

/* ---- records and the time zone ---- */

TEST(MdbRecord, Walk)
{
    static const struct {
        const char               *what;
        std::string               rec;
        std::vector<std::string>  fields;
    } cases[] = {
        { "empty middle field", bytes("\x02\x00" "ab" "\x00\x00" "\x03\x00" "xyz", 11),
          { "ab", "", "xyz" } },
        { "nothing", "", {} },
        { "one byte left over", bytes("\x01\x00" "a" "\x05", 4), { "a" } },
        { "a field past the end", bytes("\x01\x00" "a" "\x09\x00" "abc", 8), { "a" } },
        { "length above 255", std::string("\x00\x01", 2) + std::string(256, 'q'),
          { std::string(256, 'q') } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;
        int pos = 0, n;
        const char *f;
        while (mdb_record_next(c.rec.data(), static_cast<int>(c.rec.size()), &pos, &f, &n))
            got.emplace_back(f, static_cast<size_t>(n));
        EXPECT_EQ(c.fields, got);
    }
}

TEST(MdbRecord, AddRefusesWhatDoesNotFit)
{
    char buf[8];
    int len = 0;
    EXPECT_EQ(0, mdb_record_add(buf, sizeof buf, &len, "abc", 3));
    EXPECT_EQ(5, len);
    EXPECT_EQ(-1, mdb_record_add(buf, sizeof buf, &len, "ab", 2));   /* 4 more do not fit */
    EXPECT_EQ(5, len);
    EXPECT_EQ(0, mdb_record_add(buf, sizeof buf, &len, "a", 1));
    EXPECT_EQ(0, memcmp(buf, "\x03\x00" "abc" "\x01\x00" "a", 8));
}

class TimezoneTest : public ::testing::Test {
protected:
    test_dir dir;
    void SetUp() override
    {
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        syscfg_reload();
    }
    void TearDown() override { syscfg_reload(); }
};

TEST_F(TimezoneTest, Offsets)
{
    EXPECT_EQ(0, get_timezone());                   /* not set */
    static const struct {
        const char *tz;
        int         hours;
    } cases[] = {
        { "GMT+8", 8 }, { "GMT-11", -11 }, { "-5", -5 }, { "+8", 8 }, { "+8:30", 8 },
        { "+24", 24 }, { "-24", -24 }, { "+25", 0 }, { "+30", 0 }, { "-99999999999", 0 },
        { "CET", 0 }, { "GMT", 0 }, { "GMT8", 0 }, { "+", 0 }, { "", 0 }, { "UTC+3", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tz);
        ASSERT_EQ(0, setsyscfg("TZ", c.tz));
        EXPECT_EQ(c.hours, get_timezone());
    }
}

}  // namespace

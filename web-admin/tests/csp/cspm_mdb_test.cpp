/*
 * The "mdb" page module against the record database stand-in (platform/mdbd): the requests
 * its methods send (the stand-in logs each in hex), numbers and records into variables or into
 * the response, the daemon down, and the duration and local-time field formats.
 */
#include "csp_fixture.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "csp/csp_module.h"
#include "syscfg/syscfg.h"

PROCESS_TESTS(MdbPageTest);

namespace {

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

class MdbPageTest : public CspPageTest {
protected:
    proc_harness mdbd;

    void TearDown() override
    {
        stop();
        CspPageTest::TearDown();
    }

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

    /* The hex lines the stand-in logged so far; the log is cleared. */
    std::vector<std::string> logged()
    {
        std::string path = dir.path + "/tmp/mdb.str.log";
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        unlink(path.c_str());
        return out;
    }
};

TEST_F(MdbPageTest, AddAndUpdateSendTheirRecords)
{
    start("30");
    page_result r = run("<%call mdb.add: calls, 123, Bob><%call mdb.update: calls, 4, x>"
                        "<%call mdb.update: calls, 5>ok\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("ok\n", r.body);
    std::vector<std::string> sent = logged();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(tohex(std::string("calls a \x03\x00" "123\x03\x00" "Bob\n", 19)), sent[0]);
    EXPECT_EQ(tohex(std::string("calls u 4 \x01\x00x\n", 14)), sent[1]);
    EXPECT_EQ(tohex("calls u 5 \n"), sent[2]);          /* no fields: an empty record */
    EXPECT_NE(std::string::npos, r.err.find("update: len: 1, data: x\n")) << r.err;

    /* a field may hold a comma through an expression's value */
    request_var("f", "a,b");
    r = run("<%call mdb.add: calls, $(f)>\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(tohex(std::string("calls a \x03\x00" "a,b\n", 14)), logged().at(0));
}

TEST_F(MdbPageTest, DaemonRefusingOrDown)
{
    start("31");                                        /* every request refused */
    EXPECT_EQ(-1, run("<%call mdb.add: calls, 1>after\n").rc);
    page_result r = run("<%call mdb.update: calls, 1, x><%call mdb.delete: calls, 1>after\n");
    EXPECT_EQ(0, r.rc) << r.err;                        /* only add fails the page */
    EXPECT_EQ("after\n", r.body);
    stop();

    r = run("<%call mdb.add: calls, 1>after\n");
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("mdbcli:mdb_connect:")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("SYSTEM ERROR")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("mdbcli:mdb_add:")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("FUNCTION FAILED\n")) << r.err;

    /* arguments a method cannot do without */
    for (const char *tag : { "mdb.add: calls", "mdb.add", "mdb.delete: calls", "mdb.update: calls",
                             "mdb.search: calls, f", "mdb.getRecordNo", "mdb.getRecord: calls",
                             "mdb.getRecordByIndex: calls, i", "mdb.getRecordNoByIndex: calls, i" }) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(-1, run(std::string("<%call ") + tag + ">\n").rc);
    }
}

TEST_F(MdbPageTest, NumbersToVariablesOrIntoThePage)
{
    start("3137");                                      /* "17" */
    page_result r = run("<%local n := x><%call mdb.getRecordNo: calls, n>[$(n)]"
                        "<%call mdb.getRecordNo: calls>|<%call mdb.search: calls, name, Bob, n>[$(n)]"
                        "<%call mdb.search: calls, name, Bob>|"
                        "<%call mdb.getRecordNoByIndex: calls, start, 5, n>[$(n)]"
                        "<%call mdb.getRecordNoByIndex: calls, start, 5>\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("[17]calls getRecordNo: 17|[17]calls search resutl: idxno = 17|"
              "[17]calls getRecordNoByIndex: 17\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("search idxno = 17\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("recno = 17\n")) << r.err;
    std::vector<std::string> sent = logged();
    ASSERT_EQ(6u, sent.size());
    EXPECT_EQ(tohex("calls n \n"), sent[0]);
    EXPECT_EQ(tohex("calls s name Bob\n"), sent[2]);
    EXPECT_EQ(tohex("calls c start 5\n"), sent[4]);
    stop();

    r = run("<%local n := x><%call mdb.getRecordNo: calls, n>[$(n)]"
            "<%call mdb.search: calls, name, Bob>\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("[-1]calls search resutl: idxno = -1\n", r.body);
}

TEST_F(MdbPageTest, RecordFieldsToVariables)
{
    start("020061620000030078797a");                   /* 'ab', '', 'xyz' */
    page_result r = run("<%local a := 1><%local b := 2><%call mdb.getRecord: calls, 3, a, b>"
                        "[$(a)][$(b)]\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("calls getRecord data: xyz\n[ab][]\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("getRecord: recno = 3\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("record length: 11\n")) << r.err;

    /* by index: the extra field without a line feed; every field extra without variables */
    r = run("<%local a := 1><%call mdb.getRecordByIndex: calls, start, 7, a>|$(a)|"
            "<%call mdb.getRecordByIndex: calls, start, 7>\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("calls getRecord data: calls getRecord data: xyz|ab|calls getRecord data: ab"
              "calls getRecord data: calls getRecord data: xyz\n", r.body);
    std::vector<std::string> sent = logged();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(tohex("calls r 3\n"), sent[0]);
    EXPECT_EQ(tohex("calls g start 7\n"), sent[1]);
    stop();

    /* the daemon stopped: nothing set, nothing written */
    r = run("<%local a := 1><%local b := 2><%call mdb.getRecord: calls, 3, a, b>[$(a)][$(b)]"
            "<%call mdb.getRecordByIndex: calls, start, 7>\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("[1][2]\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("record length: 0\n")) << r.err;
}

/* The fields come from the stand-in's real tables, added by a page. */
TEST_F(MdbPageTest, DurationAndLocalTimeFormats)
{
    start();
    ASSERT_EQ(0, run("<%call mdb.add: d, 90061, 0, 3725><%call mdb.add: z, 0, 1700000000>\n").rc);
    page_result r = run("<%local d := x><%local e := x><%local g := x>"
                        "<%call mdb.getRecord: d, 0, d%d, e%d, g%d>$(d)|$(e)|$(g)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("25:01:01|00:00:00|01:02:05\n", r.body);

    static const struct {
        const char *tz;       /* nullptr: not set */
        const char *value;    /* the field '0' through 't%t%H:%M' */
    } zones[] = {
        { nullptr, "00:00 AM" }, { "GMT+8", "08:00 AM" }, { "-5", "19:00 PM" },
        { "+30", "00:00 AM" }, { "CET", "00:00 AM" }, { "+12", "12:00 PM" },
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.tz ? z.tz : "(unset)");
        if (z.tz) {
            ASSERT_EQ(0, setsyscfg("TZ", z.tz));
        }
        r = run("<%local t := 1><%local n := 1><%call mdb.getRecord: z, 0, t%t%H:%M, n>$(t)\n");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(std::string(z.value) + "\n", r.body);
    }

    /* a fuller format, and a letter that is no format: the variable keeps its value */
    ASSERT_EQ(0, setsyscfg("TZ", "GMT+1"));
    r = run("<%local a := 1><%local w := 1><%local u := old><%local v := 1>"
            "<%call mdb.getRecord: z, 0, a, w%t%Y-%m-%d %I:%M>$(w)"
            "<%call mdb.getRecord: z, 0, u%q, v>|$(u)|$(v)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("2023-11-14 11:13 PM|old|1700000000\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("setVar():")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(": unknown type\n")) << r.err;

    /* a time at the very end of the range with the zone's offset: no overflow (the
     * sanitizer build checks), the page goes on */
    ASSERT_EQ(0, setsyscfg("TZ", "GMT+8"));
    ASSERT_EQ(0, run("<%call mdb.add: y, 0, 9223372036854775807>\n").rc);
    r = run("<%local t := 1><%call mdb.getRecord: y, 0, t%t%H:%M>[$(t)]\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.body.find("[")) << r.body;
}

TEST_F(MdbPageTest, NoVariables)
{
    page_result r = run("[$(mdb.anything)]<%set mdb.x := 1>ok\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("[]ok\n", r.body);
}

}  // namespace

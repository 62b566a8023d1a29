/*
 * The "utils" page module: the keyed digest against an HMAC-SHA1 computed by openssl, time
 * arithmetic on the texts of its clock (also around New Year on the fake clock), ranges,
 * tokens, translation and the locale switch.
 */
#include "csp_fixture.h"

#include <clocale>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>

#include "base/ptime.h"
#include "csp/csp_module.h"
#include "syscfg/syscfg.h"
#include "util/msgcat.h"

namespace {

/* The 40 hexadecimal digits of HMAC-SHA1(text, key) as openssl computes them. */
std::string openssl_hmac(const test_dir &dir, const std::string &text, const std::string &key)
{
    std::string in = dir.path + "/hmac.in";
    FILE *f = fopen(in.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    std::string cmd = "openssl dgst -sha1 -hmac '" + key + "' -r < '" + in + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    char buf[256] = "";
    if (p) {
        if (!fgets(buf, sizeof buf, p))
            buf[0] = '\0';
        pclose(p);
    }
    return std::string(buf).substr(0, 40);
}

/* Bytes 0, 2, ..., 18 of the digest. */
std::string every_other_byte(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 4)
        out += hex.substr(i, 2);
    return out;
}

TEST_F(CspPageTest, CryptIsHalfOfTheHmac)
{
    for (const std::string text : { "", "admin", "a longer password past one block of sixty-four "
                                                 "bytes so the message spans two blocks" }) {
        SCOPED_TRACE(text);
        std::string full = openssl_hmac(dir, text, "QTZ");
        ASSERT_EQ(40u, full.size()) << "openssl: " << full;
        page_result r = run("<%local d><%call utils.crypt: " + text + ", d>$(d)\n");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(every_other_byte(full) + "\n", r.body);
    }

    /* the key is a setting; its factory value is the one above */
    ASSERT_EQ(0, setsyscfg("WEB_CRYPT_KEY", "other key"));
    page_result r = run("<%local d><%call utils.crypt: admin, d>$(d)\n");
    EXPECT_EQ(every_other_byte(openssl_hmac(dir, "admin", "other key")) + "\n", r.body);

    EXPECT_EQ(-1, run("<%call utils.crypt: admin>\n").rc);      /* no variable */
}

struct timecmp_case {
    const char *t1, *t2, *result;
};

const timecmp_case timecmp_cases[] = {
    { "2008:001:00:00:00:", "2008:001:01:02:03:", "3723" },
    { "2007:365:23:59:59:", "2008:001:00:00:00:", "1" },         /* 1 x 365 + 1 - 365 days */
    { "2008:366:23:59:59:", "2009:001:00:00:00:", "1" },         /* 2008 had 366 days */
    { "2008:001:01:02:03:", "2008:001:00:00:00:", "-3723" },
    { "2009:001:00:00:00:", "2008:366:23:59:59:", "-1" },        /* the earlier year is time 2's */
    { "2008:010:00:00:00:", "2008:010:00:00:00:", "0" },
    { "2008:001:00", "2008:002:00", "86400" },                   /* the walk ends with the texts */
    { "2008:001:00:00:05", "2008:001:00:00:07", "2" },           /* a last field without ':' */
    { "", "2008:001:00:00:00:", "0" },
    { "+99999999999:1:", "-99999999999:1:", "-63071999936928000" },   /* clamped, no overflow */
};

TEST_F(CspPageTest, Timecmp)
{
    for (const auto &c : timecmp_cases) {
        SCOPED_TRACE(std::string(c.t1) + " -> " + c.t2);
        page_result r = run(std::string("<%local d><%call utils.timecmp: ") + c.t1 + ", " + c.t2 +
                            ", d>$(d)\n");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(std::string(c.result) + "\n", r.body);
    }
    EXPECT_EQ(-1, run("<%call utils.timecmp: 2008:001:00:00:00:, 2008:001:00:00:01:>\n").rc);
}

/* The clock's text is the calendar year and day: on 29 December 2008 (ISO week 1 of 2009) and
 * on 1 January 2010 (ISO week 53 of 2009) alike, so timecmp across New Year stays right. */
TEST_F(CspPageTest, GettimeAroundNewYear)
{
    ptime_fake_install();
    struct timeval tv = { 1230552000, 0 };                      /* 2008-12-29 12:00:00 UTC */
    ptime_fake_set_wall(&tv);
    EXPECT_EQ("2008:364:12:00:00:\n", run("$(utils.gettime)\n").body);
    EXPECT_EQ("2008-12-29 12:00:00 UTC\n", run("$(util.datetime)\n").body);   /* for people */
    tv.tv_sec = 1262304000;                                     /* 2010-01-01 00:00:00 UTC */
    ptime_fake_set_wall(&tv);
    EXPECT_EQ("2010:001:00:00:00:\n", run("$(util.gettimeNow)\n").body);   /* any such name */

    tv.tv_sec = 1230767999;                                     /* 2008-12-31 23:59:59 UTC */
    ptime_fake_set_wall(&tv);
    page_result r = run("<%local a := $(utils.gettime)>\n");
    std::string before = local("a");
    ptime_fake_advance_ms(2000);
    r = run("<%local b := $(utils.gettime)><%local d>"
            "<%call utils.timecmp: " + before + ", $(b), d>$(b) $(d)\n");
    ptime_fake_uninstall();
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("2009:001:00:00:01: 2\n", r.body);

    EXPECT_EQ("\n", run("$(utils.time)\n").body);                /* no other variables */
    EXPECT_EQ(0, run("<%set utils.gettime := 1>\n").rc);         /* assignments are ignored */
}

struct range_case {
    const char *range, *lower, *upper;
};

const range_case range_cases[] = {
    { "5", "0", "0" },        { "5 -", "5", "0" },     { "2 - 9", "2", "9" },
    { "2-9", "2", "9" },      { "-3 - 4", "-3", "4" }, { "10 - 20", "10", "20" },
    { "x", "0", "0" },        { "0x10 - 010", "16", "8" },
    { "7 x", "7", "0" },      { "+4-+6", "4", "6" },
};

TEST_F(CspPageTest, GetLowerAndUpper)
{
    for (const auto &c : range_cases) {
        SCOPED_TRACE(c.range);
        page_result r = run(std::string("<%call utils.getLower: ") + c.range +
                            ">|<%local u><%call utils.getUpper: " + c.range + ", u>$(u)\n");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(std::string(c.lower) + "|" + c.upper + "\n", r.body);
        EXPECT_NE(std::string::npos,
                  r.err.find(std::string("getLower: ") + c.range + "\nwrite: " + c.lower + "\n"))
            << r.err;
        EXPECT_NE(std::string::npos, r.err.find(std::string("getUpper: ") + c.range + "\n"));
    }
    EXPECT_EQ(-1, run("<%call utils.getUpper>\n").rc);
}

TEST_F(CspPageTest, ParseTokens)
{
    /* commas separate the call's arguments, so texts holding them come as values */
    page_result r = run("<%local t := a,,b;c><%local dl := ,;>"
                        "<%local p := -><%local q := -><%local s := ->"
                        "<%call utils.parseTokens: $(t), $(dl), p, q>$(p) $(q)|"
                        "<%call utils.parseTokens: ;x;, ;, p, q, s>$(p) $(q) $(s)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    /* pieces past the last variable are dropped, variables past the last piece kept */
    EXPECT_EQ("a b|x b -\n", r.body);
    EXPECT_EQ(-1, run("<%call utils.parseTokens: abc>\n").rc);
}

TEST_F(CspPageTest, GettextIntoThePageOrAVariable)
{
    std::string po = put("locale/m.po",
                         "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                         "msgid \"Reboot\"\nmsgstr \"Neu starten\"\n");
    std::string mo = dir.sub("locale/C.utf8/LC_MESSAGES/messages.mo");
    proc_harness msgfmt;
    ASSERT_EQ(0, proc_start(&msgfmt, {"msgfmt", "-o", mo, po}, ""));
    ASSERT_EQ(0, proc_wait_exit(&msgfmt, 20000)) << proc_output(&msgfmt);
    ASSERT_NE(nullptr, webadmin::bindtextdomain("messages", (dir.path + "/locale").c_str()));

    page_result r = run("<%call utils.gettext: Reboot>|<%local t><%call utils.gettext: Reboot, t>"
                        "$(t)|<%call utils.setlocale: C.utf8>"
                        "<%call utils.gettext: Reboot>|<%call utils.gettext: Reboot, t>$(t)\n");
    setlocale(LC_ALL, "C");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("Reboot|Reboot|Neu starten|Neu starten\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("gettext: \"Reboot\"\n")) << r.err;
    EXPECT_EQ(-1, run("<%call utils.gettext>\n").rc);
}

TEST_F(CspPageTest, SetlocaleCategories)
{
    EXPECT_EQ(0, run("<%call utils.setlocale: C.utf8>\n").rc);
    EXPECT_STREQ("C.utf8", setlocale(LC_MESSAGES, nullptr));
    EXPECT_STREQ("C", setlocale(LC_TIME, nullptr));
    EXPECT_EQ(0, run("<%call utils.setlocale: C.utf8, LC_TIME>\n").rc);
    EXPECT_STREQ("C.utf8", setlocale(LC_TIME, nullptr));
    EXPECT_EQ(0, run("<%call utils.setlocale: C, LC_ALL>\n").rc);
    EXPECT_STREQ("C", setlocale(LC_MESSAGES, nullptr));

    /* a locale the host lacks changes nothing and is no failure; a bad category is */
    EXPECT_EQ(0, run("<%call utils.setlocale: xx_YY, LC_ALL>\n").rc);
    EXPECT_STREQ("C", setlocale(LC_ALL, nullptr));
    EXPECT_EQ(-1, run("<%call utils.setlocale: C, lc_time>\n").rc);
    EXPECT_EQ(-1, run("<%call utils.setlocale: C, LC_PAPER>\n").rc);
    EXPECT_EQ(-1, run("<%call utils.setlocale>\n").rc);
}

}  // namespace

namespace {

/* The secret the forms are signed with: drawn when the modules start, 32 hexadecimal digits,
 * another one on every start. */
TEST_F(CspPageTest, SecretIsDrawnAtEachStart)
{
    ASSERT_EQ(0, csp_init());
    page_result first = run("$(utils.secret)\n");
    EXPECT_TRUE(std::regex_match(first.body, std::regex("[0-9a-f]{32}\n"))) << first.body;
    EXPECT_EQ(first.body, run("$(util.secret)\n").body);          /* the same within a run */
    ASSERT_EQ(0, csp_init());
    EXPECT_NE(first.body, run("$(utils.secret)\n").body);
    /* a page cannot set it */
    EXPECT_EQ(0, run("<%set utils.secret := 0>$(utils.secret)\n").rc);
    EXPECT_NE("0\n", run("$(utils.secret)\n").body);
}

}  // namespace

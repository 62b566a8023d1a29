/*
 * The page engine end to end: page texts run as a browser request would run them, checked by
 * the bytes the client receives, the page's result and what the engine reported.
 */
#include "csp_fixture.h"

#include <fstream>
#include <sstream>
#include <string>

#include "csp/csp_module.h"
#include "syscfg/syscfg.h"
#include "util/msgcat.h"

PROCESS_TESTS(CspPageTest);

namespace {

// Builds the nesting cases, where 16 open ifs are accepted and the 17th is refused, and the long
// expected texts of the filter tests.
std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each declaration stands on its own line, and that line end is written once the tag has
// succeeded. With n = 128, v0 to v126 leave 127 line ends and v127 fails, which is the body the
// "128 locals" case expects.
std::string many_locals(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "<%local v" + std::to_string(i) + ">\n";
    return s;
}

// The body is compared whole even when the page fails, so it also fixes what was already written
// before the error. The err text needs only to occur somewhere in standard error.
struct page_case {
    const char *what;
    std::string text;
    std::string body;
    int         rc;
    const char *err;      /* a text standard error must hold; "" for no check */
};

// The rest of the line after a done tag is written on every pass, so $(i) with a done behind it
// gives one line per value. In "for body over lines" a pass writes the for tag's line end, "row 1"
// with its own, and the done tag's: "\nrow 1\n\n". Bounds take C notation: 0x2 to 010 by 3 runs
// from 2 to 8 and gives 2, 5, 8. A negative start is accepted only through an expression, though a
// literal step may be -1. A loop with no pass to make fails the page, while a done without a for
// is ignored.
const page_case page_cases[] = {
    { "value between literal text", "a$(1 + 2)b\n", "a3b\n", 0, "" },
    { "else taken", "<%if 0>x<%else>y<%endif>\n", "y\n", 0, "" },
    { "negative value is true", "<%local v := -1><%if $(v)>A<%else>B<%endif>\n", "A\n", 0, "" },
    { "inner if false", "<%if 1><%if 0>x<%endif>y<%endif>\n", "y\n", 0, "" },
    { "skipped if's else does not end the skip",
      "<%if 0><%if 1>a<%else>b<%endif>c<%elif 1>d<%endif>\n", "d\n", 0, "" },
    { "first true elif only", "<%if 0>a<%elif 0>b<%elif 1>c<%elif 1>d<%else>e<%endif>\n",
      "c\n", 0, "" },
    { "elif after a taken branch", "<%if 1>a<%elif 1>b<%else>c<%endif>\n", "a\n", 0, "" },
    { "branches across lines", "<%if 0>\nno\n<%else>\nyes\n<%endif>\n", "\nyes\n\n", 0, "" },

    { "for 1 to 3", "<%for i = 1 to 3>$(i)<%done>\n", "1\n2\n3\n", 0, "" },
    { "for counting down", "<%for i = 3 to 1 step -1>$(i)<%done>\n", "3\n2\n1\n", 0, "" },
    { "for with a step", "<%for i = 1 to 10 step 4>$(i)<%done>\n", "1\n5\n9\n", 0, "" },
    { "for from a to b once", "<%for i = 2 to 2>$(i)<%done>\n", "2\n", 0, "" },
    { "for start from an expression", "<%for i = $(0 - 1) to 1>$(i)<%done>\n",
      "-1\n0\n1\n", 0, "" },
    { "for hex and octal bounds", "<%for i = 0x2 to 010 step 3>$(i)<%done>\n",
      "2\n5\n8\n", 0, "" },
    { "for body over lines", "<%for i = 1 to 2>\nrow $(i)\n<%done>\nend\n",
      "\nrow 1\n\n\nrow 2\n\nend\n", 0, "" },
    { "nested loops", "<%output disable>\n<%for i = 1 to 2>\n<%for j = 1 to 2>\n$(i)$(j)\n"
      "<%done>\n<%done>\n", "11122122", 0, "" },
    { "for up to the largest int ends",
      "<%for i = 2147483646 to 2147483647>$(i)<%done>\n", "2147483646\n2147483647\n", 0, "" },
    { "for that never runs", "<%for i = 3 to 1>$(i)<%done>\n", "", -1,
      "process control tag failed!" },
    { "for with step 0", "<%for i = 1 to 3 step 0>", "", -1, "process control tag failed!" },
    { "for with a signed start", "<%for i = -1 to 1>", "", -1, "invalid for statement: -1 to 1" },
    { "for without =", "<%for i 1 to 3>", "", -1, "= expected!" },
    { "for without to", "<%for i = 1 until 3>", "", -1, "'to' expected" },
    { "for with a word as end", "<%for i = 1 to x>", "", -1, "invalid to statement: x" },
    { "for end not numeric", "<%for i = 1 to $('a')>", "", -1,
      "'to' must follow a numeric expression" },
    { "for step not numeric", "<%for i = 1 to 3 step $('a')>", "", -1,
      "'step' must follow a numeric expression" },
    { "for expression without )", "<%for i = $(1 to 3>", "", -1, ") missing!" },
    { "for beyond an int", "<%for i = 1 to 99999999999>", "", -1, "" },
    { "for inside a skipped branch", "<%if 0><%for i = 1 to 3>x<%done><%endif>y\n", "y\n", 0, "" },
    { "done without for", "<%done>ok\n", "ok\n", 0, "" },

    { "16 nested ifs", repeat("<%if 1>", 16) + "in\n", "in\n", 0, "" },
    { "17 nested ifs", repeat("<%if 1>", 17) + "in\n", "", -1, "to many nested control" },
    { "17 nested fors", repeat("<%for i = 1 to 1>", 17), "", -1, "too many nested control" },
    { "elif without if", "<%elif 1>", "", -1, "elif not match" },
    { "else without if", "<%else>", "", -1, "else not match" },
    { "endif without if", "<%endif>", "", -1, "endif not match" },
    { "else of a for", "<%for i = 1 to 2><%else>", "", -1, "else not match" },

    { "local value trimmed", "<%local a := x y >[$(a)]\n", "[x y]\n", 0, "" },
    { "local from an expression", "<%local a := $(2 * 3)>$(a)\n", "6\n", 0, "" },
    { "local without a value", "<%local a>[$(a)]\n", "[]\n", 0, "" },
    { "local twice", "<%local a := 1><%local a>", "", -1,
      "local variable \"a\" already exist\n" },
    { "128 locals", many_locals(128), std::string(127, '\n'), -1, "too many local varialbe\n" },

    { "url-encoded values", "<%local x := a b&c><%local y><%output url-encoded>$(x)$(y)\n",
      "a+b%26c\n", 0, "" },
    { "filter none again", "<%output url-encoded>$('a b')<%output none>$('a b')\n",
      "a+ba b\n", 0, "" },
    { "mode compared without case", "<%output HTML-Safe>$('<')\n", "&lt;\n", 0, "" },
    { "literal text is never filtered", "<%output xml-safe><b>$('&')</b>\n",
      "<b>&amp;</b>\n", 0, "" },
    { "disabled output keeps values", "<%output disable>text$(1)more\n<%output enable>x\n",
      "1x\n", 0, "disable output\n" },
    { "unknown output mode", "<%output loud>", "", -1, "set output: loud\n" },

    { "exit", "a<%exit>b\n", "a", 1, "" },
    { "exit in a skipped branch", "<%if 0><%exit><%endif>b\n", "b\n", 0, "" },
    { "skipped tags do nothing",
      "<%if 0><%local q := 1><%output disable><%call no.such><%gain 9.CGC := 1><%endif>"
      "[$(q)]\n", "[]\n", 0, "" },
    { "skipped value is not evaluated", "<%if 0>$(-1)<%endif>ok\n", "ok\n", 0, "" },

    { "')' missing", "a$(1\n", "a", -1, "page.csp:1: ')' missing!\n" },
    { "'>' missing", "a\n<%if 1\n", "a\n", -1, "page.csp:2: '>' missing!\n" },
    { "')' missing while skipping", "<%if 0>$(1<%endif>\n", "", -1, "')' missing!" },
    { "invalid expression", "\n\n$(-1)\n", "\n\n", -1, "page.csp:3: invalid expr!\n" },
    { "tag name followed by (", "<%if(1)>", "", -1, "trailing charator: (" },
    { "tag name not a letter", "<%1>", "", -1, "invalid tag name: 1" },
    { "unknown tag", "<%nosuch x>", "", -1, "unkown control tag: \"nosuch\"\n" },
    { "tag names have case", "<%IF 1>", "", -1, "unkown control tag: \"IF\"\n" },
    { "failure message follows the tag's", "<%else>", "", -1,
      "else not matchpage.csp:1: process control tag failed!\n" },

    { "trace", "<%trace n=$(1 + 1) end>ok\n", "ok\n", 0, "trace: n=2 end\n" },
    { "trace without )", "<%trace n=$(7 >\n", "\n", 0, "trace: n=missing ')'\n7\n" },
    { "trace expression fails", "<%trace $(-)>", "", -1, "trace: " },

    { "set of a store name", "<%set a := 5>$(a)\n", "5\n", 0, "" },
    { "set of a local", "<%local a><%set a := $(1 + 1)>$(a)\n", "2\n", 0, "" },
    { "set of a computed name", "<%set @x := 1>", "", -1, "process control tag failed!" },
    { "set without a name", "<%set := 1>", "", -1, "cannot get ident!\n" },
    { "set without :=", "<%set a = 1>", "", -1, "':=' required" },
    { "set expression fails", "<%set a := $(-)>", "", -1, "eval_expr failed!\n" },
    { "set of a module that does not exist", "<%set a.b := 1>", "", -1, "can not find module: a" },

    { "division by zero fails the page", "$(1 / 0)\n", "", -1,
      "do op(138, 1, 0, 1) failed\n" },
};

// One page per row, with the store reloaded first because rows such as "set of a store name"
// change it.
TEST_F(CspPageTest, Pages)
{
    for (const page_case &c : page_cases) {
        SCOPED_TRACE(c.what);
        syscfg_reload();
        page_result r = run(c.text);
        EXPECT_EQ(c.rc, r.rc);
        EXPECT_EQ(c.body, r.body);
        if (*c.err) {
            EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        }
        // Result 1 is an exit tag ending the page early, which is no error, so like 0 it must
        // leave no failure report.
        if (c.rc == 1 || c.rc == 0) {
            EXPECT_EQ(std::string::npos, r.err.find("failed!")) << r.err;
        }
    }
}

TEST_F(CspPageTest, LoopVariableKeepsItsLastValue)
{
    // The loop body is empty, so the value read afterwards comes from the for and done tags alone.
    EXPECT_EQ(0, run("<%for i = 1 to 3><%done>\n").rc);
    EXPECT_EQ("3", local("i"));
    EXPECT_EQ(0, run("<%for i = 1 to 8 step 3><%done>\n").rc);
    // The passes see 1, 4 and 7. The next value, 10, lies beyond 8 and is not stored.
    EXPECT_EQ("7", local("i"));
}

/* The head goes with the first write, carrying the no-cache line once; a page that writes
 * nothing sends nothing. */
TEST_F(CspPageTest, HeadWithTheFirstWrite)
{
    page_result r = run("\n$(1)\n");
    EXPECT_EQ("\n1\n", r.body);
    EXPECT_EQ(0u, r.head.find("HTTP/1.0 200 OK\n"));
    size_t at = r.head.find("Cache-Control: no-cache\n");
    ASSERT_NE(std::string::npos, at);
    // Searches on from just behind the first match, so a second header line of that name would be
    // found.
    EXPECT_EQ(std::string::npos, r.head.find("Cache-Control", at + 1));

    // The if stays open to the end of the text and everything after it is skipped, line ends
    // included. With no write there is no head either.
    r = run("<%if 0>\nnothing\n");
    EXPECT_EQ("", r.head);
    EXPECT_EQ("", r.body);
}

TEST_F(CspPageTest, RequestVariablesListedAtStart)
{
    request_var("user", "ann");
    request_var("pass", "x");
    page_result r = run("$(user)\n");
    EXPECT_EQ("ann\n", r.body);
    // Searching for both lines as one string also checks that they stand next to each other in the
    // order in which the variables were added.
    EXPECT_NE(std::string::npos, r.out.find("Variable 'user'\nVariable 'pass'\n")) << r.out;
}

TEST_F(CspPageTest, HtmlSafeValues)
{
    request_var("v", "<a & b>");
    request_var("q", "\"x' onclick='y\"");
    // The filter works on values only, so the page's own tags stay markup. Both kinds of quote are
    // escaped, which keeps the value of q inside the title attribute although it contains a single
    // quote itself.
    page_result r = run("<%output html-safe><b>$(v)</b><a title='$(q)'>\n");
    EXPECT_EQ("<b>&lt;a &amp; b&gt;</b><a title='&quot;x&#39; onclick=&#39;y&quot;'>\n", r.body);
}

TEST_F(CspPageTest, LookupOrder)
{
    /* each layer hides the ones below it: local, request, store, environment */
    setenv("CSPLAYER", "env", 1);
    page_result r = run("$(CSPLAYER)\n");
    EXPECT_EQ("env\n", r.body);
    // A value found only in the environment is reported on standard error, which shows that the
    // lookup went through the layers above it first.
    EXPECT_NE(std::string::npos, r.err.find("get env CSPLAYER=env\n")) << r.err;

    ASSERT_EQ(0, setsyscfg("CSPLAYER", "store"));
    EXPECT_EQ("store\n", run("$(CSPLAYER)\n").body);

    request_var("CSPLAYER", "request");
    EXPECT_EQ("request\n", run("$(CSPLAYER)\n").body);

    request_var("CSPLAYER", "request");
    EXPECT_EQ("local\n", run("<%local CSPLAYER := local>$(CSPLAYER)\n").body);
    unsetenv("CSPLAYER");

    /* a set reaches the store, never the request or the environment */
    request_var("CSPLAYER", "request");
    // The tag changes the store, yet the page still shows the request's value because that layer
    // hides the store. Only the direct read below shows the new value.
    EXPECT_EQ("request\n", run("<%set CSPLAYER := new>$(CSPLAYER)\n").body);
    EXPECT_STREQ("new", getsyscfg("CSPLAYER"));
}

TEST_F(CspPageTest, ComputedStoreNames)
{
    // The expected text comes from the store itself, and a null answer counts as empty, so the
    // test does not depend on the host having an address for eth0.
    const char *ip = getsyscfg("@eth0_ip");
    EXPECT_EQ(std::string(ip ? ip : "") + "\n", run("$(@eth0_ip)\n").body);
    /* '@' names are the store's own: a local of that name is never consulted */
    EXPECT_EQ(std::string(ip ? ip : "") + "\n", run("<%local @eth0_ip := 1>$(@eth0_ip)\n").body);
}

/* ---- include ---- */

TEST_F(CspPageTest, IncludeKeepsTheRestOfTheLine)
{
    put("part.csp", "B1\nB2\n");
    // Text before the tag, the included page and the remainder of the line are written in that
    // order, so c$(1) follows directly on the line end of B2.
    page_result r = run("a<%include part.csp>c$(1)\n");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("aB1\nB2\nc1\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("include part.csp\n"));
}

TEST_F(CspPageTest, IncludeShapes)
{
    // This part has no line end of its own, while outer.csp has one. That is why the first page
    // below ends in two line ends, outer.csp's and its own, and the page that includes inner.csp
    // directly ends in one.
    put("sub/inner.csp", "[$(v)]");
    put("sub/outer.csp", "<%include inner.csp>\n");    /* relative to its own folder */
    std::string abs = dir.path + "/sub/inner.csp";

    EXPECT_EQ("[1]\n\n", run("<%local v := 1><%include sub/outer.csp>\n").body);
    // An absolute path is taken as it stands, and the blank before the closing > is not part of
    // the name.
    EXPECT_EQ("[2]\n", run("<%local v := 2><%include " + abs + " >\n").body);
    // The file name may come from an expression; the result is again looked up relative to the
    // including page.
    EXPECT_EQ("[3]\n", run("<%local v := 3><%local p := sub/inner.csp><%include $(p)>\n").body);

    page_result r = run("<%include nosuch.csp>ok\n");      /* nothing to include: goes on */
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("ok\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("include nosuch.csp\n"));
}

TEST_F(CspPageTest, IncludedPageSharesTheContext)
{
    /* locals and the output mode cross the include both ways */
    put("inc.csp", "<%local w := in>$(v)<%output url-encoded>\n");
    // The included page reads v, declared outside, and writes "out" with its line end. Back in the
    // outer page w is known and the url-encoded mode still applies, so 'a b' comes out as a+b.
    page_result r = run("<%local v := out><%include inc.csp>$(w)$('a b')\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("out\nina+b\n", r.body);

    /* so does the control stack: an included endif ends the including page's if */
    put("close.csp", "<%endif>");
    // Skipping starts in the outer page and is ended by the included one, so include tags have to
    // be followed even in a skipped branch.
    r = run("<%if 0><%include close.csp>shown\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("shown\n", r.body);
}

TEST_F(CspPageTest, IncludeEndsAndFails)
{
    put("exit.csp", "b<%exit>x\n");
    // The exit ends the including page as well: neither the rest of exit.csp nor z nor the next
    // line is written, and the result 1 is passed up without a failure report.
    page_result r = run("a<%include exit.csp>z\nlater\n");
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ("ab", r.body);
    EXPECT_EQ(std::string::npos, r.err.find("failed")) << r.err;

    put("bad.csp", "\n$(-)\n");
    r = run("a<%include bad.csp>z\n");
    EXPECT_EQ(-1, r.rc);
    // Each level reports its own position: first the included file with the line of the bad
    // expression, then the outer page with the line of its include tag.
    EXPECT_NE(std::string::npos, r.err.find("bad.csp:2: invalid expr!\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("page.csp:1: process control tag failed!\n"));

    /* while skipping, an included page writes nothing but its errors still count */
    put("quiet.csp", "text $(1)\n");
    r = run("<%if 0><%include quiet.csp><%endif>ok\n");
    EXPECT_EQ("ok\n", r.body);
    // The missing ) is an error of scanning, not of evaluation, so it is found although the value
    // would never be written.
    put("broken.csp", "text $(1\n");
    EXPECT_EQ(-1, run("<%if 0><%include broken.csp><%endif>ok\n").rc);
}

TEST_F(CspPageTest, IncludeDepthIsBounded)
{
    put("self.csp", "x<%include self.csp>\n");
    page_result r = run_path(dir.path + "/self.csp");
    EXPECT_EQ(-1, r.rc);
    // The first page writes its x before including itself, and so does each nested copy. With 16
    // includes allowed that makes 17, and the x of a further level must not appear.
    EXPECT_EQ(std::string(CSP_INCLUDE_MAX + 1, 'x'), r.body);
    EXPECT_NE(std::string::npos, r.err.find("more than 16 nested includes\n")) << r.err;

    /* sixteen levels are fine: the page includes l0, ..., l14 includes l15 */
    for (int i = 0; i < CSP_INCLUDE_MAX - 1; i++)
        put(("l" + std::to_string(i) + ".csp").c_str(),
            std::to_string(i % 10) + "<%include l" + std::to_string(i + 1) + ".csp>");
    // Ends the chain: the files before it each write the last digit of their number and include
    // the next, so l0 to l14 give 0 to 9 and then 0 to 4.
    put(("l" + std::to_string(CSP_INCLUDE_MAX - 1) + ".csp").c_str(), "end\n");
    r = run("<%include l0.csp>");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("012345678901234end\n", r.body);
}

/* Pages from an archive: a loop seeks inside the member, and an include finds its sibling. */
TEST_F(CspPageTest, ArchiveMembers)
{
    // In the archive a line with % and a name opens a member and %% closes it. The folder
    // web/pages in the path asked for stands for the archive web/pages.hta, and part.csp is found
    // as a member beside main.csp.
    put("web/pages.hta",
        "%main.csp\n"
        "<%for i = 1 to 2>\n"
        "row $(i)<%include part.csp>\n"
        "<%done>\n"
        "end\n"
        "%%\n"
        "%part.csp\n"
        "<%for j = 1 to 2>[$(i)$(j)]<%done>\n"
        "%%\n");
    page_result r = run_path(dir.path + "/web/pages/main.csp");
    EXPECT_EQ(0, r.rc) << r.err;
    /* each line end that is scanned is written: the for tag's, the include's, the done's */
    EXPECT_EQ("\nrow 1[11]\n[12]\n\n\n\nrow 2[21]\n[22]\n\n\nend\n", r.body);

    put("web/pages.hta", "%bad.csp\nline\n$(-)\n%%\n");
    r = run_path(dir.path + "/web/pages/bad.csp");
    EXPECT_EQ(-1, r.rc);
    // The member's opening line is counted too: %bad.csp is 1, "line" is 2 and the expression is
    // on 3.
    EXPECT_NE(std::string::npos, r.err.find("bad.csp:3: invalid expr!\n")) << r.err;
}

/* ---- the language follows LANG ---- */

TEST_F(CspPageTest, SettingLangSwitchesTheCatalogue)
{
    std::string locale_dir = dir.path + "/locale";
    std::string po = put("locale/m.po",
                         "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                         "msgid \"Save\"\nmsgstr \"Sichern\"\n");
    // The compiled catalogue has to lie in locale, LC_MESSAGES and domain order below the bound
    // folder, or the lookup for C.utf8 would not find it.
    std::string mo = dir.sub("locale/C.utf8/LC_MESSAGES/messages.mo");
    proc_harness msgfmt;
    ASSERT_EQ(0, proc_start(&msgfmt, {"msgfmt", "-o", mo, po}, ""));
    // The catalogue must be complete before the page runs, so the test waits for msgfmt and shows
    // its output if it fails.
    ASSERT_EQ(0, proc_wait_exit(&msgfmt, 20000)) << proc_output(&msgfmt);
    ASSERT_NE(nullptr, webadmin::bindtextdomain("messages", locale_dir.c_str()));

    /* only a locale this host has can be switched to; C.utf8 always is */
    page_result r = run("$(\"Save\") $('Save')\n<%set LANG := C.utf8>$(\"Save\") $('Save')\n");
    EXPECT_EQ(0, r.rc) << r.err;
    // Text in double quotes goes through the catalogue and text in single quotes does not. The
    // switch takes effect within the page, from the set tag on; what was written before stays as
    // it was.
    EXPECT_EQ("Save Save\nSichern Save\n", r.body);
    EXPECT_STREQ("C.utf8", getsyscfg("LANG"));
}

/* ---- the gain tag and the DSP device ---- */

struct gain_case {
    // A null device means that no device file is created, so opening it fails. Otherwise the file
    // starts empty and its final content is compared with log.
    const char *tag;
    const char *device;    /* under DEVICE_ROOT */
    const char *log;       /* what the device was told */
    int         rc;
    const char *err;
};

// The digit before the dot picks the device, and names are matched without case. The _E form adds
// 0x100 to the value and _D does not: 1.cgc_e := 5 sends 0x105. Without a suffix AFEGC behaves
// like _E, giving 0x103 for 3, but CGC sends a plain 0x003. An unknown name opens and closes the
// device and the page goes on, whereas an unknown suffix fails it. A missing := or a bad
// expression fails before the device is opened, so the log stays empty.
const gain_case gain_cases[] = {
    { "<%gain 0.AFEGC_D := 0x20>", "dev/vpdspctl0", "open\nioctl 0x4004563d 0x00000020\nclose\n", 0, "" },
    { "<%gain 1.cgc_e := 5>", "dev/vpdspctl1", "open\nioctl 0x4004560a 0x00000105\nclose\n", 0, "" },
    { "<%gain 0.AFEGC := 3>", "dev/vpdspctl0", "open\nioctl 0x4004563d 0x00000103\nclose\n", 0, "" },
    { "<%gain 0.CGC := 3>", "dev/vpdspctl0", "open\nioctl 0x4004560a 0x00000003\nclose\n", 0, "" },
    { "<%gain 0.VGC.E := 0x1ff>", "dev/vpdspctl0", "open\nioctl 0x4004560b 0x000001ff\nclose\n", 0, "" },
    { "<%gain 0.vgc_d := $(2 * 8)>", "dev/vpdspctl0", "open\nioctl 0x4004560b 0x00000010\nclose\n", 0, "" },
    { "<%gain 0.XYZ := 3>", "dev/vpdspctl0", "open\nclose\n", 0, "" },
    { "<%gain 0.CGC_X := 3>", "dev/vpdspctl0", "open\nclose\n", -1, "invalid gain control value: 3\n" },
    { "<%gain 2.CGC_E := 1>", nullptr, "", -1, "open dsp /dev/vpdspctl2: No such file or directory\n" },
    { "<%gain 0.CGC_E 1>", "dev/vpdspctl0", "", -1, "':=' required" },
    { "<%gain 0.CGC_E := $(-)>", "dev/vpdspctl0", "", -1, "eval_expr failed!\n" },
};

TEST_F(CspPageTest, GainRequests)
{
    for (const gain_case &c : gain_cases) {
        SCOPED_TRACE(c.tag);
        std::string device;
        if (c.device)
            device = put(c.device, "");
        page_result r = run(std::string(c.tag) + "ok\n");
        EXPECT_EQ(c.rc, r.rc);
        // The text after the tag shows whether the page went on, since a failing tag ends it
        // before anything is written.
        EXPECT_EQ(c.rc == 0 ? "ok\n" : "", r.body);
        if (c.device) {
            EXPECT_EQ(c.log, read_file(device));
        }
        // An empty err is found at position 0, so rows without a message pass here.
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("process_ctrl_tag(): ")) << r.out;
    }
}

TEST_F(CspPageTest, GainDeviceFails)
{
    std::string device = put("dev/vpdspctl0", "");
    // Makes the request fail after the device has been opened, so that the error path between open
    // and close is run.
    setenv("DSPCTL_FAIL", "ioctl", 1);
    page_result r = run("<%gain 0.CGC_E := 0x21>ok\n");
    EXPECT_EQ(-1, r.rc);
    // The message shows the value as sent, in hex without a prefix: 0x21 with the _E bit is 121.
    // Below, 7 is padded to two digits.
    EXPECT_NE(std::string::npos,
              r.err.find("cannot set calibration gain control: 121: Input/output error\n"))
        << r.err;
    r = run("<%gain 0.AFEGC_D := 7>ok\n");
    EXPECT_NE(std::string::npos, r.err.find("cannot set gain control: 07: Input/output error\n"))
        << r.err;
    // The device is closed after a failed request too, and both pages add to the same file.
    EXPECT_EQ("open\nioctl 0x4004560a 0x00000121 failed\nclose\n"
              "open\nioctl 0x4004563d 0x00000007 failed\nclose\n", read_file(device));
}

/* ---- output filters ---- */

TEST(CspFilters, XmlEscape)
{
    // The filters are called with a null page, so they must produce their result without reading
    // from it.
    csp_page *page = nullptr;
    EXPECT_STREQ("&lt;a &amp; b&gt;", xml_escape(page, "<a & b>", 7));
    EXPECT_STREQ("&quot;&#39;", xml_escape(page, "\"'", 2));
    // The length limits what is read, here to two of three characters; in the next check the
    // terminating null ends the text before the length of 5 is reached.
    EXPECT_STREQ("ab", xml_escape(page, "abc", 2));
    EXPECT_STREQ("", xml_escape(page, "", 5));

    /* the longest value, all quotes, comes out whole */
    std::string quotes(CSP_VALUE_SIZE - 1, '"');
    // Each quote grows to six characters, so 127 of them need 127 * 6 = 762.
    EXPECT_EQ(repeat("&quot;", CSP_VALUE_SIZE - 1), xml_escape(page, quotes.c_str(), 127));
    /* a longer text stops before the entity that would not fit */
    std::string more(300, '"');
    EXPECT_EQ(repeat("&quot;", CSP_VALUE_SIZE - 1), xml_escape(page, more.c_str(), 300));
    std::string mixed = std::string(760, 'a') + "&";
    // The 760 letters leave room for a few more characters, but &amp; would bring the text to 765.
    // It is dropped whole, never cut in the middle.
    EXPECT_EQ(std::string(760, 'a'), xml_escape(page, mixed.c_str(), 761));
}

TEST(CspFilters, UrlEncode)
{
    csp_page *page = nullptr;
    EXPECT_STREQ("a+b%26c", url_encode(page, "a b&c"));
    // Letters, digits, dot, underscore and hyphen pass unchanged, and ~ is escaped. The byte 0xff
    // must come out as two hex digits, which would go wrong if it were widened as a negative char.
    EXPECT_STREQ("AZaz09._-%2F%7E%FF", url_encode(page, "AZaz09._-/~\xff"));
    EXPECT_STREQ("", url_encode(page, ""));
    // The result is cut at 255 characters without an error.
    EXPECT_EQ(std::string(255, 'a'), url_encode(page, std::string(300, 'a').c_str()));
    // 85 escapes of three characters fill the 255 exactly, so the remaining input is dropped.
    EXPECT_EQ(repeat("%26", 85), url_encode(page, std::string(100, '&').c_str()));
    /* an escape needs three places: at 254 characters it no longer fits */
    EXPECT_EQ(std::string(254, 'a'), url_encode(page, (std::string(254, 'a') + "&b").c_str()));
}

}  // namespace

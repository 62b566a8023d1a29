/*
 * The module table: lookups by prefix, calls by whole names, the call tag's arguments and
 * the results of methods, through a test table of modules and through the built-in one.
 */
#include "csp_fixture.h"

#include "csp/csp_module.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// State shared by the test methods: each call of m_record replaces got_args, m_setvar replaces
// last_set, and the init functions append to inits. SetUp clears the first two, so a test that
// looks at inits has to clear it before calling csp_init.
std::vector<std::string> got_args;
std::string              last_set;
std::vector<std::string> inits;

// The argument array ends with a null pointer, not a count. Clearing first means the vector holds
// just the latest call, and a call without arguments leaves it empty.
int m_record(csp_page *, char **args)
{
    got_args.clear();
    for (; *args; args++)
        got_args.emplace_back(*args);
    return 0;
}

// Lets a page choose the method's result by its first argument; without one the result is 0.
int m_ret(csp_page *, char **args)
{
    return args[0] ? atoi(args[0]) : 0;
}

/* writes through the page, as the modules do */
int m_write(csp_page *page, char **args)
{
    // Reads args[0] unchecked, so a tag calling this method must pass an argument.
    return csp_write(page, args[0], static_cast<int>(strlen(args[0]))) < 0 ? -1 : 0;
}

// The returned pointer refers to a static string and holds only until the next call. The name
// "none" gives null, which the page shows as an empty value.
const char *m_getvar(csp_page *, const char *name)
{
    static std::string v;
    if (strcmp(name, "none") == 0)
        return nullptr;
    v = "got:" + std::string(name);
    return v.c_str();
}

// The number in the value becomes the result, so a page picks success or failure by what it sets:
// 7 passes, -1 fails the tag.
int m_setvar(csp_page *, const char *name, const char *value)
{
    last_set = std::string(name) + "=" + value;
    return atoi(value);
}

int init_ok()   { inits.push_back("ok"); return 0; }
int init_bad()  { inits.push_back("bad"); return -1; }
int init_late() { inits.push_back("late"); return 0; }

const csp_method test_methods[] = {
    { "record", m_record },
    { "ret",    m_ret },
    { "write",  m_write },
    { nullptr,  nullptr },
};

const csp_module mod_utils = { "utils", init_ok, m_getvar, m_setvar, test_methods };
const csp_module mod_ut    = { "ut", nullptr, nullptr, nullptr, nullptr };
const csp_module mod_m     = { "m", init_ok, nullptr, nullptr, test_methods };
// Order matters here: "u", "ut" and "util" all begin "utils", which comes first. A variable
// $(ut.x) therefore reaches mod_utils although a module is named exactly "ut".
const csp_module *const test_table[] = { &mod_utils, &mod_ut, &mod_m, nullptr };

class CspModuleTest : public CspPageTest {
protected:
    void SetUp() override
    {
        CspPageTest::SetUp();
        csp_set_module_table(test_table);
        got_args.clear();
        last_set.clear();
    }
};

// On a failing rc the args member is not compared; the test then demands that the method was never
// reached.
struct args_case {
    std::string               tag;
    std::vector<std::string>  args;
    int                       rc;
};

// Blanks around an argument go and inner ones stay. A quote at either end of the list is dropped,
// even when the two differ. Commas split before expressions are evaluated, so $(v) holding "1,2"
// stays one argument. Ten arguments are the limit, and a trailing comma after the tenth counts as
// an empty eleventh. An argument may hold 255 characters but not 256.
const args_case args_cases[] = {
    { "<%call m.record: 3 - 7, v>", { "3 - 7", "v" }, 0 },
    { "<%call m.record: 'a, b\">", { "a", "b" }, 0 },
    { "<%call m.record: a,>", { "a", "" }, 0 },
    { "<%call m.record: , a>", { "", "a" }, 0 },
    { "<%call m.record:   a  ,   b c  ,c  >", { "a", "b c", "c" }, 0 },
    { "<%call m.record>", {}, 0 },
    { "<%call m.record:>", {}, 0 },
    { "<%call m.record:   >", {}, 0 },
    { "<%call  m.record  : x>", { "x" }, 0 },
    { "<%local v := 1,2><%call m.record: $(v), z>", { "1,2", "z" }, 0 },
    { "<%call m.record: a$(1 + 1)b, $(9>", { "a2b", "9" }, 0 },
    { "<%call m.record: 1,2,3,4,5,6,7,8,9,10>", { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10" }, 0 },
    { "<%call m.record: 1,2,3,4,5,6,7,8,9,10,11>", {}, -1 },
    { "<%call m.record: 1,2,3,4,5,6,7,8,9,10,>", {}, -1 },
    { "<%call m.record: " + std::string(255, 'a') + ">", { std::string(255, 'a') }, 0 },
    { "<%call m.record: " + std::string(256, 'a') + ">", {}, -1 },
    { "<%call m.record: $(-)>", {}, -1 },
};

TEST_F(CspModuleTest, CallArguments)
{
    for (const args_case &c : args_cases) {
        SCOPED_TRACE(c.tag);
        // The marker tells a method called with no arguments, which empties the vector, from a
        // method not called at all.
        got_args = { "untouched" };
        page_result r = run(c.tag + "ok\n");
        EXPECT_EQ(c.rc, r.rc) << r.err;
        if (c.rc == 0) {
            EXPECT_EQ(c.args, got_args);
        } else {
            EXPECT_EQ(std::vector<std::string>{ "untouched" }, got_args);
        }
    }
}

TEST_F(CspModuleTest, MethodResults)
{
    page_result r = run("a<%call m.ret: 1>b\n");          /* ends the page quietly */
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ("a", r.body);
    EXPECT_EQ(std::string::npos, r.err.find("failed")) << r.err;

    r = run("a<%call m.ret: -1>b\n");
    EXPECT_EQ(-1, r.rc);
    // Two reports are expected: the call names its method, then the page adds the file and line of
    // the tag.
    EXPECT_NE(std::string::npos, r.err.find("function call m.ret failed!\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("page.csp:1: process control tag failed!\n"));

    r = run("a<%call m.ret: 5>b<%call m.ret: -2>c\n");    /* other values go on */
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("abc\n", r.body);

    r = run("<%call m.write: hi>!\n");
    EXPECT_EQ("hi!\n", r.body);
    // Output written by a method through the page brings the head with it, just as the page's own
    // text does.
    EXPECT_NE(std::string::npos, r.head.find("Cache-Control: no-cache\n"));
}

TEST_F(CspModuleTest, CallNamesMatchWhole)
{
    // Calls need the whole module name, unlike variables, so "util" fails here. Without a dot the
    // whole text is taken as the module and the method part is empty, hence "nodot." in the
    // message.
    static const struct { const char *tag; const char *err; } cases[] = {
        { "<%call util.record: a>", "no module name: util" },
        { "<%call utils.nosuch>", "no method name \"nosuch\" in module \"utils\"" },
        { "<%call ut.record>", "no method name \"record\" in module \"ut\"" },   /* no methods */
        { "<%call nodot>", "function call nodot. failed!\n" },
        { "<%call .record>", "no module name: " },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        page_result r = run(std::string(c.tag) + "\n");
        EXPECT_EQ(-1, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
    EXPECT_EQ(0, run("<%call utils.record: x>\n").rc);
    EXPECT_EQ(std::vector<std::string>{ "x" }, got_args);
}

// A variable name splits at its first dot: utils.a.b asks the module for "a.b".
TEST_F(CspModuleTest, VariablesByPrefix)
{
    /* 'util' is the start of "utils", the first module in table order that fits */
    EXPECT_EQ("got:gettime|got:a.b|got:x|\n",
              run("$(util.gettime)|$(utils.a.b)|$(u.x)|$(ut.none)\n").body);
    // An unknown module in a value is reported but leaves an empty text and the page goes on; in a
    // set tag, below, it fails the page.
    page_result r = run("[$(nomod.x)]\n");
    EXPECT_EQ("[]\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("can not find module: nomod\n")) << r.err;

    /* set through a module gives the module's result to the tag */
    r = run("<%set util.level := 7>ok\n");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("level=7", last_set);
    EXPECT_EQ(-1, run("<%set util.level := -1>ok\n").rc);
    EXPECT_EQ(-1, run("<%set m.level := 1>ok\n").rc);       /* a module without variables */
    r = run("<%set zz.level := 1>ok\n");
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("can not find module: zz")) << r.err;
}

TEST_F(CspModuleTest, InitStopsAtTheFirstFailure)
{
    const csp_module bad = { "bad", init_bad, nullptr, nullptr, nullptr };
    const csp_module late = { "late", init_late, nullptr, nullptr, nullptr };
    // mod_ut has no init function and must be passed over, while late stands behind the failing
    // module to show that csp_init goes no further.
    const csp_module *const failing[] = { &mod_utils, &mod_ut, &bad, &late, nullptr };

    inits.clear();
    csp_set_module_table(failing);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, csp_init());
    EXPECT_EQ("cannot init module: bad\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ((std::vector<std::string>{ "ok", "bad" }), inits);

    inits.clear();
    csp_set_module_table(test_table);
    EXPECT_EQ(0, csp_init());
    // The two entries come from mod_utils and mod_m.
    EXPECT_EQ((std::vector<std::string>{ "ok", "ok" }), inits);
}

/* The built-in table: every module in its place and each initialises. */
TEST_F(CspPageTest, BuiltInModules)
{
    // The order is part of the check because the first prefix match wins: "sys" fits both syscfg
    // and system, and syscfg has to come first.
    static const char *const names[] = { "utils", "syscfg", "httpd", "update", "tools",
                                         "system", "mdb" };
    size_t i = 0;
    for (; csp_modules[i]; i++) {
        // Stops the test before names is read past its end, should the table be longer; the
        // comparison after the loop catches a shorter one.
        ASSERT_LT(i, sizeof names / sizeof names[0]);
        EXPECT_STREQ(names[i], csp_modules[i]->name);
    }
    EXPECT_EQ(sizeof names / sizeof names[0], i);
    EXPECT_EQ(0, csp_init());

    page_result r = run("<%call utils.nosuch: a, b>\n");
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("no method name \"nosuch\" in module \"utils\""))
        << r.err;
    // The short form that works for variables is refused for calls in the built-in table too.
    r = run("<%call util.crypt: a, b>\n");
    EXPECT_NE(std::string::npos, r.err.find("no module name: util")) << r.err;
}

}  // namespace

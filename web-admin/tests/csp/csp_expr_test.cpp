/*
 * Expressions and conditions on a page of their own: no server, locals set by hand, the
 * configuration store in a private DEVICE_ROOT.
 */
#include "csp/csp_expr.h"

#include "csp/csp_module.h"
#include "csp/csp_page.h"
#include "syscfg/syscfg.h"
#include "testing/proc_harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Feeds texts to the expression and condition evaluators and compares the value, its truth or the
// message on stderr. The fixture builds a page with neither server nor input, gives it a handful
// of locals and points the configuration store at a private directory, so names in a text resolve
// to known values. Tables drive the larger tests; operators and integers are parsed without a
// page. The last test writes through csp_setvar and reads back from the page or the store.
class CspExprTest : public ::testing::Test {
protected:
    test_dir                   dir;
    std::unique_ptr<csp_page>  page{new csp_page};

    void SetUp() override
    {
        // The root is set before the reload, so the store is read again from this test's
        // directory.
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        syscfg_reload();
        csp_page_init(page.get(), nullptr, nullptr);
        set_local("a", "x");
        set_local("b", "y");
        set_local("s", "abc");
        set_local("sp", "2 ");
        // This fills a local to its last character, so whatever is joined to it must be cut.
        set_local("long", std::string(127, 'q').c_str());
    }
    void TearDown() override { syscfg_reload(); }

    void set_local(const char *name, const char *value)
    {
        csp_local *l = csp_local_find(page.get(), name);
        if (!l)
            l = csp_local_add(page.get(), name);
        snprintf(l->value, sizeof l->value, "%s", value);
    }
};

struct expr_case {
    const char *x;        /* the local x, or NULL for none */
    const char *text;
    const char *value;    /* NULL: the expression fails */
    const char *err;      /* what it reports; "" for no check */
};

// Operators apply strictly left to right: "1 + 2 * 3" is 3 * 3 = 9, and "0 - 7 / 2" is -7 / 2.
// Equality goes by number where both sides read as one, so 1 equals 01, and by text otherwise. The
// messages carry operator codes (132 for -gt, 134 for -lt, 135 for +, 138 for /, 12 for !), so
// renumbering the operators changes these rows. An unknown name is empty text, which is false
// before '?' but no number for '!'.
const expr_case expr_cases[] = {
    { nullptr, "1 + 2 * 3", "9", "" },                 /* no precedence */
    { nullptr, "0 - 7 / 2", "-3", "" },                /* toward zero */
    { nullptr, "10 / 3", "3", "" },
    { nullptr, "0x10 + 1", "17", "" },
    { nullptr, "010 + 0", "8", "" },
    { nullptr, "0x1F", "0x1F", "" },                   /* a number stays as written */
    { nullptr, "1 + sp", "3", "" },                    /* '2 ' counts as 2 */
    { nullptr, "a # b", "xy", "" },
    { nullptr, "a = b", "0", "" },
    { nullptr, "s = s", "1", "" },
    { nullptr, "1 = 01", "1", "" },
    { nullptr, "'a' != 'a'", "0", "" },
    { nullptr, "'a' != 'b'", "1", "" },
    { nullptr, "1 != 0x1", "0", "" },
    { nullptr, "3 -gt 2", "1", "" },
    { nullptr, "3 -g 2", "1", "" },
    { nullptr, "3 -lt 2", "0", "" },
    { nullptr, "3 -l 4", "1", "" },
    { nullptr, "2 -ge 3", "0", "" },
    { nullptr, "3 -le 3", "1", "" },
    { nullptr, "s -ge s", "1", "" },                   /* the same text needs no numbers */
    { nullptr, "s -gt 1", nullptr, "do op(132, abc, 1, abc) failed\n" },
    { nullptr, "s -lt s", nullptr, "do op(134, abc, abc, abc) failed\n" },
    { nullptr, "s + 1", nullptr, "do op(135, abc, 1, abc) failed\n" },
    { "5", "x ? 1 : 2", "1", "" },
    { "abc", "x ? 1 : 2", "1", "" },
    { "0", "x ? 1 : 2", "2", "" },
    { nullptr, "x ? 1 : 2", "2", "" },
    { nullptr, "1 + 2 ? 7 : 8", "7", "" },             /* the choice takes all left of it */
    { nullptr, "0 ? 1 : 0 ? 2 : 3", "3", "" },
    { nullptr, "1 ? a # b : 3", "xy", "" },
    { nullptr, "1 ? 2", nullptr, "" },
    { nullptr, "1 ? 2 ? 3 : 4 : 5", nullptr, "" },     /* the true branch holds no ':' */
    { nullptr, "!0", "1", "" },
    { nullptr, "!7", "0", "" },
    { nullptr, "!0 + 1", "2", "" },
    { nullptr, "!abc", nullptr, "do op(12, , NULL, ) failed\n" },
    { nullptr, "!s", nullptr, "do op(12, abc, NULL, abc) failed\n" },
    { nullptr, "nosuch", "", "" },
    { nullptr, "'Save'", "Save", "" },
    { nullptr, "\"Save\"", "Save", "" },               /* no catalogue: the text itself */
    { nullptr, "'a\\tb\\\\c'", "a\tb\\c", "" },
    { nullptr, "'it\\'s' # 'x'", "it'sx", "" },
    { nullptr, "'open", "open", "" },
    { nullptr, "'", "", "" },
    { nullptr, "12abc", nullptr, "get op(abc, 0) failed\n" },
    { nullptr, "1 + 2 & 3", nullptr, "get op(& 3, 135) failed\n" },
    { nullptr, "1 == 1", nullptr, "" },
    { nullptr, "-1", nullptr, "" },
    { nullptr, "", nullptr, "" },
    { nullptr, "1 +", nullptr, "" },
    { nullptr, "1 / 0", nullptr, "do op(138, 1, 0, 1) failed\n" },
    { nullptr, "99999999999999999999 + 0", nullptr, "" },   /* no long holds it */
};

TEST_F(CspExprTest, Expressions)
{
    for (const expr_case &c : expr_cases) {
        SCOPED_TRACE(c.text);
        // A fresh page for each row keeps an x set by one row out of the next, where NULL means
        // that x must not exist.
        csp_page_init(page.get(), nullptr, nullptr);
        set_local("a", "x");
        set_local("b", "y");
        set_local("s", "abc");
        set_local("sp", "2 ");
        set_local("long", std::string(127, 'q').c_str());
        if (c.x)
            set_local("x", c.x);
        testing::internal::CaptureStderr();
        const char *v = eval_expr(page.get(), c.text);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.value) {
            ASSERT_NE(nullptr, v) << err;
            EXPECT_EQ(std::string(c.value), v);
        } else {
            EXPECT_EQ(nullptr, v) << v;
        }
        if (*c.err) {
            EXPECT_EQ(c.err, err);
        }
    }
}

TEST_F(CspExprTest, ArithmeticStaysInRange)
{
    std::string max = std::to_string(LONG_MAX);
    EXPECT_EQ(max, eval_expr(page.get(), (max + " + 0").c_str()));
    // 0 - LONG_MAX is one above LONG_MIN, so taking 2 more goes one past the lowest long; taking 1
    // would still fit.
    for (std::string e : { max + " + 1", "0 - " + max + " - 2", max + " * 2" }) {
        SCOPED_TRACE(e);
        EXPECT_EQ(nullptr, eval_expr(page.get(), e.c_str()));
    }
    // From the left, 0 - LONG_MAX - 1 gives LONG_MIN, and LONG_MIN / LONG_MAX is -1 with a
    // remainder of -1. So the lowest long is a valid intermediate value.
    EXPECT_STREQ("-1", eval_expr(page.get(), ("0 - " + max + " - 1 / " + max).c_str()) ?: "fail");
}

TEST_F(CspExprTest, ValueIsCutAt127)
{
    set_local("x", std::string(100, 'x').c_str());
    const char *v = eval_expr(page.get(), "x # x");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(std::string(127, 'x'), v);
    // The left side has 127 characters already, so nothing of b is left in the result.
    v = eval_expr(page.get(), "long # b");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(std::string(127, 'q'), v);
}

TEST_F(CspExprTest, LengthBoundsTheText)
{
    // The first five characters are "1 + 2", so the ')' lies outside; a length of 100 reaches past
    // the 10 characters there are, and the ')' is met.
    EXPECT_STREQ("3", eval_expr_len(page.get(), "1 + 2) + 5", 5));
    EXPECT_EQ(nullptr, eval_expr_len(page.get(), "1 + 2) + 5", 100));   /* ')' is no operator */
}

TEST(CspGetOp, Operators)
{
    // The longer word wins: "-ge" is read whole, while "-gx" is "-g" with "x" left over. A minus
    // before a digit is the operator, and "!" counts when "=" follows it. No operator gives 0, and
    // rest is then not looked at.
    static const struct { const char *text; int op; const char *rest; } cases[] = {
        { " = 1", CSP_OP_EQ, " 1" },     { "!=1", CSP_OP_NE, "1" },
        { "-ge 2", CSP_OP_GE, " 2" },    { "-gt 2", CSP_OP_GT, " 2" },
        { "-g 2", CSP_OP_GT, " 2" },     { "-gx", CSP_OP_GT, "x" },
        { "-le", CSP_OP_LE, "" },        { "-lt", CSP_OP_LT, "" },   { "-l", CSP_OP_LT, "" },
        { "+", CSP_OP_ADD, "" },         { "- 1", CSP_OP_SUB, " 1" }, { "-1", CSP_OP_SUB, "1" },
        { "*", CSP_OP_MUL, "" },         { "/", CSP_OP_DIV, "" },    { "#x", CSP_OP_CONCAT, "x" },
        { "!", 0, nullptr },             { "&&", 0, nullptr },       { "", 0, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *rest = nullptr;
        EXPECT_EQ(c.op, get_op(c.text, &rest));
        if (c.rest) {
            EXPECT_STREQ(c.rest, rest);
        }
    }
}

TEST(CspReadInteger, Forms)
{
    static const struct { const char *text; int rc; long value; } cases[] = {
        { "12", 0, 12 }, { " -12 ", 0, -12 }, { "+0x1f", 0, 31 }, { "017", 0, 15 },
        { "0", 0, 0 }, { "", -1, 0 }, { "  ", -1, 0 }, { "0x", -1, 0 }, { "12a", -1, 0 },
        { "- 5", -1, 0 }, { "1 2", -1, 0 }, { "99999999999999999999", -1, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // -99 is in no row, so a success that stores nothing is caught.
        long v = -99;
        EXPECT_EQ(c.rc, csp_read_integer(c.text, &v));
        if (c.rc == 0) {
            EXPECT_EQ(c.value, v);
        }
    }
}

struct cond_case {
    const char *text;
    bool        truth;
};

// In "1 || 0 && 0" the first pair gives 1 and then 1 && 0 gives 0, where C's precedence would give
// 1. An operator is seen where a term has ended, by a blank or by the ')' of a $( ), so "1 &&0"
// has one and "0||1" is a single word. In "$(x ? 0 : 5" the 0 in x picks the false branch, 5,
// which is true.
const cond_case cond_cases[] = {
    { "x", true },                    /* a bare word is text, never a name */
    { "$(x)", false },                /* x holds 0 */
    { "$(s)", true },
    { "0 || 2", true },
    { "!abc || 1", true },
    { "1 && 0", false },
    { "!1", false },
    { "!0", true },
    { "-1", true },
    { "0x0", false },
    { "", false },
    { "   ", false },
    { "0 1", true },                  /* no operator: the later term counts */
    { "1 0", false },
    { "1 &&0", false },
    { "0||1", true },                 /* one word: a text, so true */
    { "0 ||", false },
    { "$(1 + 1) && $(2 - 2)", false },
    { "$(1 + 1)&&$(3 - 2)", true },
    { "!$(1 - 1)", true },
    { "$(s -gt 1) || 0", false },     /* a failing expression counts as 0 */
    { "1 || 0 && 0", false },         /* strictly left to right */
    { "$(x ? 0 : 5", true },          /* no ')': the rest is the expression */
};

TEST_F(CspExprTest, Conditions)
{
    set_local("x", "0");
    for (const cond_case &c : cond_cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        long v = eval_cond(page.get(), c.text);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.truth, v != 0);
    }
    // A failed expression gives 0 just as a false one does, so the message is what tells them
    // apart.
    testing::internal::CaptureStderr();
    eval_cond(page.get(), "$(s -gt 1)");
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("eval_expr() failed"));
}

/* ---- assignment ---- */

TEST_F(CspExprTest, SetvarTargets)
{
    /* a local keeps 127 characters */
    EXPECT_EQ(0, csp_setvar(page.get(), "a", std::string(200, 'z').c_str()));
    EXPECT_EQ(std::string(127, 'z'), csp_getvar(page.get(), "a"));

    /* a plain name that is no local goes to the store, uncut */
    std::string big(300, 'v');
    EXPECT_EQ(0, csp_setvar(page.get(), "CSP_T_BIG", big.c_str()));
    EXPECT_EQ(big, getsyscfg("CSP_T_BIG"));

    // A name starting with '@' is refused to the caller with -1, unlike the name the store refuses
    // below, which gives 0.
    EXPECT_EQ(-1, csp_setvar(page.get(), "@eth0_ip", "1"));

    /* the store refuses this name: reported, and still 0 */
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, csp_setvar(page.get(), "a b", "1"));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("cannot set syscfg: a b=1\n"));
    EXPECT_EQ(nullptr, getsyscfg("a b"));
}

}  // namespace

/*
 * Pins down the edge cases of the parser's C string helpers, its random numbers and its trace
 * calls. Several tests walk a small table of inputs and expected results, with SCOPED_TRACE naming
 * the row that failed. Strings a helper allocates mostly go through take(), which frees them,
 * while helpers that edit in place are given writable arrays.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "sipparser/ksip_port.h"
#include "base/ptime.h"

// Copies the text and frees the original, so p must come from malloc. Null becomes "(null)", which
// shows a helper that returned nothing as a mismatch instead of a crash.
static std::string take(char *p)
{
    std::string s = p ? p : "(null)";
    free(p);
    return s;
}

TEST(KsipPort, Clrspace)
{
    static const struct { const char *in; const char *out; } cases[] = {
        { " \t a b\r\n", "a b" },
        { "   ", "" },
        { "", "" },
        { "x", "x" },
        { "  lead", "lead" },
        { "trail \t", "trail" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char buf[32];
        // Trimming writes into its argument, so the row is copied first; a new row has to fit into
        // 32 bytes with its NUL.
        strcpy(buf, c.in);
        EXPECT_EQ(0, ksip_clrspace(buf));
        EXPECT_STREQ(c.out, buf);
    }
    EXPECT_EQ(-1, ksip_clrspace(nullptr));
}

TEST(KsipPort, NextToken)
{
    char text[] = "INVITE sip:a";
    char *tok = nullptr, *next = nullptr;
    ASSERT_EQ(0, __ksip_set_next_token(&tok, text, ' ', &next));
    EXPECT_EQ("INVITE", take(tok));
    EXPECT_STREQ("sip:a", next);

    char lead[] = " x y";
    tok = nullptr;
    // A separator in first position would make an empty token. It is refused: tok stays null, and
    // next is reset although it pointed at "sip:a" before.
    EXPECT_EQ(-1, __ksip_set_next_token(&tok, lead, ' ', &next));
    EXPECT_EQ(nullptr, tok);
    EXPECT_EQ(nullptr, next);

    char crlf[] = "abc\r\n";
    // The line end comes before any space, so the search fails. Asking for '\r' itself works on
    // the same text and leaves next just behind it, at '\n'.
    EXPECT_EQ(-1, __ksip_set_next_token(&tok, crlf, ' ', &next));
    ASSERT_EQ(0, __ksip_set_next_token(&tok, crlf, '\r', &next));
    EXPECT_EQ("abc", take(tok));
    EXPECT_EQ('\n', *next);

    char noend[] = "abc";
    EXPECT_EQ(-1, __ksip_set_next_token(&tok, noend, ' ', &next));
}

TEST(KsipPort, QuoteFind)
{
    static const struct { const char *text; int at; } cases[] = {
        { "a\\\"b\"c", 4 },        /* a \" b " c: the escaped one is passed over */
        { "a\\\\\"b", 3 },         /* a \\ " b: an even run does not escape */
        { "\\\"x\"", 3 },          /* the run reaches the start of the text */
        { "\"first", 0 },
        { "none", -1 },
        { "\\\"", -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *q = __ksip_quote_find(c.text);
        EXPECT_EQ(c.at, q ? (int)(q - c.text) : -1);
    }
}

TEST(KsipPort, EnquoteDequote)
{
    EXPECT_EQ("\"\\\"\\\\  \"", take(ksip_enquote("\"\\\r\n")));
    // DEL is kept but gets a backslash, like a quote does.
    EXPECT_EQ("\"a\\\x7f\"", take(ksip_enquote("a\x7f")));
    EXPECT_EQ("\"\"", take(ksip_enquote("")));

    char s[] = "\"a\\\\b\\\"c\"";
    ksip_dequote(s);
    EXPECT_STREQ("a\\b\"c", s);
    char plain[] = "abc";
    ksip_dequote(plain);
    EXPECT_STREQ("abc", plain);
    char lone[] = "\"";
    ksip_dequote(lone);
    EXPECT_STREQ("", lone);

    /* What enquote writes, dequote reads back (CR/LF aside, which become spaces). */
    const char *texts[] = { "plain", "with \"quotes\"", "back\\slash", "" };
    for (const char *t : texts) {
        char *q = ksip_enquote(t);
        // Dequoting shortens the text within the same buffer, so q is still the pointer to free.
        ksip_dequote(q);
        EXPECT_STREQ(t, q);
        free(q);
    }
}

TEST(KsipPort, StrdupWithoutQuote)
{
    EXPECT_EQ("abc", take(ksip_strdup_without_quote("\"abc\"")));
    EXPECT_EQ("ab", take(ksip_strdup_without_quote("\"abc")));   /* last char dropped anyway */
    EXPECT_EQ("", take(ksip_strdup_without_quote("\"")));
    // Without an opening quote the text is copied whole, closing quote included.
    EXPECT_EQ("x\"", take(ksip_strdup_without_quote("x\"")));
    EXPECT_EQ(nullptr, ksip_strdup(nullptr));
}

TEST(KsipPort, Atoi)
{
    // Both ends of the int range give -1, just like values beyond them, so 2147483646 is the
    // largest that passes. Text without digits gives 0, not an error.
    static const struct { const char *text; int value; } cases[] = {
        { "2147483647", -1 }, { "-2147483648", -1 }, { "99999999999", -1 },
        { "abc", 0 }, { " 12ab", 12 }, { "+7", 7 }, { "-5", -5 }, { "2147483646", 2147483646 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value, ksip_atoi(c.text));
    }
    EXPECT_EQ(-1, ksip_atoi(nullptr));
}

TEST(KsipPort, CaseAndCopy)
{
    EXPECT_EQ(0, ksip_strcasecmp("Via", "vIA"));
    EXPECT_LT(ksip_strcasecmp("a", "B"), 0);
    EXPECT_EQ(0, ksip_strncasecmp("CONTACT:x", "contact:y", 8));
    char w[] = "MiXeD";
    ksip_tolower(w);
    EXPECT_STREQ("mixed", w);
    char dst[6];
    // The fill keeps dst[5] from being zero by luck: a copy of five characters has to write the
    // NUL there itself.
    memset(dst, 'z', sizeof dst);
    ksip_strncpy(dst, "abcdefgh", 5);
    EXPECT_STREQ("abcde", dst);
}

TEST(KsipPort, AppendGrowsBuffer)
{
    size_t size = 4000;
    char *buf = static_cast<char *>(malloc(size));
    memset(buf, 'x', 3990);
    // 3990 bytes in use plus 20 new ones exceed 4000, so the buffer grows and may move. Hence buf
    // and size go in by address, and the old cursor must be replaced by the returned one, at 3990
    // + 20 = 4010.
    char *cur = __ksip_sdp_append_string(&buf, &size, buf + 3990, "01234567890123456789");
    EXPECT_EQ(4030u, size);
    EXPECT_EQ(buf + 4010, cur);
    cur = __ksip_sdp_append_string(&buf, &size, cur, "!");
    EXPECT_EQ('!', buf[4010]);
    EXPECT_EQ('\0', *cur);
    EXPECT_EQ(0, memcmp(buf + 3990, "01234567890123456789!", 21));
    free(buf);
}

TEST(KsipPort, RandomNumbersAreNonNegativeAndVaried)
{
    std::set<unsigned> seen;
    for (int i = 0; i < 200; i++) {
        unsigned v = ksip_build_random_number();
        EXPECT_LE(v, 0x7fffffffu);
        seen.insert(v);
    }
    // A few repeats among 200 draws are tolerated; a generator stuck in a short cycle fails.
    EXPECT_GT(seen.size(), 190u);
    /* Other code reseeding the C library generator must not make the stack repeat itself. */
    srand(42);
    unsigned a = ksip_build_random_number();
    srand(42);
    unsigned b = ksip_build_random_number();
    EXPECT_NE(a, b);
}

TEST(KsipPort, TraceIsSilent)
{
    EXPECT_EQ(0, ksip_is_trace_level_activate(0));
    EXPECT_EQ(0, ksip_trace(__FILE__, __LINE__, 0, nullptr, "x %d", 1));
}

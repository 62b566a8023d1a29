/*
 * What the client makes of texts: URLs, form pairs and its name/value lists.
 */
#include <gtest/gtest.h>

#include <string>

#include "httpc/httpc_private.h"

TEST(HttpcUrl, SplitTable)
{
    static const struct { const char *url; const char *host; int port; const char *path; } cases[] = {
        { "http://192.0.2.7:8080/a/b.xml", "192.0.2.7", 8080, "/a/b.xml" },
        { "http://192.0.2.7/x", "192.0.2.7", 80, "/x" },
        { "http://192.0.2.7:8080", "192.0.2.7", 8080, "" },
        { "/pages/x.xml", "127.0.0.1", 80, "/pages/x.xml" },
        { "menu.xml", "127.0.0.1", 80, "menu.xml" },
        { "phone.example/a?b=1", "phone.example", 80, "/a?b=1" },
        { "192.0.2.7:abc/x", "192.0.2.7", 0, "/x" },             /* read as atoi reads it */
        { "HTTP://h/x", "HTTP", 0, "//h/x" },                    /* the scheme with case */
        { "http://h:70000/x", "h", 70000 & 0xFFFF, "/x" },       /* an unsigned 16-bit port */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        char host[HTTPC_HOST], path[HTTPC_HOST];
        // No row expects port 1, so a port the parser left unset would show.
        uint16_t port = 1;
        ASSERT_EQ(0, httpcParseURL(c.url, host, &port, path));
        EXPECT_STREQ(c.host, host);
        EXPECT_EQ(c.port, port);
        EXPECT_STREQ(c.path, path);
    }
}

/* A URL over 127 characters is refused, never cut into another one. */
TEST(HttpcUrl, MissingOrTooLongRefused)
{
    char host[HTTPC_HOST], path[HTTPC_HOST];
    uint16_t port;
    EXPECT_EQ(-1, httpcParseURL(nullptr, host, &port, path));
    // '/' and 126 letters make 127 characters, the longest accepted; the 'b' added below makes
    // 128.
    std::string url = "/" + std::string(126, 'a');
    EXPECT_EQ(0, httpcParseURL(url.c_str(), host, &port, path));
    EXPECT_EQ(url, path);
    url += "b";
    EXPECT_EQ(-1, httpcParseURL(url.c_str(), host, &port, path));

    httpc_client *c = httpcOpenClient("127.0.0.1", 80);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(-1, httpcInitRequest(c, HTTPC_GET, url.c_str()));
    EXPECT_EQ(-1, httpcInitRequest(c, HTTPC_GET, nullptr));
    httpcCloseClient(c);

    // The host name has the same limit as a URL: 128 characters give no client, 127 do.
    EXPECT_EQ(nullptr, httpcOpenClient(std::string(128, 'h').c_str(), 80));
    EXPECT_NE(nullptr, c = httpcOpenClient(std::string(127, 'h').c_str(), 80));
    httpcCloseClient(c);
    EXPECT_EQ(nullptr, httpcOpenClient("127.0.0.1", 0));
    EXPECT_EQ(nullptr, httpcOpenClient(nullptr, 80));
}

TEST(HttpcForm, Encoding)
{
    char text[HTTPC_BODY] = "";
    // The result is the length of the whole text so far: "name=a+b" is 8, and "&x=%26" adds 6 to
    // make 14.
    EXPECT_EQ(8, _encode_contents("name", "a b", text, sizeof text));
    EXPECT_EQ(14, _encode_contents("x", "&", text, sizeof text));
    EXPECT_STREQ("name=a+b&x=%26", text);

    /* Every byte but letters, digits, '.', '_' and '-' is escaped, also bytes above 127. */
    char one[HTTPC_BODY] = "";
    // The byte 0xff is negative where char is signed; it must still come out as two digits, %FF.
    _encode_contents("k", "A.z_9-~/\xff\x01", one, sizeof one);
    EXPECT_STREQ("k=A.z_9-%7E%2F%FF%01", one);
}

/* A pair that does not fit the 255 characters is left out whole; the others stay. */
TEST(HttpcForm, PairThatDoesNotFitLeftOut)
{
    char text[HTTPC_BODY] = "";
    std::string v(250, 'v');
    // "a=" and 250 letters make 252, which leaves room for three more characters.
    ASSERT_EQ(252, _encode_contents("a", v.c_str(), text, sizeof text));
    EXPECT_EQ(-1, _encode_contents("b", "1", text, sizeof text));      /* 256 with "&b=1" */
    EXPECT_EQ("a=" + v, text);
    EXPECT_EQ(255, _encode_contents("b", "", text, sizeof text));      /* 255 does */
    EXPECT_EQ(-1, _encode_contents("c", " ", text, sizeof text));
    EXPECT_EQ("a=" + v + "&b=", text);

    char small[HTTPC_BODY] = "";
    // The limit counts escaped characters: 100 '&' become 300, though the raw pair is only 102
    // long.
    EXPECT_EQ(-1, _encode_contents("k", std::string(100, '&').c_str(), small, sizeof small));
    EXPECT_STREQ("", small);
}

TEST(HttpcVars, ListsKeepOrderAndChains)
{
    httpc_var *list = nullptr;
    // Blanks and tabs before a name are dropped, so this entry and the later "Set" share one name.
    ASSERT_EQ(0, _httpc_add_var(&list, "  \tSet", "1"));
    ASSERT_EQ(0, _httpc_add_var(&list, "Other", "x"));
    ASSERT_EQ(0, _httpc_add_var(&list, "Set", "2"));
    // Three adds count as two, because a repeated name is chained through nextValue behind its
    // first value and lookup gives that first one.
    EXPECT_EQ(2, _httpc_count_vars(list));
    EXPECT_STREQ("1", _httpc_get_var(list, "Set"));
    EXPECT_STREQ("2", list->nextValue->value);
    EXPECT_EQ(nullptr, _httpc_get_var(list, "set"));                  /* with case */
    EXPECT_STREQ("Other", list->nextVar->name);
    _httpc_free_vars(&list);
    EXPECT_EQ(nullptr, list);
}

/*
 * The directory rules in process: the fields of one rule, what a whole rules file registers in
 * the server's content tree, and the default page.  What the registered entries then answer
 * is the process tests' part.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/webadmin.h"
#include "testing/proc_harness.h"

namespace {

// Checks the directory rules at two levels, and then the default page. A table of rule texts goes
// straight to auth_httpd_dir, while a whole rules file goes through load_httpd_conf into a
// server's content tree, which find_dir walks. The loader's messages are taken by captured_err,
// which swaps the process's stderr for a memory stream. The web root is set without naming a
// server, so both tests that need it set it first.
struct rule_case {
    const char *text;      /* what follows the directory */
    int         rc;
    int         flags;
};

const rule_case rule_cases[] = {
    { "type=dynamic localonly=no\n",      0, RULE_DYNAMIC },
    { "type=dynamic localonly=yes\n",     0, RULE_DYNAMIC | RULE_LOCAL_ONLY },
    { "type=static localonly=no\n",       0, RULE_STATIC },
    { "type=static localonly=yes\r\n",    0, RULE_STATIC | RULE_LOCAL_ONLY },
    { "  type=static   localonly=yes",    0, RULE_STATIC | RULE_LOCAL_ONLY },
    { "type=cgi localonly=no\n",          0, 0 },             /* accepted, registers nothing */
    { "type=staticky localonly=maybe\n",  0, RULE_STATIC },   /* values are compared as prefixes */
    { "types=dynamic localonly=no\n",     0, RULE_DYNAMIC },  /* and so is the word "type" */
    { "type=dynamic\n",                   -1, 0 },            /* no localonly field */
    { "type=dynamic \n",                  -1, 0 },
    { "kind=dynamic localonly=no\n",      -1, 0 },
    { "type dynamic localonly=no\n",      -1, 0 },            /* nothing after the value "no" */
    { "type=dynamic local=no\n",          -1, 0 },
    { "",                                 -1, 0 },
};

TEST(AuthHttpdDir, Cases)
{
    for (const auto &c : rule_cases) {
        SCOPED_TRACE(c.text);
        // No row expects -1, so a parser that succeeds without storing the flags fails the test,
        // even for cgi, where the stored value is 0.
        int flags = -1;
        EXPECT_EQ(c.rc, auth_httpd_dir(c.text, &flags));
        if (c.rc == 0) {
            EXPECT_EQ(c.flags, flags);
        }
    }
}

/* The node of the content tree for a directory path, or NULL. */
const httpd_dir *find_dir(const httpd_server *s, const std::string &path)
{
    // Goes down one level for each non-empty segment, so leading and doubled slashes count for
    // nothing. For "/img/local" the segments are "", "img" and "local": the first is skipped, the
    // others pick a child by name. A segment with no match makes d NULL, which ends the loop and
    // is the result.
    const httpd_dir *d = s->contentRoot;
    size_t at = 0;
    while (d && at < path.size()) {
        size_t slash = path.find('/', at);
        std::string seg = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? path.size() : slash + 1;
        if (seg.empty())
            continue;
        const httpd_dir *c = d->children;
        while (c && seg != c->name)
            c = c->nextSibling;
        d = c;
    }
    return d;
}

/* Standard error into memory from construction to stop(); not to be copied. */
struct captured_err {
    FILE *saved = stderr;
    char *buf = nullptr;
    size_t len = 0;
    captured_err() { fflush(stderr); stderr = open_memstream(&buf, &len); }
    // The stream writes through the addresses of buf and len, which is why a copy could not work.
    // stop() has to be called once, since it is what gives stderr back; there is no destructor to
    // do it.
    captured_err(const captured_err &) = delete;
    captured_err &operator=(const captured_err &) = delete;
    std::string stop()
    {
        fclose(stderr);
        stderr = saved;
        std::string text(buf ? buf : "", len);
        free(buf);
        buf = nullptr;
        return text;
    }
};

TEST(LoadHttpdConf, RegistersEachKindOfRule)
{
    test_dir dir;
    std::ofstream(dir.sub("www/httpd.conf")) <<
        "# /a type=dynamic localonly=no\n"
        "plain type=dynamic localonly=no\n"
        "/b type=dynamic\n"
        "/c type=cgi localonly=no\n"
        "\t /dyn type=dynamic localonly=no\n"
        "/img type=static localonly=no\n"
        "/img/local type=static localonly=yes\n"
        "/pages type=dynamic localonly=yes\n"
        "x/y type=dynamic localonly=no\n"
        "\n";
    httpd_server *s = httpdCreate("127.0.0.1", 0);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(0, set_web_root("/srv/www"));
    captured_err cap;
    // The second argument is the directory where httpd.conf is found; the static path expected
    // below, /srv/www/img, comes from set_web_root instead.
    EXPECT_EQ(0, load_httpd_conf(s, (dir.path + "/www").c_str(), nullptr));
    std::string err = cap.stop();
    // Five of the nine rules are reported. /img/local is static yet logged as a C directory,
    // because a local-only rule is answered by a handler; the commented, slashless, incomplete and
    // cgi lines leave no message.
    EXPECT_EQ("add C directory: /dyn\nadd directory: /img\nadd C directory: /img/local\n"
              "add C directory: /pages\nadd C directory: x/y\n", err);

    static const struct {
        const char     *dir;
        int             kind;
        httpd_handler   handler;
        const char     *path;
    } entries[] = {
        { "/dyn",       HTTPD_CONTENT_CWILDCARD, csp_page_handler,   nullptr },
        { "/img",       HTTPD_CONTENT_WILDCARD,  nullptr,            "/srv/www/img" },
        { "/img/local", HTTPD_CONTENT_CWILDCARD, local_only_handler, nullptr },
        { "/pages",     HTTPD_CONTENT_CWILDCARD, local_only_handler, nullptr },
        { "/x/y",       HTTPD_CONTENT_CWILDCARD, csp_page_handler,   nullptr },
    };
    for (const auto &e : entries) {
        SCOPED_TRACE(e.dir);
        const httpd_dir *d = find_dir(s, e.dir);
        ASSERT_NE(nullptr, d);
        ASSERT_NE(nullptr, d->entries);
        EXPECT_EQ(nullptr, d->entries->next);
        EXPECT_EQ(e.kind, d->entries->kind);
        if (e.handler) {
            EXPECT_EQ(e.handler, d->entries->handler);
        } else {
            EXPECT_STREQ(e.path, d->entries->path);
        }
    }
    for (const char *none : { "/a", "/plain", "/b", "/c" }) {
        SCOPED_TRACE(none);
        const httpd_dir *d = find_dir(s, none);
        EXPECT_TRUE(!d || !d->entries);
    }

    /* no rules file: reported, and nothing more is registered */
    captured_err cap2;
    // A rules file named in the third argument is tried instead of the directory's httpd.conf, as
    // the path in the message shows.
    EXPECT_EQ(-1, load_httpd_conf(s, "/srv/www", (dir.path + "/none.conf").c_str()));
    EXPECT_EQ(" can't open: " + dir.path + "/none.conf\n", cap2.stop());
    httpdDestroy(s);
}

TEST(DefaultPage, WebRootTakenOffItsFront)
{
    ASSERT_EQ(0, set_web_root("/srv/www"));
    static const struct { const char *given, *stored; } cases[] = {
        { "index.html", "index.html" },
        { "/srv/www/admin/start.html", "/admin/start.html" },
        { "/srv/wwwx/a.html", "x/a.html" },      /* compared over the root's length only */
        { "/other/a.html", "/other/a.html" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        // The root "/srv/www" is 8 characters, so "/srv/www/admin/start.html" loses those 8 and
        // keeps the slash after them.
        EXPECT_EQ(0, set_default_page(c.given));
        EXPECT_STREQ(c.stored, get_default_page());
    }
    // A name of 128 characters is refused and the earlier value stays, so the next check depends
    // on the last row of the table.
    EXPECT_EQ(-1, set_default_page(std::string(128, 'p').c_str()));
    EXPECT_STREQ("/other/a.html", get_default_page());
    EXPECT_EQ(-1, set_web_root(std::string(128, 'r').c_str()));
    EXPECT_STREQ("/srv/www", get_web_root());
}

}  // namespace

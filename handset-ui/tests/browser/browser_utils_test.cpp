/*
 * Variable lists, URL decoding, the suffix compare and the senders.  The lists are one table
 * of steps on a buffer of a given size; the senders go to real sockets on loopback and to Unix
 * sockets in the test's device root.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/devpath.h"
#include "browser/browser.h"
#include "browser/browser_utils.h"
#include "testing/proc_harness.h"

namespace {

struct list_case {
    const char *what;
    char        op;           /* 'a' add, 'g' get, 'd' del */
    const char *before;
    size_t      size;         /* of the text's buffer; for 'g' of the value's */
    const char *name;
    const char *value;        /* for 'a' */
    int         rc;
    const char *after;        /* the text after the call */
    const char *got;          /* the value got (or deleted), for 'g' and 'd' */
};

// A stored name matches when it begins the name asked for: a stored u is found for user, a stored
// a for ab. Only the first '?' parts the path from the list, so in /p?b=x?n=1 the value of b is
// x?n=1 and an add of b replaces it whole. Sizes count the terminator: a=1&b=2 is 7 characters, so
// 8 bytes take it and 7 give -1. A missing name is -1 for a get but 0 for a del.
const list_case list_cases[] = {
    { "a path gets a query", 'a', "/pages/a.xml", 128, "n", "1", 0, "/pages/a.xml?n=1", "" },
    { "a second variable is appended", 'a', "/pages/a.xml?n=1", 128, "m", "2", 0,
      "/pages/a.xml?n=1&m=2", "" },
    { "a replaced variable with others after it moves to the end", 'a', "/pages/a.xml?n=1&m=2",
      128, "n", "3", 0, "/pages/a.xml?m=2&n=3", "" },
    { "the last variable is rewritten in place", 'a', "m=2", 64, "m", "5", 0, "m=5", "" },
    { "an empty list takes the pair", 'a', "", 64, "a", "1", 0, "a=1", "" },
    { "a list without a path grows with '&'", 'a', "a=1", 64, "b", "2", 0, "a=1&b=2", "" },
    { "the prefix rule: 'user' replaces 'u'", 'a', "u=1&x=2", 64, "user", "3", 0, "x=2&user=3", "" },
    { "exactly fits", 'a', "a=1", 8, "b", "2", 0, "a=1&b=2", "" },
    { "one byte short: unchanged", 'a', "a=1", 7, "b", "2", -1, "a=1", "" },
    { "a long value into a path of 128 bytes: unchanged", 'a', "/pages/a.xml", 128, "v",
      "0123456789012345678901234567890123456789012345678901234567890123456789"
      "0123456789012345678901234567890123456789012345678901234567890123456789", -1,
      "/pages/a.xml", "" },
    { "get from the middle", 'g', "a=1&x=9&b=2", 64, "x", nullptr, 0, "a=1&x=9&b=2", "9" },
    { "get by the prefix rule", 'g', "a=1", 64, "ab", nullptr, 0, "a=1", "1" },
    { "get from a path's query", 'g', "/p.xml?k=v", 64, "k", nullptr, 0, "/p.xml?k=v", "v" },
    { "a '?' in a value is a character", 'g', "/p?a=x?b=1&b=2", 64, "b", nullptr, 0,
      "/p?a=x?b=1&b=2", "2" },
    { "an add past a '?' in a value", 'a', "/p?b=x?n=1", 64, "b", "2", 0, "/p?b=2", "" },
    { "get passes over a piece without '='", 'g', "junk&k=v", 64, "k", nullptr, 0, "junk&k=v", "v" },
    { "get of a name not there", 'g', "a=1&b=2", 64, "c", nullptr, -1, "a=1&b=2", "" },
    { "get from an empty list", 'g', "", 64, "a", nullptr, -1, "", "" },
    { "get cuts the value to the buffer", 'g', "a=123456", 4, "a", nullptr, 0, "a=123456", "123" },
    { "del of the first piece", 'd', "a=1&b=2", 64, "a", nullptr, 0, "b=2", "1" },
    { "del of the last piece keeps the '&'", 'd', "a=1&b=2", 64, "b", nullptr, 0, "a=1&", "2" },
    { "del of a missing name changes nothing", 'd', "a=1", 64, "z", nullptr, 0, "a=1", "" },
};

TEST(BrowserUtilsTest, VariableLists)
{
    for (const list_case &c : list_cases) {
        SCOPED_TRACE(c.what);
        // For a get the row's size limits the value, so the text has a fixed buffer, long enough
        // for those rows.
        size_t size = c.op == 'g' ? 64 : c.size;
        std::string buf(size, '\x7f');                 /* bytes past the text must stay */
        snprintf(&buf[0], size, "%s", c.before);
        char got[64] = "";
        // No row expects -2, so an op letter without a case below fails the compare instead of
        // passing unnoticed.
        int rc = -2;
        switch (c.op) {
        case 'a': rc = url_add_param(&buf[0], size, c.name, c.value); break;
        case 'g': rc = url_get_param(buf.c_str(), c.name, got, c.size); break;
        case 'd': rc = url_del_param(&buf[0], c.name, got, sizeof got); break;
        }
        EXPECT_EQ(c.rc, rc);
        EXPECT_STREQ(c.after, buf.c_str());
        // A refused add must not have written past the text either. With a=1 in 7 bytes, the 3
        // bytes from index 4 on must still be the filler. An accepted add writes there, so the
        // check is for failures only.
        if (rc < 0 && c.op == 'a') {
            EXPECT_EQ(std::string(size - strlen(c.before) - 1, '\x7f'),
                      buf.substr(strlen(c.before) + 1));
        }
        EXPECT_STREQ(c.got, got);
    }
}

/* The mended overrun on the browser's own record: a value that would not fit leaves set_vars
 * as it was and the field after it untouched. */
TEST(BrowserUtilsTest, FullSetVarsIsLeftUnchanged)
{
    browser b{};
    // With "a=" in front, the list is 122 characters. Adding &b=123456 would make 131 and is
    // refused; &b=1 makes 126 and is taken, so a refusal leaves a list that can still grow.
    std::string full(120, 'x');
    snprintf(b.set_vars, sizeof b.set_vars, "a=%s", full.c_str());
    strcpy(b.action, "/pages/keep.xml");
    std::string before = b.set_vars;
    EXPECT_EQ(-1, url_add_param(b.set_vars, sizeof b.set_vars, "b", "123456"));
    EXPECT_EQ(before, b.set_vars);
    EXPECT_STREQ("/pages/keep.xml", b.action);
    EXPECT_EQ(0, url_add_param(b.set_vars, sizeof b.set_vars, "b", "1"));
    EXPECT_EQ(before + "&b=1", b.set_vars);
}

TEST(BrowserUtilsTest, DecodeAndSuffix)
{
    char out[128] = {};
    EXPECT_EQ(0, url_decode("a+b", out, sizeof out));
    EXPECT_STREQ("a b", out);
    // A result too long for the buffer is cut and still counts as success: 300 characters go in,
    // 127 and the terminator come out. url_add_param refuses in such a case instead.
    std::string longer(300, 'u');
    EXPECT_EQ(0, url_decode(longer.c_str(), out, sizeof out));
    EXPECT_EQ(127u, strlen(out));

    EXPECT_EQ(0, strrncmp("page.xml", ".xml", 4));
    // A text shorter than the count does not match: xml has three characters where four are
    // compared. Null on either side gives -1, so a caller testing for 0 takes it as no match.
    EXPECT_NE(0, strrncmp("xml", ".xml", 4));
    EXPECT_NE(0, strrncmp("page.xsl", ".xml", 4));
    EXPECT_EQ(-1, strrncmp(nullptr, ".xml", 4));
    EXPECT_EQ(-1, strrncmp("a", nullptr, 4));
}

/* ---- senders ------------------------------------------------------------------------------ */

class SendTest : public ::testing::Test {
protected:
    test_dir dir;
    void SetUp() override
    {
        // Set before a test calls devpath or the sender, so that a device path such as /tmp/x
        // falls inside this test's folder. The tmp folder must exist because bind makes the socket
        // file but no folder above it.
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        dir.sub("tmp/");
    }
    void TearDown() override { unsetenv("DEVICE_ROOT"); }

    /* A Unix socket of the kind bound at the device path. */
    int unix_listener(int type, const char *dev_path)
    {
        int fd = socket(AF_UNIX, type, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", devpath(dev_path).c_str());
        // bind fails when the path already exists, so a socket file left there goes first. Closing
        // the descriptor does not remove the file.
        unlink(sa.sun_path);
        EXPECT_EQ(0, bind(fd, (sockaddr *)&sa, sizeof sa));
        // A stream connect needs a listening socket, and its queue lets the sender connect and
        // write before the test calls accept. A datagram socket can receive once it is bound.
        if (type == SOCK_STREAM) {
            EXPECT_EQ(0, listen(fd, 4));
        }
        return fd;
    }
};

// Waits at most ms for something to read, so that the recv after it does not hang when nothing was
// sent. The far end's close counts as readable too, and recv then returns 0.
bool readable(int fd, int ms = PROC_WAIT_MS)
{
    pollfd p = { fd, POLLIN, 0 };
    return poll(&p, 1, ms) == 1;
}

TEST_F(SendTest, UdpDatagramOnLoopback)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, (sockaddr *)&sa, sizeof sa));
    // The bind left the port at 0, so the system picked a free one; getsockname reads it back for
    // the destination. len must go in holding the room in sa.
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr *)&sa, &len);
    std::string dest = "UDP:127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/";
    EXPECT_EQ(0, browser_send_msg(dest.c_str(), "hello", 5));
    ASSERT_TRUE(readable(fd));
    char buf[64];
    EXPECT_EQ(5, recv(fd, buf, sizeof buf, 0));
    EXPECT_EQ(0, memcmp(buf, "hello", 5));
    close(fd);
}

TEST_F(SendTest, UnixStreamGetsExactlyTheBytesThenTheEnd)
{
    int lfd = unix_listener(SOCK_STREAM, "/tmp/x");
    EXPECT_EQ(0, browser_send_msg("STREAM:/tmp/x", "0123456789", 10));
    ASSERT_TRUE(readable(lfd));
    int cfd = accept(lfd, nullptr, nullptr);
    ASSERT_GE(cfd, 0);
    std::string got;
    char buf[64];
    // A stream may hand over its bytes in pieces, so they are gathered until recv returns 0. That
    // comes only once the sender has closed its end; a connection left open makes readable time
    // out and the test fail.
    for (;;) {
        ASSERT_TRUE(readable(cfd));
        ssize_t n = recv(cfd, buf, sizeof buf, 0);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        got.append(buf, (size_t)n);
    }
    EXPECT_EQ("0123456789", got);
    close(cfd);
    close(lfd);
}

TEST_F(SendTest, UnixDatagramWithKindInAnyCase)
{
    int fd = unix_listener(SOCK_DGRAM, "/tmp/d");
    EXPECT_EQ(0, browser_send_msg("dgram:/tmp/d", "ping", 4));
    ASSERT_TRUE(readable(fd));
    char buf[16];
    EXPECT_EQ(4, recv(fd, buf, sizeof buf, 0));
    EXPECT_EQ(0, memcmp(buf, "ping", 4));
    close(fd);
}

TEST_F(SendTest, UnknownKindAndRefusedConnectFail)
{
    // The listener is alive at this path, so the -1 for FOO comes from the kind and not from the
    // address.
    int fd = unix_listener(SOCK_STREAM, "/tmp/x");
    EXPECT_EQ(-1, browser_send_msg("FOO:/tmp/x", "a", 1));
    close(fd);
    EXPECT_EQ(-1, browser_send_msg("STREAM:/tmp/nobody", "a", 1));   /* no listener */
    EXPECT_EQ(-1, browser_send_msg("no-colon", "a", 1));
    int tcp = socket(AF_INET, SOCK_STREAM, 0);            /* a port nobody listens on */
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound but never put to listen, the port refuses connections; holding it until after the send
    // keeps another program from taking it.
    ASSERT_EQ(0, bind(tcp, (sockaddr *)&sa, sizeof sa));
    socklen_t len = sizeof sa;
    getsockname(tcp, (sockaddr *)&sa, &len);
    std::string dest = "TCP:127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/";
    EXPECT_EQ(-1, browser_send_msg(dest.c_str(), "a", 1));
    close(tcp);
    EXPECT_EQ(-1, browser_send_msg("UDP:not.an.address:5005/", "a", 1));   /* never resolved */
}

}  // namespace

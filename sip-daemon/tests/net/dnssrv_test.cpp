/*
 * Checks the SRV code at several levels: answer packets built by hand and passed straight to the
 * c-ares callback, the server table filled entry by entry, and whole lookups against dnsmasq on
 * the private loopback. The table is process-wide state that outlives a test, so the hand-fed
 * tests clear it before filling it. Entries go in first, reorder_record sorts them, and then the
 * primary and secondary server are read back.
 */
#include <gtest/gtest.h>

#include <ares.h>
#include <arpa/inet.h>
#include <string>
#include <vector>

#include "dns_fixture.h"
#include "net/dnssrv.h"

static uint32_t ip_of(const char *text)
{
    struct in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

/* Without an open channel a lookup only clears the table. */
static void clear_table()
{
    int port = 0;
    getsrvaddress("none", &port, "_sip._udp", 0);
}

/* ---- the answer walk, fed by hand ---- */

/* An SRV answer as a server sends it: two SRV records and the A record of each target in the
 * additional section.  Keeps where the fields a fault would hit begin. */
struct srv_answer {
    std::vector<uint8_t> bytes;
    size_t first_class = 0;        /* class of the first answer record */
    size_t first_rdlen = 0;        /* data length of the first answer record */
    size_t first_owner = 0;        /* owner name of the first answer record */
};

static void put16(std::vector<uint8_t> &m, int v) { m.push_back((uint8_t)(v >> 8)); m.push_back((uint8_t)v); }
static void put_name(std::vector<uint8_t> &m, const std::string &name)
{
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        m.push_back((uint8_t)(dot - start));
        m.insert(m.end(), name.begin() + start, name.begin() + dot);
        start = dot + 1;
    }
    m.push_back(0);
}

// The SRV records come worst priority first and the A records in the opposite order, so a reader
// that relies on position instead of priority and name gets the wrong result.
static srv_answer make_answer()
{
    srv_answer a;
    auto &m = a.bytes;
    // Header: id, response flags, one question, two answers, no authority records, two additional
    // records.
    put16(m, 0x1234); put16(m, 0x8180); put16(m, 1); put16(m, 2); put16(m, 0); put16(m, 2);
    put_name(m, "_sip._udp.lab.test"); put16(m, 33); put16(m, 1);
    struct { const char *target; int prio; int port; } srv[] = { { "b.lab.test", 20, 5070 }, { "a.lab.test", 10, 5062 } };
    for (auto &s : srv) {
        // Zero means not noted yet. The header and question take 36 bytes, so the first record
        // sets this to 36 and the second leaves it alone; the other two offsets work the same way.
        if (!a.first_owner)
            a.first_owner = m.size();
        put_name(m, "_sip._udp.lab.test");
        put16(m, 33);
        if (!a.first_class)
            a.first_class = m.size();
        put16(m, 1); put16(m, 0); put16(m, 60);
        if (!a.first_rdlen)
            a.first_rdlen = m.size();
        // Built apart because its length goes in front of it: three 16-bit fields and a 12-byte
        // name make 18 bytes.
        std::vector<uint8_t> rd;
        put16(rd, s.prio); put16(rd, 0); put16(rd, s.port); put_name(rd, s.target);
        put16(m, (int)rd.size());
        m.insert(m.end(), rd.begin(), rd.end());
    }
    struct { const char *name; uint8_t last; } addrs[] = { { "a.lab.test", 1 }, { "B.LAB.TEST", 2 } };
    for (auto &x : addrs) {
        put_name(m, x.name); put16(m, 1); put16(m, 1); put16(m, 0); put16(m, 60); put16(m, 4);
        m.insert(m.end(), { 127, 0, 0, x.last });
    }
    return a;
}

// Clears the table first, so that entries of an earlier packet cannot pass for results of this
// one. The packet is taken by value because the callback gets a pointer to writable bytes.
static void feed(std::vector<uint8_t> bytes)
{
    clear_table();
    cares_callback(nullptr, ARES_SUCCESS, 0, bytes.data(), (int)bytes.size());
}

TEST(DnsSrvAnswer, WellFormedAnswerFillsAndOrdersTheTable)
{
    feed(make_answer().bytes);
    // The packet lists priority 20 ahead of priority 10, so finding port 5062 as primary depends
    // on the sort and not on arrival.
    reorder_record();
    uint32_t ip = 0;
    int port = 0;
    ASSERT_EQ(0, get_primary_server(&ip, &port));
    EXPECT_EQ(ip_of("127.0.0.1"), ip);
    EXPECT_EQ(5062, port);
    ASSERT_EQ(0, get_secondary_server(&ip, &port));
    EXPECT_EQ(ip_of("127.0.0.2"), ip);                  /* names match without regard to case */
    EXPECT_EQ(5070, port);
}

TEST(DnsSrvAnswer, MalformedAnswersLeaveNothingAndEndNothing)
{
    srv_answer good = make_answer();
    struct variant { std::string what; std::vector<uint8_t> bytes; };
    std::vector<variant> bad;
    // Overwrites a few bytes in a copy of the good answer and keeps its length, so each variant
    // differs from a valid packet in one field.
    auto with = [&](const char *what, size_t at, std::vector<uint8_t> b) {
        variant v{ what, good.bytes };
        for (size_t i = 0; i < b.size(); i++)
            v.bytes[at + i] = b[i];
        bad.push_back(v);
    };
    with("class CH", good.first_class, { 0, 3 });
    // The priority, weight and port ahead of the target already need 6 bytes.
    with("data shorter than an SRV record", good.first_rdlen, { 0, 4 });
    with("data longer than the answer", good.first_rdlen, { 0xff, 0xf0 });
    // 8 bytes hold the three fixed fields and the first 2 of the 12 bytes of the target name.
    with("target runs past its record", good.first_rdlen, { 0, 8 });
    // 0xc0 marks a compression pointer and the next byte is the offset it jumps to. Here that is
    // 36, the pointer's own place, so a reader that follows it without a limit would loop forever.
    with("owner name points at itself", good.first_owner, { 0xc0, (uint8_t)good.first_owner });
    // Takes each prefix from the bare header to one byte short of the whole. A cut in the
    // additional section must also leave the table empty, although both SRV records are complete
    // by then.
    for (size_t len = 12; len < good.bytes.size(); len++)
        bad.push_back({ "cut at " + std::to_string(len),
                        std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + len) });
    for (const auto &v : bad) {
        SCOPED_TRACE(v.what);
        feed(v.bytes);
        uint32_t ip;
        int port;
        EXPECT_EQ(-1, get_primary_server(&ip, &port));
    }
}

TEST(DnsSrvTable, EntriesByNameAndStableOrder)
{
    clear_table();
    EXPECT_EQ(0, add_srv_record("one.test", 5060, SRV_NO_ADDRESS, 10));
    // The priority 0 given here is not taken over either: with it, one.test would sort ahead of
    // zero.test and become the primary.
    EXPECT_EQ(0, add_srv_record("ONE.test", 0, ip_of("127.0.0.1"), 0));   /* same entry, port kept */
    EXPECT_EQ(0, add_srv_record("two.test", 5070, SRV_NO_ADDRESS, 10));
    EXPECT_EQ(0, add_srv_record("zero.test", 5080, SRV_NO_ADDRESS, 5));
    reorder_record();
    uint32_t ip;
    int port;
    ASSERT_EQ(0, get_primary_server(&ip, &port));
    EXPECT_EQ(5080, port);
    EXPECT_EQ(SRV_NO_ADDRESS, ip);
    ASSERT_EQ(0, get_secondary_server(&ip, &port));
    EXPECT_EQ(5060, port);                              /* equal priorities keep their order */
    EXPECT_EQ(ip_of("127.0.0.1"), ip);

    // Three entries exist already, so counting from 3 fills the table exactly to SRV_RECORD_MAX
    // and the next new name is refused.
    for (int i = 3; i < SRV_RECORD_MAX; i++)
        EXPECT_EQ(0, add_srv_record(("t" + std::to_string(i) + ".test").c_str(), 1, 0, 1));
    EXPECT_EQ(-1, add_srv_record("seventeenth.test", 1, 0, 1));
    clear_table();
}

TEST(DnsSrvNames, DottedAddresses)
{
    static const struct { const char *text; int ip; } cases[] = {
        { "10.0.0.1", 1 }, { "192.168.100.200", 1 }, { "1.2.3", 0 }, { "1.2.3.4.5", 0 },
        { "1234.1.1.1", 0 }, { "a.b.c.d", 0 }, { "1..2.3", 0 }, { "", 0 }, { "1.2.3.4 ", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.ip, is_ip(c.text));
    }
    EXPECT_EQ(ip_of("10.0.0.1"), getaddress("10.0.0.1"));
}

/* ---- against dnsmasq on the private loopback ---- */

class DnsSrv : public ::testing::Test {
protected:
    // One server shared by the tests of the suite; null when it could not be started.
    static dns_server *server;
    // Holds the reason the server is missing, or the marker "skip" when there are no namespaces.
    static std::string why;
    test_dir dev;

    static void SetUpTestSuite()
    {
        if (dns_enter_netns() != 0) {
            why = "skip";
            return;
        }
        server = new dns_server;
        // The srv-host fields are service name, target, port and priority, so sip2.test is listed
        // first but ranks second.
        if (dns_server_start(server, {
                "srv-host=_sip._udp.test,sip2.test,5070,20",
                "srv-host=_sip._udp.test,sip1.test,5062,10",
                "host-record=sip1.test,127.0.0.21",
                "host-record=sip2.test,127.0.0.22",
                "srv-host=_sip._udp.noaddr.test,ghost.test,5080,10",
                /* the A record of sip.pfx.test2 must not fill in sip.pfx.test */
                "srv-host=_sip._udp.pfx.test,sip.pfx.test,5090,10",
                "srv-host=_sip._udp.pfx.test,sip.pfx.test2,5091,20",
                "host-record=sip.pfx.test2,127.0.0.32",
            }, &why) != 0) {
            // A failed start can leave a running process behind, which has to be stopped before
            // its harness is deleted.
            dns_server_stop(server);
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        if (server) {
            dns_server_stop(server);
            delete server;
            server = nullptr;
        }
    }
    void SetUp() override
    {
        // Missing namespaces skip the test, whereas a dnsmasq that is absent or does not start
        // fails it.
        if (why == "skip")
            GTEST_SKIP() << "no user namespaces here";
        ASSERT_NE(nullptr, server) << why;
        dns_device_files(dev, "nameserver 127.0.0.1\n", "");
    }
    // The variable would otherwise outlive the directory it points to.
    void TearDown() override { unsetenv("DEVICE_ROOT"); }
};
dns_server *DnsSrv::server;
std::string DnsSrv::why;

TEST_F(DnsSrv, BestTargetOfTheDomain)
{
    static const struct { const char *domain; const char *ip; int port; int kind; const char *second; int second_port; } cases[] = {
        { "test",        "127.0.0.21",      5062, SRV_KIND_SRV, "127.0.0.22", 5070 },
        { "noaddr.test", "255.255.255.255", 5080, SRV_KIND_SRV, nullptr, 0 },     /* no A record */
        { "pfx.test",    "255.255.255.255", 5090, SRV_KIND_SRV, "127.0.0.32", 5091 },
        { "nosrv.test",  nullptr,           5060, -1,           nullptr, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.domain);
        int port = 0, kind = -1;
        uint32_t ip = getsrvadr(c.domain, &port, &kind);
        EXPECT_EQ(c.ip ? ip_of(c.ip) : 0u, ip);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.kind, kind);
        uint32_t ip2;
        int port2;
        if (c.second) {
            ASSERT_EQ(0, get_secondary_server(&ip2, &port2));
            EXPECT_EQ(ip_of(c.second), ip2);
            EXPECT_EQ(c.second_port, port2);
        } else {
            // Also shows that the table was emptied between lookups: the noaddr.test row follows
            // one that filled two entries.
            EXPECT_EQ(-1, get_secondary_server(&ip2, &port2));
        }
    }
}

TEST_F(DnsSrv, UnresolvableNameIsAFailureNotAnExit)
{
    EXPECT_EQ(0u, getaddress("nothere.test"));
}

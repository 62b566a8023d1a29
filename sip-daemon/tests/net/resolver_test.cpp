/*
 * Drives a DNS resolver from parsing its configuration to handling forged answers. Name servers
 * and fixed hosts are read from files under a temporary device root, time-outs run on a fake
 * clock, and real queries go to a server on a private loopback. Control follows one path: the
 * resolver is initialised, started from the files, and its socket registered in a list; then
 * resolver_run queues queries and ages entries while ksock_run moves the datagrams. Asynchronous
 * results arrive through a callback that fills a completion record, blocking ones through an
 * output address, and both kinds end up in the cache that resolver_lookup reads.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dns_fixture.h"
#include "runtime/ksock.h"
#include "base/ptime.h"
#include "net/resolver.h"

// The result is in network byte order, like the s_addr fields and resolver results it is compared
// with, so no test needs to convert. The text must be a valid dotted address, because the result
// of inet_pton is not checked.
static uint32_t ip_of(const char *text)
{
    struct in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The initial failed = -1 differs from both outcomes, 0 for success and 1 for failure, so a
// callback that never ran cannot pass for either.
struct completion {
    int      calls = 0;
    int      failed = -1;
    uint32_t ip = 0;
};

// Calls are counted rather than flagged, so a lookup completed twice shows up as 2.
static int note_done(int failed, uint32_t ip, void *arg)
{
    auto *c = static_cast<completion *>(arg);
    c->calls++;
    c->failed = failed;
    c->ip = ip;
    return 0;
}

/* ---- reading the device's files (no network) ---- */

class ResolverFiles : public ::testing::Test {
protected:
    test_dir dev;
    resolver r;
    void SetUp() override { ASSERT_EQ(0, resolver_init(&r, nullptr)); }
    void TearDown() override
    {
        // fd is negative when the resolver was never started or was started without a hosts file,
        // so there may be nothing to close.
        if (r.fd >= 0)
            close(r.fd);
        resolver_destroy(&r);
        // The environment belongs to the whole process; left set, it would point later tests at
        // this test's directory.
        unsetenv("DEVICE_ROOT");
    }
};

TEST_F(ResolverFiles, TakesTenNameServersAndTheFirstNameOfEachHostLine)
{
    // Three kinds of line are mixed here: a server given by name, which is skipped, a keyword in
    // mixed case, which counts, and a line of 21 + 90 = 111 characters, which is dropped although
    // its address is valid.
    std::string conf = "# the office network\nsearch lan\nnameserver ns.lan\n"
                       "NameServer 10.0.0.53\n"
                       "nameserver 10.0.0.99 " + std::string(90, ' ') + "\n";   /* too long */
    for (int i = 1; i <= 11; i++)
        conf += "nameserver 10.0.1." + std::to_string(i) + "\n";
    // Only pbx and spaced may produce entries. The other lines are a comment, an address without a
    // name, a name without an address, and one of 10 + 95 = 105 characters.
    std::string hosts = "10.0.0.9 pbx pbx2\n"
                        "#10.0.0.8 commented\n"
                        "  10.0.0.10   spaced\n"
                        "10.0.0.11\n"
                        "not-an-address name\n"
                        "10.0.0.12 " + std::string(95, 'x') + "\n";
    dns_device_files(dev, conf, hosts);
    ASSERT_EQ(0, resolver_start(&r, "/etc/resolv.conf", "/etc/hosts"));
    EXPECT_GE(r.fd, 0);

    std::vector<std::string> servers;
    // An unused slot is recognised by its family not being AF_INET, so the walk stops there or at
    // the end of the array, whichever comes first.
    for (const auto &ns : r.nameservers) {
        if (ns.sin_family != AF_INET)
            break;
        EXPECT_EQ(53, ntohs(ns.sin_port));
        // inet_ntoa returns a static buffer that its next call overwrites; storing it as a
        // std::string copies the text in time.
        servers.push_back(inet_ntoa(ns.sin_addr));
    }
    std::vector<std::string> want = { "10.0.0.53" };
    for (int i = 1; i <= 9; i++)
        want.push_back("10.0.1." + std::to_string(i));
    EXPECT_EQ(want, servers);

    EXPECT_EQ(ip_of("10.0.0.9"), resolver_lookup(&r, "pbx"));
    // A result of 0 means the name is not in the cache. Aliases after the first name on a hosts
    // line are not entered.
    EXPECT_EQ(0u, resolver_lookup(&r, "pbx2"));
    EXPECT_EQ(0u, resolver_lookup(&r, "commented"));
    EXPECT_EQ(ip_of("10.0.0.10"), resolver_lookup(&r, "spaced"));
    EXPECT_EQ(0u, resolver_lookup(&r, "PBX"));                 /* names match exactly */
    EXPECT_EQ(2, r.cache.count);
    auto *first = static_cast<lookup_item *>(klist_first(&r.cache));
    EXPECT_EQ(0, first->expires);                              /* hosts entries stay */
}

// Both files are required when both are named, so the start fails first with neither present and
// then with only the hosts file missing. Passing no hosts path is different: the name servers are
// still read, but no socket is opened.
TEST_F(ResolverFiles, MissingFilesFailAndNoHostsMeansNoSocket)
{
    setenv("DEVICE_ROOT", dev.path.c_str(), 1);
    EXPECT_EQ(-1, resolver_start(&r, "/etc/resolv.conf", "/etc/hosts"));
    std::ofstream(dev.sub("etc/resolv.conf")) << "nameserver 10.0.0.1\n";
    EXPECT_EQ(-1, resolver_start(&r, "/etc/resolv.conf", "/etc/hosts"));
    // Begin again from a fresh state, so that nothing the two failed starts read can make the
    // third one pass.
    resolver_init(&r, nullptr);
    EXPECT_EQ(0, resolver_start(&r, "/etc/resolv.conf", nullptr));
    EXPECT_EQ(-1, r.fd);
    EXPECT_EQ(ip_of("10.0.0.1"), r.nameservers[0].sin_addr.s_addr);
}

TEST(Resolver, PendingLookupFailsInTheFirstPassAfterSixtySeconds)
{
    // The fake clock has to be in place before the lookup is queued, since the age of the lookup
    // is measured on it.
    ptime_fake_install();
    resolver r;
    resolver_init(&r, nullptr);
    completion c;
    ASSERT_EQ(0, resolver_go(&r, "pbx.lan", &c, note_done));
    resolver_run(&r);                          /* no name server: nothing to send */
    // Exactly 60 s is not yet too old. The lookup fails in the pass at 61 s, and only a pass can
    // fail it, because the clock itself calls nothing.
    ptime_fake_advance_ms(60 * 1000);
    resolver_run(&r);
    EXPECT_EQ(0, c.calls);
    ptime_fake_advance_ms(1000);
    resolver_run(&r);
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ(1, c.failed);
    EXPECT_EQ(0u, c.ip);
    // A failed lookup must leave the waiting list, or the next pass would report it again.
    EXPECT_EQ(0, r.waits.count);
    resolver_destroy(&r);
    ptime_fake_uninstall();
}

/* ---- against DNS servers on the private loopback ---- */

static const std::vector<std::string> records = {
    "host-record=pbx.test,127.0.0.7",
    "host-record=sip1.test,127.0.0.21",
    "cname=alias.test,pbx.test",
};

// One server and one network namespace serve the whole suite, while each test gets its own
// resolver, socket list and device directory. Nothing cached or pending passes from one test to
// the next.
class ResolverDns : public ::testing::Test {
protected:
    static dns_server *server;
    // Tells SetUp why there is no server: the exact text "skip" skips the tests, anything else is
    // the start-up error shown when they fail.
    static std::string why;
    test_dir dev;
    resolver r;
    klist socks;

    static void SetUpTestSuite()
    {
        // The namespace comes before the server, so that the server's sockets belong to the
        // private loopback and port 53 there is free to use.
        if (dns_enter_netns() != 0) {
            why = "skip";
            return;
        }
        server = new dns_server;
        if (dns_server_start(server, records, &why) != 0) {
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
        if (why == "skip")
            GTEST_SKIP() << "no user namespaces here";
        ASSERT_NE(nullptr, server) << why;
        ASSERT_EQ(0, klist_init(&socks, KLIST_ASCENDING, ksock_destroy, ksock_cmp));
        ASSERT_EQ(0, resolver_init(&r, nullptr));
        // The resolver queues its queries on its own entry in this list, so it needs the list
        // before the first pass.
        r.socks = &socks;
    }
    void TearDown() override
    {
        if (r.fd >= 0)
            close(r.fd);
        resolver_destroy(&r);
        klist_destroy(&socks);
        unsetenv("DEVICE_ROOT");
        // Puts the real clock back for the tests that install a fake one and do not remove it,
        // even when an assertion ended them early.
        ptime_set_source(nullptr);
    }
    /* What app_init does with the resolver. */
    void start(const char *nameserver)
    {
        // The single hosts entry means the cache holds one item before any lookup; the cache
        // counts expected below include it.
        dns_device_files(dev, std::string("nameserver ") + nameserver + "\n", "127.0.0.5 fixed.lan\n");
        ASSERT_EQ(0, resolver_start(&r, "/etc/resolv.conf", "/etc/hosts"));
        // This has to follow resolver_start, which creates the descriptor. The resolver is the
        // argument handed to the three callbacks.
        ksock_register(&socks, r.fd, resolv_send, resolv_recv, resolv_error, &r);
    }
    /* Main-loop passes until done() says so; bounded, so a lost answer fails the test. */
    template <typename F> void pump(F done)
    {
        // resolver_run goes first because it queues the queries that ksock_run then sends. done()
        // is asked before each pass, so a condition already met costs no pass.
        for (int pass = 0; pass < 100 && !done(); pass++) {
            resolver_run(&r);
            ksock_run(&socks, 50);
        }
    }
};
dns_server *ResolverDns::server;
std::string ResolverDns::why;

TEST_F(ResolverDns, AsynchronousLookupsShareOneAnswer)
{
    start("127.0.0.1");
    completion a, b;
    ASSERT_EQ(0, resolver_go(&r, "pbx.test", &a, note_done));
    ASSERT_EQ(0, resolver_go(&r, "pbx.test", &b, note_done));
    resolver_run(&r);
    // The resolver's socket is the only one registered here, so the first item is its entry. The
    // queue is looked at before ksock_run has had a chance to empty it.
    ksock *s = static_cast<ksock *>(klist_first(&socks));
    EXPECT_EQ(2, s->send_queue.count);                  /* one query per pending lookup */
    pump([&] { return a.calls && b.calls; });
    EXPECT_EQ(1, a.calls);
    EXPECT_EQ(0, a.failed);
    EXPECT_EQ(ip_of("127.0.0.7"), a.ip);
    EXPECT_EQ(1, b.calls);
    EXPECT_EQ(ip_of("127.0.0.7"), b.ip);
    EXPECT_EQ(ip_of("127.0.0.7"), resolver_lookup(&r, "pbx.test"));
    EXPECT_EQ(3, r.cache.count);                        /* fixed.lan and one entry each */
    EXPECT_EQ(0, r.waits.count);
}

TEST_F(ResolverDns, DatagramForAHostNameLeavesOnceResolved)
{
    start("127.0.0.1");
    // The peer listens on the address that pbx.test resolves to, so receiving the datagram also
    // proves that the right address was used.
    int peer = dns_udp_bind("127.0.0.7", 5060);
    int sip = dns_udp_bind("127.0.0.1", 0);
    ASSERT_GE(peer, 0);
    ksock_register(&socks, sip, resolv_send, nullptr, nullptr, nullptr);

    // The call succeeds although the address is still unknown; the datagram waits for the lookup.
    // The length of 8 is the seven letters and the terminating zero, which lets the received bytes
    // be compared as a string.
    ASSERT_EQ(0, ksock_dns_sendto(&socks, sip, "OPTIONS", 8, "pbx.test", 5060, &r));
    char got[16] = "";
    pump([&] { return recv(peer, got, sizeof got, MSG_DONTWAIT) > 0; });
    EXPECT_STREQ("OPTIONS", got);
    close(peer);
    close(sip);
}

TEST_F(ResolverDns, NameThatDoesNotExistFailsAtTheTimeOut)
{
    ptime_fake_install();
    start("127.0.0.1");
    completion c;
    resolver_go(&r, "nothere.test", &c, note_done);
    // These passes wait in real time for the server's reply while the fake clock stands still, so
    // the lookup cannot time out during them.
    for (int pass = 0; pass < 5; pass++) {             /* the NXDOMAIN answer is not an address */
        resolver_run(&r);
        ksock_run(&socks, 100);
    }
    EXPECT_EQ(0, c.calls);
    ptime_fake_advance_ms(61 * 1000);
    resolver_run(&r);
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ(1, c.failed);
    EXPECT_EQ(0u, resolver_lookup(&r, "nothere.test"));
}

TEST_F(ResolverDns, BlockingLookup)
{
    start("127.0.0.1");
    struct in_addr out{};
    EXPECT_EQ(0, resolver_instant_go(&r, "pbx.test", &out, 10));
    EXPECT_EQ(ip_of("127.0.0.7"), out.s_addr);
    EXPECT_EQ(ip_of("127.0.0.7"), resolver_lookup(&r, "pbx.test"));

    /* The official name is pbx.test; the name asked is one of the aliases. */
    out.s_addr = 0;
    // out was cleared first, so the address checked next can only come from this call and not from
    // the previous one.
    EXPECT_EQ(0, resolver_instant_go(&r, "alias.test", &out, 10));
    EXPECT_EQ(ip_of("127.0.0.7"), out.s_addr);

    // The shorter wait keeps the test quick, as this call has no usable answer to end it early. A
    // failure leaves nothing in the cache.
    EXPECT_EQ(1, resolver_instant_go(&r, "nothere.test", &out, 1));
    EXPECT_EQ(0u, resolver_lookup(&r, "nothere.test"));
}

TEST_F(ResolverDns, CacheEntriesOutliveTheirHourUntilAPassDropsThem)
{
    ptime_fake_install();
    start("127.0.0.1");
    struct in_addr out;
    ASSERT_EQ(0, resolver_instant_go(&r, "pbx.test", &out, 10));
    ASSERT_EQ(0, resolver_instant_go(&r, "sip1.test", &out, 10));
    // One second past the hour. Lookups still succeed because resolver_lookup does not look at the
    // expiry time; removal is left to resolver_run, which takes the count from 3 to 2 to 1.
    ptime_fake_advance_ms(3601 * 1000);
    EXPECT_NE(0u, resolver_lookup(&r, "pbx.test"));
    EXPECT_NE(0u, resolver_lookup(&r, "sip1.test"));
    resolver_run(&r);
    EXPECT_EQ(2, r.cache.count);                        /* one expired entry per pass */
    resolver_run(&r);
    EXPECT_EQ(1, r.cache.count);
    // A further pass has only the hosts entry left, and its expiry of 0 must not be read as long
    // past.
    resolver_run(&r);
    EXPECT_EQ(ip_of("127.0.0.5"), resolver_lookup(&r, "fixed.lan"));
    EXPECT_EQ(0u, resolver_lookup(&r, "pbx.test"));
}

TEST_F(ResolverDns, ServerThatNeverAnswers)
{
    ptime_fake_install();
    start("127.0.0.9");                                 /* nobody listens there */
    struct in_addr out{};
    EXPECT_EQ(1, resolver_instant_go(&r, "pbx.test", &out, 1));
    // The same resolver then takes an asynchronous lookup, which shows that the failed blocking
    // call left it usable.
    completion c;
    resolver_go(&r, "pbx.test", &c, note_done);
    resolver_run(&r);
    ksock_run(&socks, 100);
    ptime_fake_advance_ms(61 * 1000);
    resolver_run(&r);
    EXPECT_EQ(1, c.failed);
}

/* Only the server asked may answer, with the identifier of the query, for the very name: any
 * other datagram on the resolver's socket must neither complete the lookup nor enter the cache. */
TEST_F(ResolverDns, AnswersFromStrangersOrForOtherQueriesAreIgnored)
{
    // The test plays the name server itself here. The other two sockets each differ from it in one
    // respect only, the address or the port.
    int ns = dns_udp_bind("127.0.0.2", 53);
    int other_host = dns_udp_bind("127.0.0.3", 53);
    int other_port = dns_udp_bind("127.0.0.2", 5353);
    ASSERT_GE(ns, 0);
    start("127.0.0.2");
    completion c;
    resolver_go(&r, "pbx.test", &c, note_done);
    resolver_run(&r);
    // The query has now been sent and waits in the ns socket, where the test reads it for the
    // identifier and the return address.
    ksock_run(&socks, 100);

    uint8_t q[512];
    struct sockaddr_in from;
    socklen_t from_len = sizeof from;
    int n = (int)recvfrom(ns, q, sizeof q, 0, (struct sockaddr *)&from, &from_len);
    ASSERT_GT(n, 12);
    ASSERT_EQ("pbx.test", dns_query_name(q, n));
    // The identifier is the first two bytes of the header, high byte first: 0x12 0x34 gives
    // 0x1234.
    uint16_t id = (uint16_t)(q[0] << 8 | q[1]);

    // Each stray is wrong in exactly one respect, so a failing case names the check that is
    // missing. sock is an index into socks_by_index, and id_delta is added to the true identifier.
    static const struct { const char *what; int sock; int id_delta; const char *name; } strays[] = {
        { "another host",     1, 0, "pbx.test" },
        { "another port",     2, 0, "pbx.test" },
        { "another query id", 0, 1, "pbx.test" },
        { "name in capitals", 0, 0, "PBX.test" },
    };
    int socks_by_index[] = { ns, other_host, other_port };
    for (const auto &s : strays) {
        SCOPED_TRACE(s.what);
        auto a = dns_a_answer((uint16_t)(id + s.id_delta), s.name, s.name, "127.0.0.66");
        sendto(socks_by_index[s.sock], a.data(), a.size(), 0, (struct sockaddr *)&from, from_len);
        ksock_run(&socks, 100);
        EXPECT_EQ(0, c.calls);
        EXPECT_EQ(0u, resolver_lookup(&r, "pbx.test"));
        EXPECT_EQ(0u, resolver_lookup(&r, "PBX.test"));
    }
    // The lookup must still be pending after four strays: they may neither complete it nor cancel
    // it.
    auto a = dns_a_answer(id, "pbx.test", "pbx.test", "127.0.0.7");
    sendto(ns, a.data(), a.size(), 0, (struct sockaddr *)&from, from_len);
    ksock_run(&socks, 100);
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ(ip_of("127.0.0.7"), c.ip);
    EXPECT_EQ(ip_of("127.0.0.7"), resolver_lookup(&r, "pbx.test"));

    /* The same answer once more finds nobody waiting and adds nothing. */
    sendto(ns, a.data(), a.size(), 0, (struct sockaddr *)&from, from_len);
    ksock_run(&socks, 100);
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ(2, r.cache.count);
    for (int fd : { ns, other_host, other_port })
        close(fd);
}

/* A clock that moves 250 ms each time it is read, so a wait can be followed without sleeping. */
static int64_t stepping_ms;
// The step is added before returning, so after a reset to 0 the readings are 250, 500, 750, and
// the fortieth is 10000.
static int64_t stepping_monotonic(void) { return stepping_ms += 250; }
static int stepping_now(struct timeval *tv) { return gettimeofday(tv, nullptr); }
static const ptime_source stepping_clock = { .now = stepping_now, .monotonic_ms = stepping_monotonic,
                                             .set_wall = nullptr, .sleep_ms = nullptr };

/* A scripted server in a child: answers the one query it gets with `strays` datagrams that do
 * not count (wrong id, wrong name, in turn), then with the right answer, and exits. */
static pid_t scripted_server(int ns, int strays)
{
    pid_t pid = fork();
    // The parent, or a failed fork, returns here. The child carries on below and must leave
    // through _exit, or it would return into the test program and run the remaining tests a second
    // time.
    if (pid != 0)
        return pid;
    // If no query comes within 5 s, recvfrom returns -1 and the child exits with 1, so the
    // parent's waitpid cannot hang.
    struct timeval tv = { 5, 0 };
    setsockopt(ns, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t q[512];
    struct sockaddr_in from;
    socklen_t from_len = sizeof from;
    int n = (int)recvfrom(ns, q, sizeof q, 0, (struct sockaddr *)&from, &from_len);
    if (n < 12)
        _exit(1);
    uint16_t id = (uint16_t)(q[0] << 8 | q[1]);
    std::string name = dns_query_name(q, n);
    // Even rounds send the right name under identifier + 1, odd rounds the right identifier for
    // another name, so neither check alone can discard them all.
    for (int i = 0; i < strays; i++) {
        auto a = i % 2 ? dns_a_answer(id, "other.test", "other.test", "127.0.0.66")
                       : dns_a_answer((uint16_t)(id + 1), name, name, "127.0.0.66");
        // The result is not checked: the parent may have given up by now, and the child should
        // still finish its script and exit with 0.
        sendto(ns, a.data(), a.size(), 0, (struct sockaddr *)&from, from_len);
        usleep(2000);
    }
    auto a = dns_a_answer(id, name, name, "127.0.0.7");
    sendto(ns, a.data(), a.size(), 0, (struct sockaddr *)&from, from_len);
    _exit(0);
}

TEST_F(ResolverDns, BlockingLookupKeepsOneDeadlineWhateverArrives)
{
    static const struct { int strays; int rc; } cases[] = {
        { 4, 0 },          /* ignored, and the right answer still counts */
        { 200, 1 },        /* a stream of them cannot hold the caller past its wait */
    };
    start("127.0.0.2");
    // Both cases use one resolver. The first leaves pbx.test in the cache, yet the second still
    // expects a time-out, so a blocking lookup has to ask the server whatever is cached.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.strays);
        int ns = dns_udp_bind("127.0.0.2", 53);
        ASSERT_GE(ns, 0);
        pid_t child = scripted_server(ns, c.strays);
        ASSERT_GT(child, 0);
        // Only the child may hold the socket now; when it exits the address is free for the next
        // round to bind.
        close(ns);
        stepping_ms = 0;
        // The stepping clock is installed just for the call, so nothing else uses up its time. At
        // one reading per datagram, 200 strays would take 50 s on it, while 4 take one second.
        ptime_set_source(&stepping_clock);
        struct in_addr out{};
        int rc = resolver_instant_go(&r, "pbx.test", &out, 10);
        ptime_set_source(nullptr);
        EXPECT_EQ(c.rc, rc);
        if (c.rc == 0) {
            EXPECT_EQ(ip_of("127.0.0.7"), out.s_addr);
        }
        int status = 0;
        // Besides collecting the exit status, this makes sure the child's socket is gone before
        // the next bind to the same port.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

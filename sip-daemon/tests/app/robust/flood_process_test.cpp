/*
 * The running voxua under a flood of INVITEs that nobody acknowledges: hundreds of INVITE
 * server transactions stay listed, each resending its final answer, for 32 s.  The timeout
 * scan's trace must then be one line per pass with their number (not one line per
 * transaction per pass), the log must keep to its cap and say how many lines it dropped, and
 * an OPTIONS sent right after the flood must still be answered.  Broken datagrams are refused
 * in lines of bounded length.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "app_fixture.h"
#include "robust_fixture.h"

PROCESS_TESTS(FloodProcess);

namespace {

constexpr int INVITES = 300;
constexpr int CAP_KB = 64;

std::string invite(int port_me, int port_voxua, int n)
{
    std::string me = "127.0.0.1:" + std::to_string(port_me);
    std::string to = "127.0.0.1:" + std::to_string(port_voxua);
    std::string sdp = "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio 40000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";
    return "INVITE sip:1001@" + to + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bK-fl" + std::to_string(n) + ";rport\r\n"
           "From: \"Peer\" <sip:2002@" + me + ">;tag=fl" + std::to_string(n) + "\r\n"
           "To: <sip:1001@" + to + ">\r\n"
           "Call-ID: fl-" + std::to_string(n) + "@127.0.0.1\r\nCSeq: 1 INVITE\r\n"
           "Contact: <sip:2002@" + me + ">\r\nMax-Forwards: 70\r\n"
           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\n\r\n" + sdp;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(FloodProcess, UnacknowledgedInvitesKeepTheLogBoundedAndOptionsAnswered)
{
    voxua_run r;
    std::string why;
    ASSERT_EQ(0, voxua_run_start(&r, { { "SIP_LOG_CAP", std::to_string(CAP_KB) } }, &why)) << why;
    sip_socket far;
    ASSERT_EQ(0, sip_socket_open(&far, r.port));
    auto began = std::chrono::steady_clock::now();

    /* The flood, with an OPTIONS every 20 INVITEs that must be answered. */
    for (int n = 0; n < INVITES; n++) {
        sip_socket_send(&far, invite(far.port, r.port, n));
        if (n % 20 == 19) {
            EXPECT_TRUE(sip_socket_ping(&far, PROC_WAIT_MS)) << "after INVITE " << n;
        }
    }
    /* Broken datagrams, one of them long: each refused in a short line. */
    sip_socket_send(&far, "INVITE " + std::string(20000, 'z') + " SIP/2.0\r\n\r\n");
    sip_socket_send(&far, std::string(3000, '\x01'));
    EXPECT_TRUE(sip_socket_ping(&far, PROC_WAIT_MS)) << "right after the flood";

    EXPECT_EQ(0, proc_stop(&r.daemon)) << "SIGTERM";
    double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 60;
    std::string out = proc_output(&r.daemon);

    /* The trace counts the listed INVITE server transactions once per pass. */
    EXPECT_NE(std::string::npos, out.find("ist list is not empty! (")) << out.substr(0, 4000);
    /* Past the cap, one summary line; the log within the cap of each minute begun, plus what
     * start-up wrote before the main loop. */
    EXPECT_NE(std::string::npos, out.find("log lines dropped past the cap of 64 kB a minute"))
        << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    size_t bound = (size_t)((minutes + 2) * CAP_KB * 1024) + 64 * 1024;
    EXPECT_LT(out.size(), bound) << minutes << " minutes";
    /* Every line stays short: the long datagram is not echoed whole. */
    size_t longest = 0, start = 0;
    for (size_t at = out.find('\n'); at != std::string::npos; start = at + 1, at = out.find('\n', start))
        longest = std::max(longest, at - start);
    EXPECT_LT(longest, 8192u);
    EXPECT_EQ(0u, count_of(out, std::string(2000, 'z')));
}

}  // namespace

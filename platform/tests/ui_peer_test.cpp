/* The handset peer of the process tests: it records what comes with its time, answers the
 * last sender, waits with a cursor, and lifts the handset by itself when asked to. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "testing/proc_harness.h"
#include "testing/ui_peer.h"

namespace {

struct UiPeer : ::testing::Test {
    test_dir dir;
    ui_peer  handset, line;          /* two peers, one playing voxua's line */
    void SetUp() override
    {
        ASSERT_EQ(0, ui_peer_bind_unix(&handset, dir.path + "/ui"));
        ASSERT_EQ(0, ui_peer_bind_unix(&line, dir.path + "/line"));
        ui_peer_target_unix(&line, dir.path + "/ui");
    }
    void line_says(const std::string &text) { ASSERT_EQ(0, ui_peer_send(&line, text + '\0')); }
};

TEST_F(UiPeer, RecordsAndAnswersTheLastSender)
{
    EXPECT_EQ(-1, ui_peer_send(&handset, "hd"));          /* nobody to answer yet */
    line_says("RSIP");
    ASSERT_EQ(0, ui_peer_wait(&handset, "RSIP", PROC_WAIT_MS));
    EXPECT_EQ(std::string("RSIP", 5), handset.got[0].data);
    EXPECT_GE(handset.got[0].ms, 0);
    ASSERT_EQ(0, ui_peer_send(&handset, "hd"));
    ASSERT_EQ(0, ui_peer_wait(&line, "hd", PROC_WAIT_MS));
    EXPECT_EQ("hd", line.got[0].data);                    /* as the handset sends: no NUL */
}

TEST_F(UiPeer, WaitsMovePastWhatTheyFound)
{
    for (const char *t : { "ss", "idle", "ss", "SCRI" })
        line_says(t);
    EXPECT_EQ(0, ui_peer_wait(&handset, "ss", PROC_WAIT_MS));
    EXPECT_EQ(2, ui_peer_wait(&handset, "ss", PROC_WAIT_MS));     /* the next one */
    EXPECT_EQ(-1, ui_peer_wait(&handset, "idle", 30));    /* already behind the cursor */
    EXPECT_EQ(3, ui_peer_wait_prefix(&handset, "SC", PROC_WAIT_MS));
    handset.cursor = 0;
    EXPECT_EQ(1, ui_peer_wait_part(&handset, "dl", PROC_WAIT_MS));
    EXPECT_EQ((std::vector<std::string>{ "ss", "SCRI" }), ui_peer_texts(&handset, 2));
    std::string first = "+" + std::to_string(handset.got[0].ms) + " ss\n";
    EXPECT_EQ(first, ui_peer_dump(&handset).substr(0, first.size()));
}

TEST_F(UiPeer, AutoAnswerLiftsOnRinging)
{
    handset.auto_answer = true;
    handset.answer_after_ms = 20;
    line_says("ci(2002,Bob)");                            /* the older dialect rings with ci( */
    line_says("rg1");
    ui_peer_poll(&handset, 100);
    EXPECT_EQ(1, handset.answers);                        /* one lift for one ringing call */
    EXPECT_EQ(0, ui_peer_wait(&line, "hd", PROC_WAIT_MS));
    line_says("STATE CCP/1.0\nphone-state: RINGING\nnumber: 1\n\n\n");
    ui_peer_poll(&handset, 100);
    EXPECT_EQ(2, handset.answers);
    line_says("STATE CCP/1.0\nphone-state: IDLE\n\n\n");
    ui_peer_poll(&handset, 50);
    EXPECT_EQ(2, handset.answers);
}

/* Answering at once, the caller id and the ring of one call still get a single lift; the
 * call's end gets the handset put down, and only with auto_hangup. */
TEST_F(UiPeer, AnswersACallOnceAndPutsItDownAtItsEnd)
{
    handset.auto_answer = true;
    line_says("ci(2002,Bob)");
    ui_peer_poll(&handset, 30);                           /* answered before the ring comes */
    line_says("rg1");
    ui_peer_poll(&handset, 30);
    EXPECT_EQ(1, handset.answers);
    line_says("display CALL END");
    ui_peer_poll(&handset, 30);
    EXPECT_EQ(0, handset.hangups);
    handset.auto_hangup = true;
    line_says("display CALL END");
    line_says("STATE CCP/1.0\nphone-state: CALL-END\n\n\n");
    ui_peer_poll(&handset, 30);
    EXPECT_EQ(2, handset.hangups);
    ui_peer_poll(&line, 30);
    EXPECT_EQ((std::vector<std::string>{ "hd", "hu", "hu" }), ui_peer_texts(&line));
}

TEST(UiPeerUdp, BindsAFreePort)
{
    ui_peer a, b;
    ASSERT_EQ(0, ui_peer_bind_udp(&a, 0));
    ASSERT_EQ(0, ui_peer_bind_udp(&b, 0));
    EXPECT_NE(0, a.port);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)a.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(4, sendto(s, "RSIP", 4, 0, (sockaddr *)&to, sizeof to));
    close(s);
    EXPECT_EQ(0, ui_peer_wait(&a, "RSIP", PROC_WAIT_MS));
}

}  // namespace

/*
 * The media gateway restarting under a running voxua: the line sees its watch connection go,
 * connects again a second later and reads the gateway's description afresh, and the next call
 * opens its channel on the new connection.  A call under way when the gateway went keeps its
 * signalling: it is hung up as any other.
 */
#include "e2e_fixture.h"

PROCESS_TESTS(GatewayRestart);

using namespace e2e;

namespace {

struct GatewayRestart : Call {
    /* The gateway restarts; the line has connected again and asked for the description. */
    void restart_and_reconnect()
    {
        size_t m0 = mg_count();
        ASSERT_EQ(0, mgw_peer_switch(&gateway, "restart")) << proc_output(&gateway.proc);
        ASSERT_EQ(0, proc_wait_output(&daemon, "restart mg")) << out();
        ASSERT_TRUE(mg_got(m0, MG_GET_INFO)) << out();
    }
    /* A whole call to peer: answered, a channel opened and switched on, hung up. */
    void call_works(sipp_end &peer)
    {
        size_t m0 = mg_count();
        say("hd");
        say("2002#");
        hears("CONNECTED");
        EXPECT_TRUE(mg_got(m0, MG_OPEN_CHANNEL)) << out();
        EXPECT_TRUE(mg_got(m0, MG_SET_CHANNEL_ENABLE)) << out();
        say("hu");
        hears("idle");
        passed(peer);
    }
};

TEST_F(GatewayRestart, WhileIdleTheNextCallUsesTheNewConnection)
{
    sipp_end &peer = sipp(calls + "uas_answer_bye.xml");
    start(&peer);
    restart_and_reconnect();
    call_works(peer);
    stop_cleanly();
}

/* During a call: the call is hung up (its BYE goes), and a call after it works. */
TEST_F(GatewayRestart, DuringACallTheCallEndsAndTheNextOneWorks)
{
    sipp_end &first = sipp(calls + "uas_answer_bye.xml");
    start(&first);
    say("hd");
    say("2002#");
    hears("CONNECTED");
    restart_and_reconnect();
    say("hu");
    hears("idle");
    passed(first);

    /* the account's proxy stays the first peer's port: a second peer takes it over */
    sipp_end &second = *peers.emplace_back(std::make_unique<sipp_end>());
    second.port = first.port;
    std::string why;
    ASSERT_EQ(0, sip_peers_start_sipp(&second.proc, second.dir, calls + "uas_answer_bye.xml", second.port,
                                      { "-m", "1", "-timeout", "60s", "-trace_logs", "-log_file",
                                        second.dir.path + "/checks.log" },
                                      &why))
        << why;
    call_works(second);
    stop_cleanly();
}

}  // namespace

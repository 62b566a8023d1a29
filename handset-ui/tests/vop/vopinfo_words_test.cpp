/* The word table, the line framing and the reply path. */
#include "vop_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/devpath.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"

using strings = std::vector<std::string>;

TEST_F(VopTest, ExactWordsAreExactAndPrefixWordsTakeATail)
{
    at_rest();
    // RSIP takes no tail, so this matches nothing and the store stays untouched.
    run("RSIPX");
    EXPECT_TRUE(seen.empty()) << seen.size();
    EXPECT_EQ(nullptr, getsyscfg("GK_REG"));

    run("SVRDX");
    // The idle state is loaded before the screen is drawn, so its ".enter" line comes first.
    EXPECT_EQ((strings{ ".enter:enter", "show_svrd_info" }), seen);
    EXPECT_EQ(1, r.registered);
    ASSERT_NE(nullptr, getsyscfg("GK_REG"));
    EXPECT_STREQ("REGISTERED", getsyscfg("GK_REG"));
    EXPECT_STREQ("IDLE", r.ui.state_name);
}

TEST_F(VopTest, SvrdAgainOnlyAfterRsipOrUnlink)
{
    at_rest();
    run("SVRD");
    run("SVRD");
    EXPECT_EQ(1u, seen_with("show_svrd_info").size());
    run("RSIP");
    EXPECT_STREQ("UNREGISTERED", getsyscfg("GK_REG"));
    EXPECT_EQ(0, r.registered);
    EXPECT_TRUE(seen_has("show_rsip_info"));
    EXPECT_TRUE(seen_has("network_led 1"));      /* LCD type 3 */
    // The tail makes no difference: after RSIP this counts as a new registration, just as a bare
    // SVRD does after UNLINK.
    run("SVRD2");
    EXPECT_EQ(2u, seen_with("show_svrd_info").size());
    run("UNLINK");
    run("SVRD");
    EXPECT_EQ(3u, seen_with("show_svrd_info").size());
    /* the registration also stops the unable-to-register timer RSIP started */
    app_run_for(20000);
    // 20000 ms is twice the timer's period, so a timer still running would have been recorded by
    // now.
    EXPECT_FALSE(seen_has("rsip_timeout"));
}

/* Away from "START UP" and "IDLE" (here the recorders' call state) a registration flap keeps
 * the state and its screen: only the flags, GK_REG, the LEDs and the timer move. */
TEST_F(VopTest, RegistrationWordsAwayFromRestKeepTheState)
{
    // The fixture's own state, "TEST", stands in for a call here.
    run("RSIP");
    EXPECT_STREQ("TEST", r.ui.state_name);
    EXPECT_FALSE(seen_has("show_rsip_info"));
    EXPECT_TRUE(seen_has("network_led 1"));
    EXPECT_EQ(0, r.registered);
    EXPECT_STREQ("UNREGISTERED", getsyscfg("GK_REG"));
    run("SVRD");
    EXPECT_STREQ("TEST", r.ui.state_name);
    EXPECT_FALSE(seen_has("show_svrd_info"));
    EXPECT_FALSE(seen_has(".enter:enter"));
    EXPECT_EQ(1, r.registered);
    EXPECT_STREQ("REGISTERED", getsyscfg("GK_REG"));
    /* the first SVRD counts as seen: another one without RSIP between is ignored */
    r.registered = 1;
    // At rest an SVRD that counted would load the idle state and draw, so an empty seen proves
    // that this one was dropped.
    at_rest();
    run("SVRD");
    EXPECT_TRUE(seen.empty()) << seen.size();
}

TEST_F(VopTest, RsipArmsTheUnableToRegisterTimer)
{
    // The timer is armed away from rest too, and expires at exactly its 10000 ms.
    run("RSIP");
    app_run_for(10000);
    EXPECT_TRUE(seen_has("rsip_timeout"));
}

TEST_F(VopTest, CapitalDialIsTheDaemonsDialOfItsTail)
{
    // A capital D takes everything behind it as the number: D1002 dials 1002, so Dial dials "ial".
    run("Dial");
    EXPECT_EQ((strings{ "OnAppDial:ial" }), seen_with("On"));
    EXPECT_EQ(1, r.app_dialing);
    run("dial");                        /* the daemon's own dial indication: no second screen */
    EXPECT_TRUE(seen_with("OnDialOut").empty());
    // app_dial_timeout clears the flag after 1000 ms; from then on a dial indication opens the
    // screen again.
    app_run_for(1000);
    EXPECT_EQ(0, r.app_dialing);
    run("dial");
    EXPECT_EQ((strings{ "OnDialOut:-" }), seen_with("OnDialOut"));
}

TEST_F(VopTest, IdleInCapitalsIsTheIdleWord)
{
    run("IDLE");
    EXPECT_EQ((strings{ "start_bl 3000 0", "speaker_led 0", "OnIdle:-" }), seen);
}

TEST_F(VopTest, LedWordsOnlyOnTheColourPanel)
{
    // Any LED word is ignored on this panel type; type 3 below obeys them.
    r.owner.lcd_type = 1;
    run("LED:ON");
    EXPECT_TRUE(seen.empty());
    r.owner.lcd_type = 3;
    run("LED:ON");
    run("LED:OFF");                     /* no audio record: not muted */
    run("LED:BLINK 200 800");
    run("LED:blink");
    run("LED:on");                      /* ON and OFF are case-sensitive */
    // Five words, four lines: "LED:on" does nothing. BLINK matches in either case, and its two
    // numbers do not reach the recorder.
    EXPECT_EQ((strings{ "hold_led 1", "hold_led 0", "hold_led_blink", "hold_led_blink" }), seen);

    seen.clear();
    with_audio();
    fake_audio.muted = 1;
    run("LED:OFF");
    // While muted, LED:OFF sets the mute again and keeps the LED blinking instead of putting it
    // out.
    EXPECT_EQ((strings{ "mute 1", "hold_led_blink" }), seen);
}

TEST_F(VopTest, ChainedWordsRunTheirTail)
{
    run("NETDOWN idle");
    EXPECT_EQ(0, r.net_up);
    // The first OnIdle is NETDOWN's own; the other three lines are what the idle word records when
    // it runs alone.
    EXPECT_EQ((strings{ "OnIdle:-", "start_bl 3000 0", "speaker_led 0", "OnIdle:-" }), seen);

    seen.clear();
    run("NETUP");                       /* nothing behind it */
    EXPECT_EQ(1, r.net_up);
    run("UNPLUG CONNECTED");
    EXPECT_EQ(0, r.plugged);
    EXPECT_EQ((strings{ "OnIdle:-", "start_bl 3000 0", "OnConnected:-" }), seen);
    run("PLUG");
    EXPECT_EQ(1, r.plugged);
}

TEST_F(VopTest, LinesOfOneDatagramRunInOrder)
{
    with_audio();
    // The last line has no newline and still runs.
    run("idle\nrg1");
    auto on = seen_with("OnIdle");
    // Exactly one, so that idle_at below is the position of that line.
    ASSERT_EQ(1u, on.size());
    // If the music line were missing, music_at would stay 0 and the comparison below would fail.
    size_t idle_at = 0, music_at = 0;
    for (size_t i = 0; i < seen.size(); i++) {
        if (seen[i] == "OnIdle:-")
            idle_at = i;
        if (seen[i] == "music alarm2")
            music_at = i;
    }
    EXPECT_GT(music_at, idle_at);
    EXPECT_EQ(2, r.vol_target);
    EXPECT_EQ(1, fake_audio.ringing);
}

TEST_F(VopTest, ALongLineIsDroppedThroughItsEnd)
{
    /* 255 characters and a word: the word is the line's tail, never a word of its own */
    run(std::string(255, 'x') + "idle\nCONNECTED");
    // 300 characters in all, so the dropping has to go on to the newline, however far past the
    // limit the line runs.
    run(std::string(255, 'x') + "NETDOWN" + std::string(38, 'x') + "\nCONNECTED\n");
    EXPECT_EQ((strings{ "start_bl 3000 0", "OnConnected:-", "start_bl 3000 0", "OnConnected:-" }),
              seen);
    // A NETDOWN taken out of the dropped line would have set this to 0.
    EXPECT_EQ(1, r.net_up);
    /* 254 characters are still a line */
    seen.clear();
    // 9 letters and 245 spaces make 254; the padding is trimmed off before the word is looked up.
    run("CONNECTED" + std::string(245, ' ') + "\n");
    EXPECT_EQ((strings{ "start_bl 3000 0", "OnConnected:-" }), seen);
}

TEST_F(VopTest, RingTable)
{
    struct row {
        // At level 0 the ring plays no music and blinks the backlight instead; at 3 it is heard.
        int         rg_level;
        std::string word;
        strings     sound;
        int         vol_target;
        bool        blinks;
    } rows[] = {
        { 3, "rg0", {}, 1, false },
        { 3, "rg1", { "music alarm2" }, 2, false },
        { 3, "rg2", { "music alarm1" }, 2, false },
        { 3, "rg3", { "music alarm2" }, 2, false },
        { 3, "rg4", { "music alarm3" }, 2, false },
        { 3, "rg9", { "music alarm" }, 2, false },
        { 0, "rg1", {}, 2, true },
    };
    with_audio();
    for (const auto &w : rows) {
        SCOPED_TRACE(w.word + " level " + std::to_string(w.rg_level));
        seen.clear();
        // Starting from 1 shows which words raise the target to 2 and that rg0 leaves it alone.
        r.vol_target = 1;
        r.rg_level = w.rg_level;
        run(w.word);
        EXPECT_EQ(w.sound, seen_with("music"));
        EXPECT_EQ(w.vol_target, r.vol_target);
        EXPECT_EQ(w.blinks, seen_has("start_bl 600 1000"));
        EXPECT_TRUE(seen_has("start_bl 30000 0"));
        EXPECT_TRUE(seen_has("spk_led_blink"));
        // The port setting is expected only where music plays.
        if (!w.sound.empty()) {
            EXPECT_TRUE(seen_has("port 48 5"));
        }
    }
}

TEST_F(VopTest, WordsWithoutAudioGoOnWithoutSound)
{
    // The colour panel and a key tone level above 0 let the LED and digit words get as far as they
    // can, up to the point where audio is needed.
    r.owner.lcd_type = 3;
    r.kt_level = 3;
    for (const char *w : { "rg1", "music", "bz", "dl", "wt", "ss", "DTMF 5", "D12", "idle",
                           "callstate 1,a,3", "display TRANSFER FAILED", "SCRI hello",
                           "LED:OFF" })
        run(w);
    EXPECT_EQ(nullptr, r.owner.audio);
    EXPECT_TRUE(seen_with("tone").empty());
    // The words still do the rest of their work: the pending text is stored, in capitals.
    EXPECT_EQ("HELLO", std::string(r.scri_text));
}

TEST_F(VopTest, DigitReceivedSoundsItsKey)
{
    with_audio();
    r.kt_level = 3;
    fake_audio.inband_dtmf = 1;
    run("DTMF 5");
    // The level comes from kt_vol itself, so the expectation follows the setting.
    EXPECT_EQ((strings{ "port 48 5", "port 32 " + std::to_string(kt_vol), "dtmf 5" }), seen);
    // The digit word also switches the in-band flag off.
    EXPECT_EQ(0, fake_audio.inband_dtmf);
    seen.clear();
    r.kt_level = 0;
    run("dtmf 7");
    // At key tone level 0 even the two port writes are left out.
    EXPECT_TRUE(seen.empty());
}

TEST_F(VopTest, VacantNumberBelongsToOneCall)
{
    with_audio();
    snprintf(r.cid_number, sizeof r.cid_number, "2002");
    // Setup has sent packets already, so the waits below count from here.
    size_t before = disp.conns[0].packets.size();
    /* voxua's order after a 180: the busy word first, the indication behind it */
    run("bz");
    // The indication comes after the busy tone, and idle then clears its mark. The next call's bz
    // is therefore an ordinary busy again: tone 3, not 7.
    run("display VACANT NUMBER");
    run("idle");
    run("bz");
    EXPECT_EQ((strings{ "tone 3", "tone 0", "tone 3" }), seen_with("tone"));
    // Waits for both busy screens to arrive, so that back() is the second one.
    ASSERT_EQ(0, fake_display_wait_packets(&disp, 0, before + 2));
    auto t = fake_display_texts(&disp, 0, before);
    EXPECT_NE(std::string::npos, t.back().find("<M2002\n<LBusy\n"));

    seen.clear();
    // In this order the mark is already set when bz comes: the tone is 7, the text changes, and bz
    // uses the mark up.
    run("display VACANT NUMBER");
    run("bz");
    EXPECT_EQ((strings{ "tone 7" }), seen_with("tone"));
    EXPECT_EQ(0, r.vacant);
    ASSERT_EQ(0, fake_display_wait_packets(&disp, 0, before + 3));
    t = fake_display_texts(&disp, 0, before);
    EXPECT_NE(std::string::npos, t.back().find("<LNot Available\n"));
}

TEST_F(VopTest, MessageWaitingOnTheColourPanelOnly)
{
    r.owner.lcd_type = 1;
    run("MWI2");
    // On this panel neither the flag nor the LED moves.
    EXPECT_EQ(0, r.mwi);
    EXPECT_TRUE(seen.empty());
    r.owner.lcd_type = 3;
    run("MWI2");
    // A flag, not a count: the 2 in MWI2 becomes 1, and a bare MWI clears it.
    EXPECT_EQ(1, r.mwi);
    run("MWI");
    EXPECT_EQ(0, r.mwi);
    EXPECT_EQ((strings{ "network_led_blink 1", "network_led_blink 0" }), seen);
}

TEST_F(VopTest, PendingCallText)
{
    run("SCRI pending");
    // The event carries the text held before this word, which was empty; the new text is stored in
    // capitals for the next one.
    EXPECT_EQ((strings{ "OnScri:" }), seen_with("OnScri"));
    EXPECT_STREQ("PENDING", r.scri_text);
    run("SCRI");
    // Now the event brings PENDING, and a word without a tail leaves the text empty.
    EXPECT_EQ((strings{ "OnScri:", "OnScri:PENDING" }), seen_with("OnScri"));
    EXPECT_STREQ("", r.scri_text);
    r.owner.lcd_type = 0;
    // On type 0 the text keeps its case and is padded on the left towards the middle of 20
    // columns.
    run("SCRI abc");
    EXPECT_STREQ("         abc", r.scri_text);     /* (20 - 3 + 1) / 2 = 9 */
}

TEST_F(VopTest, IncomingCallWithDndAnswersOnlyHu)
{
    ASSERT_EQ(0, setsyscfg("ENDPOINT_TYPE", "SIP"));
    r.dnd = 1;
    // The datagram ends in a zero byte here and without one further down; both forms are
    // understood.
    deliver(voxua_fd, std::string("ci(12,Alice)") + '\0');
    EXPECT_EQ("hu\n", reply(voxua_fd));
    // No waiting needed: deliver() has seen its marker handled, so a second reply would already be
    // here.
    EXPECT_EQ("<none>", reply(voxua_fd, 0));
    EXPECT_TRUE(seen_with("OnIncomingCall").empty());

    r.dnd = 0;
    deliver(voxua_fd, "ci(12,Alice)");
    // The closing parenthesis stays in the event's data; get_callinfo() ends the name there.
    EXPECT_EQ((strings{ "OnIncomingCall:12,Alice)" }), seen_with("OnIncomingCall"));
}

TEST_F(VopTest, RepliesGoToTheLastNamedSender)
{
    int other = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", (dir.path + "/tmp/vop.sock").c_str());
    // Bound to a name, so this socket can become the reply target.
    ASSERT_EQ(0, bind(other, reinterpret_cast<sockaddr *>(&sa), sizeof sa));

    deliver(voxua_fd, "LINK");
    deliver(other, "LINK");
    EXPECT_EQ(0, hand_up(&r));
    // The second LINK moved the target, and voxua gets nothing.
    EXPECT_EQ("hu\n", reply(other));
    EXPECT_EQ("<none>", reply(voxua_fd, 0));

    /* a FIFO word keeps the datagram sender */
    std::string fifo = devpath(VOPUI_FIFO);
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // The reading end comes first: opening a FIFO for writing with O_NONBLOCK fails while nobody
    // reads.
    r.fifo_fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(r.fifo_fd, 0);
    // The record holds a writing end itself, so the reader sees no end of file when the test
    // closes its own.
    r.fifo_wfd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    register_sock(r.fifo_fd, 1, &r, vopui_info_callback);
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_EQ(11, write(w, "[CALL_END]\n", 11));
    close(w);
    std::string got;
    ASSERT_EQ(0, app_run_until([&] {
        // Must not block, since the loop that handles the word waits for this check to return. The
        // datagram is consumed here, so its text is kept for the comparison below.
        got = reply(other, 0);
        return got != "<none>";
    }, 30000));
    EXPECT_EQ("hu\n", got);
    EXPECT_EQ("<none>", reply(voxua_fd, 0));
    close(other);
}

TEST_F(VopTest, AnUnnamedSendersWordsRunAndTheTargetStays)
{
    deliver(voxua_fd, "LINK");
    int anon = unnamed_socket();
    // The word runs although its sender cannot be answered.
    deliver(anon, "D1002");
    EXPECT_EQ((strings{ "OnAppDial:1002" }), seen_with("OnAppDial"));
    // Two characters and the added newline make 3; the reply still goes to voxua.
    EXPECT_EQ(3, vopctrl_write(&r, "hd", 2));
    EXPECT_EQ("hd\n", reply(voxua_fd));
    close(anon);
}

TEST_F(VopTest, NoSenderYetNoReply)
{
    // With no sender known the write returns -1, while hand_up() returns 0 all the same.
    EXPECT_EQ(-1, vopctrl_write(&r, "hd", 2));
    EXPECT_EQ(0, hand_up(&r));
}

TEST_F(VopTest, UdpPortListensOnLoopbackOnly)
{
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; the number is read back and the socket closed so
    // that udp_init() can bind it.
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);
    close(probe);
    // Maps port 5005 to the free one, and only for the duration of udp_init().
    setenv("DEVICE_PORTS", ("5005=" + std::to_string(port)).c_str(), 1);
    ASSERT_EQ(0, udp_init(&r));
    unsetenv("DEVICE_PORTS");

    sockaddr_in bound{};
    len = sizeof bound;
    ASSERT_EQ(0, getsockname(r.udp_fd, reinterpret_cast<sockaddr *>(&bound), &len));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), bound.sin_addr.s_addr);
    EXPECT_EQ(port, ntohs(bound.sin_port));

    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    // Sending gives an unbound UDP socket a port of its own, so this peer, unlike an unbound Unix
    // socket, becomes the reply target.
    ASSERT_EQ(4, sendto(peer, "CDR\n", 4, 0, reinterpret_cast<sockaddr *>(&bound), sizeof bound));
    ASSERT_EQ(0, app_run_until([] { return seen_has("OnCDR:"); }, 30000));
    EXPECT_EQ(3, vopctrl_write(&r, "hd", 2));
    EXPECT_EQ("hd\n", reply(peer));
    close(peer);
}

/* The end of a call, the wait after a call record, parking, and the speaker key. */
#include "calls_fixture.h"

#include "base/ptime.h"
#include "phone/calls/borrowed.h"
#include "syscfg/syscfg.h"

// The order in which a release silences the audio. Tests append what follows for their own case,
// and the lists are compared in order, so swapping two steps in the release breaks them.
static const std::vector<std::string> STOP_SOUNDS = {
    "port 48 0", "port 32 -45", "stop_music", "tone 0", "enable_dtmf 0",
};

// The placeholder keeps a missing key apart from one stored as an empty string.
static std::string saved(const char *key)
{
    const char *v = getsyscfg(key);
    return v ? v : "<unset>";
}

// END tells the daemon with hu, turns the microphone back on and goes to idle without waiting for
// an answer. The icon has to be the first packet, ahead of what the idle state draws.
TEST_F(CallsTest, EndInTheCall)
{
    with_audio();
    in_call();
    fake_audio.muted = 1;
    event("OnESCKeyPress", "B");
    EXPECT_EQ(std::vector<std::string>{ "hu" }, replies());
    EXPECT_EQ(0, fake_audio.muted);
    EXPECT_EQ(mute_icon_packet(0), new_packets().at(0));
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(idle_state, r.ui.state_table);
}

// With a call pending the current one is still hung up, but the screen stays, because the pending
// call is taken once the daemon reports idle.
TEST_F(CallsTest, EndWithAWaitingCallKeepsTheState)
{
    in_call();
    snprintf(r.scri_text, sizeof r.scri_text, "CALL PENDING");
    event("OnESCKeyPress", "B");
    EXPECT_EQ(std::vector<std::string>{ "hu" }, replies());
    EXPECT_EQ("IN CALLING STATE", state());
}

// Here the daemon ended the call, so no hu goes back to it. The four levels are written to the
// store, and a level of 0 is saved like the others.
TEST_F(CallsTest, DaemonsIdleReleasesAndSavesTheLevels)
{
    with_audio();
    in_call();
    fake_audio.speaker_level = 4;
    fake_audio.handset_level = 2;
    fake_audio.ring_level = 5;
    fake_audio.gray_level = 0;
    r.hands_free = 1;
    r.vol_changed = 1;
    snprintf(r.scri_text, sizeof r.scri_text, "SOMETHING");
    event("OnIdle");
    // No mute call is expected, since the microphone was not muted; ReleaseByTheHandset has the
    // muted case.
    std::vector<std::string> want = STOP_SOUNDS;
    want.insert(want.end(), { "port 48 0", "port 32 -45", "setfm 1" });   /* the handset output */
    EXPECT_EQ(want, calls_seen);
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(0, r.hands_free);
    EXPECT_EQ(0, r.vol_changed);
    EXPECT_STREQ("", r.scri_text);

    /* Saved: a fresh view of the store, as the next start has it, holds them. */
    syscfg_reload();
    EXPECT_EQ("4", saved("speaker"));
    EXPECT_EQ("2", saved("handset"));
    EXPECT_EQ("5", saved("ring"));
    EXPECT_EQ("0", saved("gray"));
}

// With a call pending, idle does not release: hd and then hf go out in that order, the state is
// kept, and the text is cleared so that the next idle ends the call normally.
TEST_F(CallsTest, DaemonsIdleWithAWaitingCallTakesIt)
{
    in_call();
    snprintf(r.scri_text, sizeof r.scri_text, "CALL PENDING");
    event("OnIdle");
    EXPECT_EQ((std::vector<std::string>{ "hd", "hf" }), replies());
    EXPECT_EQ("IN CALLING STATE", state());
    EXPECT_STREQ("", r.scri_text);
}

// Unlike the daemon's idle, this release sends hu and goes to idle even with a call pending. As
// the microphone was muted, one mute 0 comes between the port settings and setfm.
TEST_F(CallsTest, ReleaseByTheHandset)
{
    with_audio();
    in_call();
    r.hands_free = 1;
    fake_audio.muted = 1;
    fake_audio.speaker_level = 1;
    snprintf(r.scri_text, sizeof r.scri_text, "CALL PENDING");
    vopui_clear_call(&r);
    app_run_for(0);
    std::vector<std::string> want = STOP_SOUNDS;
    want.insert(want.end(), { "port 48 0", "port 32 -45", "mute 0", "setfm 1" });
    EXPECT_EQ(want, calls_seen);
    EXPECT_EQ(std::vector<std::string>{ "hu" }, replies());
    EXPECT_EQ("IDLE", state());   /* a waiting call does not keep the handset's own release */
    EXPECT_EQ(0, r.hands_free);
    EXPECT_STREQ("", r.scri_text);
    // Reloading drops the view in memory, so the level must really have reached the store.
    syscfg_reload();
    EXPECT_EQ("1", saved("speaker"));

    /* The handler form does the same. */
    in_call();
    vopui_clear_call(&r.ui, "OnESCKeyPress", "B");
    EXPECT_EQ(std::vector<std::string>{ "hu" }, replies());
    EXPECT_EQ("IDLE", state());
}

// The levels live in the audio record. Without one the release must skip saving, or it would write
// over the stored 3.
TEST_F(CallsTest, ReleaseWithoutAudioRecordStillEnds)
{
    in_call();
    setsyscfg("speaker", "3");
    event("OnIdle");
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ("3", saved("speaker"));   /* no levels to save without the record */
}

// The two steps of 1999 ms and 1 ms pin the wait to exactly 2000 ms: nothing may be sent before it
// is over, and one hu after it.
TEST_F(CallsTest, CallRecordWaitsTwoSecondsThenEnds)
{
    in_call();
    event("OnCDR", "");
    EXPECT_EQ("IN WAITING CALL END STATE", state());
    EXPECT_EQ(call_end_wait_state, r.ui.state_table);
    run_for(1999);
    EXPECT_TRUE(replies().empty());
    run_for(1);
    EXPECT_EQ(std::vector<std::string>{ "hu" }, replies());
    EXPECT_EQ("IDLE", state());

    /* END during the wait ends at once. */
    in_call();
    event("OnCDR", "");
    event("OnESCKeyPress", "B");
    EXPECT_EQ(std::vector<std::string>{ "hu" }, replies());
    EXPECT_EQ("IDLE", state());
}

TEST_F(CallsTest, CallRecordWithAWaitingCallChangesNothing)
{
    // Both spellings must count as a pending call, so the comparison may not depend on case.
    for (const char *scri : { "CALL PENDING", "call pending" }) {
        SCOPED_TRACE(scri);
        in_call();
        snprintf(r.scri_text, sizeof r.scri_text, "%s", scri);
        event("OnCDR", r.scri_text);
        // 5 s is well past the 2 s wait, so a wait started by mistake would have ended the call by
        // now.
        run_for(5000);
        EXPECT_EQ("IN CALLING STATE", state());
        EXPECT_TRUE(replies().empty());
    }
}

// Only the table is checked, by position: rows 2 and 3 are the timeout and END, and both lead to
// the same handler. A row added ahead of them shifts the indices.
TEST_F(CallsTest, DialEndWaitGoesToTheDiallingEnd)
{
    ui_client_load_state(&r.ui, CALLS_END_WAIT, dial_end_wait_state, CALLS_END_WAIT_S);
    EXPECT_EQ(esc_in_dialing_state, dial_end_wait_state[2].handler);
    EXPECT_STREQ("OnTimedOut", dial_end_wait_state[2].event);
    EXPECT_EQ(esc_in_dialing_state, dial_end_wait_state[3].handler);
    EXPECT_STREQ("OnESCKeyPress", dial_end_wait_state[3].event);
}

// Parking is a transfer to queue_9 followed by hanging up, and the daemon has to get the four
// words in this order.
TEST_F(CallsTest, ParkInQueueNine)
{
    in_call();
    int64_t t0 = ptime_monotonic_ms();
    event("OnQueuePress", "q");
    EXPECT_EQ((std::vector<std::string>{ "hf", ":transfer", "queue_9", "hu" }), replies());
    // event() itself runs the loop for 0 ms, so the two seconds on the clock come from the waits
    // inside the handler.
    EXPECT_GE(ptime_monotonic_ms() - t0, 2000);
    EXPECT_EQ("IDLE", state());
}

// A ringing phone stops its ring in every case, but answers only with both network and cable up;
// otherwise hands-free stays off. When not ringing, the key toggles hands-free: switching on sends
// hd only if the network is up, while switching off sends hu even when it is down.
TEST_F(CallsTest, SpeakerKey)
{
    static const struct {
        const char              *what;
        int                      ringing, net_up, plugged, hands_free;
        std::vector<std::string> sent;
        int                      hands_free_after;
        std::vector<std::string> sounds;
    } cases[] = {
        { "ringing: answered on the loudspeaker", 1, 1, 1, 0, { "hd" }, 1,
          { "port 48 0", "port 32 -45", "stop_music", "mute 0" } },
        { "ringing with the network down: only the ring stops", 1, 0, 1, 0, {}, 0,
          { "port 48 0", "port 32 -45", "stop_music", "mute 0" } },
        { "ringing with the cable out", 1, 1, 0, 0, {}, 0,
          { "port 48 0", "port 32 -45", "stop_music", "mute 0" } },
        { "hands-free on", 0, 1, 1, 0, { "hd" }, 1, {} },
        { "hands-free off", 0, 1, 1, 1, { "hu" }, 0, { "port 48 0", "port 32 -45" } },
        { "hands-free on with the network down: the flag only", 0, 0, 1, 0, {}, 1, {} },
        { "then off again sends hu", 0, 0, 1, 1, { "hu" }, 0, { "port 48 0", "port 32 -45" } },
    };
    with_audio();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All inputs are set anew for each row, because the key changes ringing and hands_free.
        fake_audio.ringing = c.ringing;
        r.net_up = c.net_up;
        r.plugged = c.plugged;
        r.hands_free = c.hands_free;
        calls_seen.clear();
        EXPECT_EQ(0, vopui_handle_skkey(&r.ui, "OnSKeyPress", "R"));
        EXPECT_EQ(c.sent, replies());
        EXPECT_EQ(c.hands_free_after, r.hands_free);
        EXPECT_EQ(0, fake_audio.ringing);
        EXPECT_EQ(c.sounds, calls_seen);
    }
}

// The same rule through skkey_press() and without an audio record: the first press sets only the
// flag, the second still sends hu with the network down.
TEST_F(CallsTest, SpeakerKeyWithTheNetworkDownInTheDiallingScreen)
{
    r.net_up = 0;
    skkey_press(&r);
    EXPECT_EQ(1, r.hands_free);
    EXPECT_TRUE(replies().empty());
    skkey_press(&r);
    EXPECT_EQ(0, r.hands_free);
    EXPECT_EQ(std::vector<std::string>{ "hu" }, replies());
}

// The arguments are speaker, handset, ring and gray, in that order. Four different values would
// show a swap, and -1 shows that a level is stored as given, without being forced into a range.
TEST_F(CallsTest, SaveVolumeAndGray)
{
    save_volume_and_gray(5, 0, -1, 3);
    syscfg_reload();
    EXPECT_EQ("5", saved("speaker"));
    EXPECT_EQ("0", saved("handset"));
    EXPECT_EQ("-1", saved("ring"));
    EXPECT_EQ("3", saved("gray"));
}

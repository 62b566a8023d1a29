/*
 * The call screens' tests: the main record on the recording display server in a private
 * device root, the loop on the fake clock, a recording audio record (or the DSP on its
 * stand-in), and a bound socket standing for voxua as the last sender, so every reply the
 * screens send lands there.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "phone/calls/calls.h"
#include "testing/fake_display.h"
#include "testing/proc_harness.h"
#include "vop/vopui.h"

/* What the recording audio did, in order: "tone 0", "port 48 5", "dtmf 5", "mute 1". */
extern std::vector<std::string> calls_seen;

class CallsTest : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    vopui_struct r;
    audio        fake_audio;          /* with_audio() puts it in the record */
    int          voxua_fd = -1;       /* bound at tmp/voxua.sock; the record answers it */
    size_t       packets_seen = 0;

    void SetUp() override;
    void TearDown() override;

    void with_audio();
    /* The DSP back end on its stand-in, opened as start-up would. */
    void with_dsp();

    /* Emits the event to the current state, then runs what falls due at once (the redraws of
     * states loaded with timeout 0). */
    void event(const char *name, const char *data = nullptr);
    /* Lets the clock run ms, with every timer due in that time. */
    void run_for(int ms);

    /* "ci(<caller>" from the daemon: the ringing screen, whatever the state. */
    void ring(const char *caller);
    /* Puts the record in a call: ringing from "ci(12,Bob)", then the daemon's callstate. */
    void in_call(const char *callstate = "12,Bob,65");

    /* The packets sent since the last call, each as on the wire ("T0005hello"). */
    std::vector<std::string> new_packets();
    /* Only the screen texts among them (payloads of 'T'). */
    std::vector<std::string> new_screens();
    /* The replies the daemon got since the last call, each without its '\n' (a NUL shows). */
    std::vector<std::string> replies();

    std::string state() const { return r.ui.state_name ? r.ui.state_name : ""; }
};

/* A mute icon packet as on the wire. */
std::string mute_icon_packet(int state);

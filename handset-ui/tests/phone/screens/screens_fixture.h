/*
 * The resting screens' tests: the main record on the recording display server in a private
 * device root, the loop on the fake clock, the real screens in the record's table of calls,
 * the LEDs and the audio replaced by recorders writing one line per call into `seen`, and a
 * socket standing for voxua that receives the replies.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "testing/fake_display.h"
#include "testing/proc_harness.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

/* What the recorders saw, in order: "port 112 1", "network_led 1". */
extern std::vector<std::string> screens_seen;

class ScreensTest : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    vopui_struct r;
    audio        fake_audio;
    int          voxua_fd = -1;      /* bound at tmp/voxua.sock; the reply target */

    void SetUp() override;
    void TearDown() override;

    /* The fake audio in the record, opened. */
    void with_audio();
    /* Runs the text through the line framing, as one datagram's bytes. */
    void run(const std::string &text);
    /* A key packet from the display server, run through the loop until it has been read. */
    void key(char k);
    /* The record's display packets from index from on, as on the wire; waits briefly first. */
    std::vector<std::string> packets(size_t from = 0);
    /* The 'T' payloads among them. */
    std::vector<std::string> screens(size_t from = 0);
    size_t packet_count();
    /* The next datagram voxua got, or "<none>". */
    std::string reply(int timeout_ms = PROC_WAIT_MS);
    const char *state() const { return r.ui.state_name ? r.ui.state_name : "(none)"; }
};

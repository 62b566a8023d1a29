/*
 * The daemon link's tests: the main record on the recording display server in a private
 * device root, the loop on the fake clock, the phone's screens and LEDs and the audio replaced
 * by recorders that write one line per call into `seen`, and a socket standing for voxua.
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

/* What the recorders saw, in order: "tone 2", "port 48 5", "start_bl 30000 0", "OnIdle:-". */
extern std::vector<std::string> seen;

/* Lines of seen beginning with prefix, in order. */
std::vector<std::string> seen_with(const std::string &prefix);
bool seen_has(const std::string &line);

/* The recorders' table. */
const vopui_calls *recording_calls(void);

class VopTest : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    vopui_struct r;
    audio        fake_audio;         /* with_audio() puts it in the record */
    int          voxua_fd = -1;      /* bound at tmp/voxua.sock */
    std::string  voxua_path;

    void SetUp() override;
    void TearDown() override;

    void with_audio();
    /* The recorders' table under the name "START UP": the phone at rest, where the
     * registration words redraw and change the state. */
    void at_rest();
    /* Runs the text through the line framing, as one datagram's bytes. */
    void run(const std::string &text);
    /* Sends the bytes from fd to vopui's socket and runs the loop until the "CDR" marker sent
     * behind them has been handled. */
    void deliver(int fd, const std::string &bytes);
    /* The next datagram on fd, or "<none>" when nothing comes. */
    std::string reply(int fd, int timeout_ms = PROC_WAIT_MS);
    /* An unbound datagram socket, connected to nothing. */
    int unnamed_socket();
};

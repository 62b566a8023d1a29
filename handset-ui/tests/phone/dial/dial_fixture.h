/*
 * The dialling screen's tests: the main record on the recording display server in a private
 * device root, the loop on the fake clock, the audio replaced by recorders that write one line
 * per call into dial_seen, and a socket standing for voxua that receives the replies.  The
 * dialling screen is opened with vopui_start_dial, as the idle screen's "OnDialOut" does.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "phone/dial/dial.h"
#include "testing/fake_display.h"
#include "testing/proc_harness.h"
#include "vop/vopui.h"

/* What the recorders saw, in order: "tone 3", "port 48 0", "digit 10.0.0.7", "IDLE". */
extern std::vector<std::string> dial_seen;
bool dial_seen_has(const std::string &line);

/* A message of the dialling screen as the colour panel gets it: a screen whose second line
 * holds the words, where the digits were typed. */
inline std::string on_colour_panel(const std::string &words)
{
    return "disp\n<L \n<M" + words + "\n";
}

class DialTest : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    vopui_struct r;
    audio        fake_audio;
    int          voxua_fd = -1;      /* the record's replies arrive here */

    void SetUp() override;
    void TearDown() override;

    /* Store keys for this test (the codes are read again afterwards). */
    void set(const char *key, const char *value);
    /* Opens the dialling screen, as the daemon's dial word does on the idle screen. */
    void open_screen();
    /* One event to the current state, as the engine dispatches it. */
    int ev(const char *event, const char *data = nullptr);
    /* Each character as one "OnKeyPress". */
    void type(const std::string &keys);
    /* Every reply voxua got so far, joined, "" when none ("hd\n" "55\0\n" ...). */
    std::string replies();
    /* The display packets sent since the last mark(), as on the wire ("T0014IP ADDR SETTED"). */
    std::vector<std::string> screens();
    void mark();
    /* One of the packets since the last mark() is of this type with this payload. */
    bool shown(char type, const std::string &text);
    const char *state() const { return r.ui.state_name ? r.ui.state_name : ""; }

private:
    size_t screens_from = 0;
};

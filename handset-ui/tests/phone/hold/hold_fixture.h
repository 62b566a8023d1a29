/*
 * The hold screens' tests: the main record on the recording display server in a private device
 * root, the loop on the fake clock, the audio replaced by a recorder (hold_seen: "port 48 0",
 * "tone 0", "dtmf 1"), and a bound socket standing for the daemon, which receives every text
 * vopui sends.  Keys and typed input come from the display server as panod sends them; the
 * daemon's words go through the word table.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "testing/fake_display.h"
#include "testing/proc_harness.h"
#include "vop/vopui.h"

extern std::vector<std::string> hold_seen;

class HoldTest : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    vopui_struct r;
    audio        fake_audio;         /* in the record from the start */
    int          daemon_fd = -1;     /* the daemon's socket: vopui's replies land here */
    int          events_done = 0;    /* key packets the engine has taken (its backlight hook) */

    void SetUp() override;
    void TearDown() override;

    /* The key byte from the display server; returns once the engine has taken it. */
    void key(char k);
    /* Typed input ('I' packet); returns once the engine has taken it. */
    void input(const std::string &text);
    /* One word of the daemon, through the word table. */
    void word(const std::string &line);
    /* The texts vopui sent the daemon since the last call, each as sent ("hf\n"). */
    std::vector<std::string> sent();
    /* The packets of connection 0 since the last call, as on the wire. */
    std::vector<std::string> fresh();
    std::vector<std::string> audio_calls();
    std::string state() const;

private:
    size_t seen_from = 0;
    size_t packets_from = 0;
};

/*
 * The volume keys' tests: the main record on the recording display server in a private device
 * root, the loop on the fake clock, the audio replaced by a recorder that writes one line per
 * operation into vol_seen ("port 32 -11", "tone 6", "mute 2"), and vol_timer running the real
 * set_vol_timeout.  Keys come from the display server as panod sends them.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "testing/fake_display.h"
#include "testing/proc_harness.h"
#include "vop/vopui.h"

extern std::vector<std::string> vol_seen;

class VolumeTest : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    vopui_struct r;
    audio        fake_audio;         /* in the record from the start */
    int          keys_done = 0;      /* key packets the engine has taken (its backlight hook) */

    void SetUp() override;
    void TearDown() override;

    /* The key byte from the display server on the main connection; returns once the engine
     * has turned it into its event. */
    void key(char k);
    /* The packets of connection conn sent since the last call for it, as on the wire. */
    std::vector<std::string> fresh(size_t conn);
    /* Lines of vol_seen since the last call. */
    std::vector<std::string> audio_calls();
    /* The store's value of key, "<unset>" when there is none. */
    static std::string store(const char *key);

private:
    size_t seen_from = 0;
    std::vector<size_t> conn_from;
};

/*
 * audio_fixture - a private device root with the sound drivers' stand-ins, the store and the
 * event loop on the fake clock, and the audio's program-wide values as a new process has them.
 * Logs are read without the clock reading in front of each line; `since` gives the lines
 * added after a mark, so a test looks at what one call sent.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/audio.h"
#include "audio/dsp.h"
#include "audio/ep7211.h"
#include "base/devpath.h"
#include "base/ptime.h"
#include "codec/codec.h"
#include "evloop/evloop.h"
#include "gpio/gpiodev.h"
#include "syscfg/syscfg.h"
#include "testing/proc_harness.h"
#include "voicedsp/voicedsp.h"

constexpr const char *CTL_LOG   = "/var/vpdsp/ctl.log";
constexpr const char *VOICE_LOG = "/var/vpdsp/voice.log";
constexpr const char *CODEC_LOG = "/var/audio/log";
constexpr const char *GPIO_LOG  = "/var/gpio/log";

inline std::vector<std::string> log_of(const char *path)
{
    std::ifstream in(devpath(path));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
    }
    return out;
}

/* A mark in a log, and the lines written after it, one text. */
struct log_mark {
    const char *path;
    size_t      lines;
    explicit log_mark(const char *p) : path(p), lines(log_of(p).size()) {}
    std::string since() const
    {
        std::vector<std::string> all = log_of(path);
        std::string s;
        for (size_t i = lines; i < all.size(); i++)
            s += all[i] + "\n";
        return s;
    }
};

inline bool log_has(const char *path, const std::string &text)
{
    for (const std::string &l : log_of(path))
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

class AudioTest : public ::testing::Test {
protected:
    test_dir    dir;
    audio_owner owner{};

    void SetUp() override
    {
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        ptime_fake_install();
        app_init(0, nullptr, 0, "audiotest");
        syscfg_reload();
        voicedsp_host_reset();
        codec_host_reset();
        gpiodev_host_reset();
        audio_set_hooks(nullptr);
        acp_out = enable_speaker = side_tone = 0;
        ep_vol = -45;
        pre_tone = ep7211_pre_tone = -1;
        owner.lcd_type = 3;
    }
    void TearDown() override
    {
        audio_forget(&owner);
        voicedsp_host_reset();
        app_init(0, nullptr, 0, "audiotest");
        ptime_fake_uninstall();
        unsetenv("DEVICE_ROOT");
    }

    void node(const char *rel) { close(open(dir.sub(rel).c_str(), O_CREAT | O_WRONLY, 0644)); }
    void dsp_nodes()
    {
        node("dev/vpdspctl");
        node("dev/vpdsp");
    }
    void codec_nodes()
    {
        node("dev/audio");
        node("dev/gpio");
    }
    void sound(const char *rel, const std::string &bytes)
    {
        std::ofstream out(dir.sub(rel), std::ios::binary);
        out << bytes;
    }
    audio *a() { return owner.audio; }
};

/*
 * lights_fixture - a main record (the lights' part of it) connected to the recording display
 * server, with the sound drivers', GPIO and panel stand-ins in a private device root and the
 * loop on the fake clock.  Logs are read with or without the clock reading of each line.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "lights/lights.h"
#include "testing/fake_display.h"
#include "testing/proc_harness.h"

constexpr const char *CTL_LOG   = "/var/vpdsp/ctl.log";
constexpr const char *CODEC_LOG = "/var/audio/log";
constexpr const char *GPIO_LOG  = "/var/gpio/log";
constexpr const char *LED_LOG   = "/var/gpio/leds";
constexpr const char *ICON_LOG  = "/var/panel/icons";

/* A log's lines as {clock reading, text}; lines without a reading get -1. */
std::vector<std::pair<int64_t, std::string>> timed_log(const char *path);

/* The lines after a mark, texts only, one string. */
struct log_mark {
    const char *path;
    size_t      lines;
    explicit log_mark(const char *p);
    std::string since() const;
};

enum class backend { dsp, ep7211 };

class LightsTest : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    lights_owner o{};
    size_t       seen = 0;          /* display packets already looked at */

    void SetUp() override;
    void TearDown() override;

    /* Opens the record as start-up would for a panel type: the icon writer for types 0 and 1,
     * the timers, the hooks, then the audio on the chosen back end.  Asserts success. */
    void start(int lcd_type, backend b = backend::dsp);

    /* The packets the record has sent since the last call, each as on the wire. */
    std::vector<std::string> new_packets();

    /* The clock now, as the logs read it. */
    int64_t now() const;
};

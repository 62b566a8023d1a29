/*
 * Stands a lights record on a private device root with a fake clock and a recording display
 * server, then reads back what the record logged or sent. SetUp connects the display, and start()
 * must follow in the test to open the panel, timers and audio. TearDown lets go of what both made.
 * log_mark and new_packets() each remember a position, so a test compares only what came after it.
 */
#include "lights_fixture.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "audio/dsp.h"
#include "audio/ep7211.h"
#include "base/devpath.h"
#include "base/ptime.h"
#include "codec/codec.h"
#include "evloop/evloop.h"
#include "gpio/gpiodev.h"
#include "panel/panel.h"
#include "syscfg/syscfg.h"
#include "voicedsp/voicedsp.h"

std::vector<std::pair<int64_t, std::string>> timed_log(const char *path)
{
    std::ifstream in(devpath(path));
    std::vector<std::pair<int64_t, std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        char *end = nullptr;
        long long ms = strtoll(line.c_str(), &end, 10);
        // The number counts as a reading only if it runs from the start of the line to the first
        // space: "200 led 8 off" gives 200 and "led 8 off", while "led 8 off" is kept whole with
        // -1.
        if (sp != std::string::npos && end == line.c_str() + sp && sp > 0)
            out.emplace_back(ms, line.substr(sp + 1));
        else
            out.emplace_back(-1, line);
    }
    return out;
}

// The mark is a count of lines, so it holds only while the log grows. A log that can't be opened
// counts as zero lines, so a mark may come before the first write.
log_mark::log_mark(const char *p) : path(p), lines(timed_log(p).size()) {}

std::string log_mark::since() const
{
    auto all = timed_log(path);
    std::string s;
    for (size_t i = lines; i < all.size(); i++)
        s += all[i].second + "\n";
    return s;
}

void LightsTest::SetUp()
{
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    ptime_fake_install();
    app_init(0, nullptr, 0, "lightstest");
    syscfg_reload();
    voicedsp_host_reset();
    codec_host_reset();
    gpiodev_host_reset();
    panel_host_set_faults("");
    // These outlive a test, so each one begins from the same values whatever the last one left.
    acp_out = enable_speaker = side_tone = 0;
    ep_vol = -45;
    rg_vol = -11;
    pre_tone = ep7211_pre_tone = -1;
    o.glcd_fd = -1;
    o.media.ui = &o;
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    ui_client_init(&o.ui);
    ASSERT_EQ(0, ui_client_open(&o.ui));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
}

void LightsTest::TearDown()
{
    lights_forget(&o);
    audio_forget(&o.media);
    if (o.glcd_fd >= 0)
        panel_close(o.glcd_fd);
    ui_client_close(&o.ui);
    voicedsp_host_reset();
    panel_host_set_faults(nullptr);
    app_init(0, nullptr, 0, "lightstest");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
}

static void node(const std::string &path)
{
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
}

void LightsTest::start(int lcd_type, backend b)
{
    if (b == backend::dsp) {
        node(dir.sub("dev/vpdspctl"));
        node(dir.sub("dev/vpdsp"));
    } else {
        node(dir.sub("dev/audio"));
    }
    node(dir.sub("dev/gpio"));
    o.media.lcd_type = lcd_type;
    // Other panel types keep the -1 from SetUp, which TearDown checks before closing.
    if (lcd_type == 0 || lcd_type == 1) {
        o.glcd_fd = panel_open("/dev/glcd", O_WRONLY);
        ASSERT_GE(o.glcd_fd, 0);
    }
    ASSERT_EQ(0, lights_create_timers(&o));
    lights_install();
    ASSERT_EQ(0, open_audio(&o.media));
    ASSERT_NE(nullptr, o.media.audio);
}

std::vector<std::string> LightsTest::new_packets()
{
    /* a marker sent after everything else: once it is there, all before it has come */
    ui_client_lock_oled(&o.ui, "mark");
    for (;;) {
        auto all = fake_display_texts(&disp, 0, seen);
        if (!all.empty() && all.back() == "o0004mark") {
            // Counting the marker as seen makes the next call start after it, though it is left
            // out of the result.
            seen += all.size();
            all.pop_back();
            return all;
        }
        size_t have = disp.conns[0].packets.size();
        if (fake_display_wait_packets(&disp, 0, have + 1) < 0) {
            ADD_FAILURE() << "the marker never came:\n" << fake_display_dump(&disp);
            return all;
        }
    }
}

int64_t LightsTest::now() const
{
    return ptime_monotonic_ms();
}

/*
 * Sets up a phone record whose surroundings are all test doubles, and reads back what it did to
 * them. Keys and input go out through the fake display, and the event loop is run until the engine
 * has counted a key packet; daemon words go straight to the word parser. Results come back by
 * three routes: datagrams on the daemon socket, packets the display recorded, and audio calls
 * noted in hold_seen. Each reader hands over only what is new since its last call, so a test
 * drains a route before the step it wants to check.
 */
#include "hold_fixture.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"

std::vector<std::string> hold_seen;

static void note(const std::string &s) { hold_seen.push_back(s); }

// Digit playback and setfm leave no note, so a test cannot see those calls in hold_seen.
static int fa_play_music(audio *, const char *name) { note(std::string("music ") + name); return 0; }
static int fa_stop_music(audio *) { note("stop_music"); return 0; }
static int fa_play_digit(audio *, const char *) { return 0; }
static int fa_play_tone(audio *, int t) { note("tone " + std::to_string(t)); return 0; }
static int fa_play_dtmf(audio *, int key) { note(std::string("dtmf ") + (char)key); return 0; }
static int fa_enable_dtmf(audio *, int on) { note("enable_dtmf " + std::to_string(on)); return 0; }
static int fa_mute(audio *, int v) { note("mute " + std::to_string(v)); return 0; }
static int fa_setfm(audio *, int) { return 0; }
static int fa_set_port(audio *, int sel, int v)
{
    note("port " + std::to_string(sel) + " " + std::to_string(v));
    return 0;
}
static const audio_ops fake_ops = {
    fa_play_music, fa_stop_music, fa_play_digit, fa_play_tone, fa_play_dtmf,
    fa_enable_dtmf, fa_mute, fa_setfm, fa_set_port,
};

// The hook is registered with a null context, so the running test's counter is reached through
// this pointer.
static int *events_counter;
static int count_key(void *, int, int)
{
    ++*events_counter;
    return 0;
}

void HoldTest::SetUp()
{
    hold_seen.clear();
    // The root has to be set before syscfg_reload, so that settings are read from the private
    // directory.
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    dir.sub("etc/");
    syscfg_reload();
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    vopinfo_forget();
    vopui_set_calls(nullptr);
    events_counter = &events_done;
    ui_client_set_start_bl(count_key, nullptr);
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    init_vopui_struct(&r);
    ASSERT_EQ(0, ui_client_open(&r.ui));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    r.channel = 1;
    r.owner.lcd_type = 3;
    memset(&fake_audio, 0, sizeof fake_audio);
    fake_audio.ops = &fake_ops;
    fake_audio.play_fd = fake_audio.ctl_fd = -1;
    r.owner.audio = &fake_audio;
    audio_opened = 1;
    acp_out = 0;

    /* The daemon: vopui answers the last sender, so the record is given its address. */
    std::string path = dir.path + "/tmp/daemon.sock";
    daemon_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    ASSERT_EQ(0, bind(daemon_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    r.unix_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(r.unix_fd, 0);
    r.from_sock = r.unix_fd;
    // No datagram has arrived yet to supply a sender, so the bound address is copied in by hand.
    memcpy(r.from_addr.bytes, &sa, sizeof sa);
    r.from_len = sizeof sa;
    // Drops the packets sent while the UI opened; a test starts with none pending.
    fresh();
}

void HoldTest::TearDown()
{
    // The audio object is a member of the fixture, so the record lets go of it before being
    // released.
    r.owner.audio = nullptr;
    audio_opened = 0;
    vopui_release(&r);
    if (daemon_fd >= 0)
        close(daemon_fd);
    ui_client_set_start_bl(nullptr, nullptr);
    vopui_set_calls(nullptr);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
}

void HoldTest::key(char k)
{
    // Read before sending: if the count is 4, the wait ends once it reaches 5.
    int before = events_done;
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', std::string(1, k)));
    ASSERT_EQ(0, app_run_until([&] { return events_done > before; }, 50))
        << "the key '" << k << "' never reached the engine";
}

void HoldTest::input(const std::string &text)
{
    /* A key packet behind the input tells when both have been read: 0xC1, the release code of
     * SND, makes no event. */
    int before = events_done;
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'I', text));
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', std::string(1, '\xC1')));
    ASSERT_EQ(0, app_run_until([&] { return events_done > before; }, 50))
        << "the input never reached the engine";
}

void HoldTest::word(const std::string &line)
{
    // The parser is given a writable buffer, so it gets a copy and the caller's text stays intact.
    std::string copy = line;
    process_vop_info(&r, copy.data());
}

std::vector<std::string> HoldTest::sent()
{
    std::vector<std::string> out;
    for (;;) {
        pollfd p{ daemon_fd, POLLIN, 0 };
        // The zero timeout makes an empty queue end the loop instead of blocking.
        if (poll(&p, 1, 0) <= 0)
            return out;
        char buf[512];
        ssize_t n = recv(daemon_fd, buf, sizeof buf, 0);
        if (n < 0)
            return out;
        out.emplace_back(buf, (size_t)n);
    }
}

std::vector<std::string> HoldTest::fresh()
{
    fake_display_poll(&disp, 0);
    std::vector<std::string> out = fake_display_texts(&disp, 0, packets_from);
    // After 3 packets and then 2 more, the second call returns those 2 and the mark stands at 5.
    packets_from += out.size();
    return out;
}

std::vector<std::string> HoldTest::audio_calls()
{
    std::vector<std::string> out(hold_seen.begin() + (long)seen_from, hold_seen.end());
    seen_from = hold_seen.size();
    return out;
}

std::string HoldTest::state() const
{
    return r.ui.state_name ? r.ui.state_name : "<none>";
}

/*
 * Builds what a daemon-link test needs around the main record and takes it down afterwards.
 * Recorder functions and fake audio operations turn calls into text lines in one global vector,
 * which the tests search or compare whole. Setup puts the device root and the fake clock in place
 * before the loop, the sockets and the timers that depend on them, and empties the vector last. A
 * test then feeds words straight into the line framing, or through the real socket followed by a
 * marker whose event shows that they have been handled.
 */
#include "vop_fixture.h"

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/devpath.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"

std::vector<std::string> seen;

static void note(const std::string &s) { seen.push_back(s); }

std::vector<std::string> seen_with(const std::string &prefix)
{
    // compare() clamps to the line's length, so a line shorter than the prefix is simply unequal.
    // An empty prefix returns every line.
    std::vector<std::string> out;
    for (const auto &s : seen)
        if (s.compare(0, prefix.size(), prefix) == 0)
            out.push_back(s);
    return out;
}

bool seen_has(const std::string &line)
{
    // Whole lines only: "tone 2" is not found in "tone 21".
    for (const auto &s : seen)
        if (s == line)
            return true;
    return false;
}

/* ---- recorders ---- */

static int rec_start_bl(bl_record *, int ms, int blink)
{
    note("start_bl " + std::to_string(ms) + " " + std::to_string(blink));
    return 0;
}
static void rec_network_led(vopui_struct *, int on) { note("network_led " + std::to_string(on)); }
static void rec_network_led_blink(vopui_struct *, int on)
{
    note("network_led_blink " + std::to_string(on));
}
static void rec_spk_led_blink(vopui_struct *) { note("spk_led_blink"); }
static void rec_speaker_led(vopui_struct *, int on) { note("speaker_led " + std::to_string(on)); }
static void rec_hold_led(vopui_struct *, int on) { note("hold_led " + std::to_string(on)); }
static void rec_hold_led_blink(vopui_struct *r)
{
    note("hold_led_blink");
    (void)r;
}
static void rec_ser_icons_on(vopui_struct *) { note("ser_icons_on"); }
static void rec_save_volume(vopui_struct *) { note("save_volume_and_gray"); }
static void rec_show_rsip(vopui_struct *) { note("show_rsip_info"); }
static void rec_show_svrd(vopui_struct *) { note("show_svrd_info"); }
static int  rec_rsip_timeout(void *) { note("rsip_timeout"); return 0; }
static int  rec_event(ui_client *ctx, const char *event, const char *data)
{
    // Null data is written as "-", which keeps "OnIdle:-" (no data) apart from "OnScri:" (an empty
    // string).
    note(std::string(event) + ":" + (data ? data : "-"));
    (void)ctx;
    return 0;
}

// Only ".enter" has a row, so once this state is loaded a later OnIdle finds no handler and leaves
// no line.
static const ui_state_row rec_idle[] = {
    { ".enter", rec_event },
    { nullptr, nullptr },
};

static vopui_calls make_recorders()
{
    // Value-initialised: a member not assigned below stays null.
    vopui_calls c = {};
    c.start_bl = rec_start_bl;
    c.network_led = rec_network_led;
    c.network_led_blink = rec_network_led_blink;
    c.spk_led_blink = rec_spk_led_blink;
    c.speaker_led = rec_speaker_led;
    c.hold_led = rec_hold_led;
    c.hold_led_blink = rec_hold_led_blink;
    c.ser_icons_on = rec_ser_icons_on;
    c.rsip_timeout = rec_rsip_timeout;
    c.save_volume_and_gray = rec_save_volume;
    c.show_rsip_info = rec_show_rsip;
    c.show_svrd_info = rec_show_svrd;
    c.idle_state = rec_idle;
    return c;
}
static const vopui_calls recorders = make_recorders();

const vopui_calls *recording_calls(void) { return &recorders; }

/* Every event of the phone's states goes to the recorder. */
static const ui_state_row test_state[] = {
    { "OnIncomingCall", rec_event }, { "OnIdle", rec_event },      { "OnAppDial", rec_event },
    { "OnDialOut", rec_event },      { "OnConnected", rec_event }, { "OnUpdateCallInfo", rec_event },
    { "OnScri", rec_event },         { "OnCDR", rec_event },       { nullptr, nullptr },
};

/* ---- the fake audio ---- */

static int fa_play_music(audio *, const char *name) { note(std::string("music ") + name); return 0; }
static int fa_stop_music(audio *) { note("stop_music"); return 0; }
// Digits, DTMF enabling and setfm succeed without a line, so tests that compare the whole of seen
// need not list them.
static int fa_play_digit(audio *, const char *) { return 0; }
static int fa_play_tone(audio *, int t) { note("tone " + std::to_string(t)); return 0; }
// The key arrives as a character code: 53 is recorded as "dtmf 5".
static int fa_play_dtmf(audio *, int key) { note(std::string("dtmf ") + (char)key); return 0; }
static int fa_enable_dtmf(audio *, int) { return 0; }
static int fa_mute(audio *, int v) { note("mute " + std::to_string(v)); return 0; }
static int fa_setfm(audio *, int) { return 0; }
static int fa_set_port(audio *, int sel, int v)
{
    note("port " + std::to_string(sel) + " " + std::to_string(v));
    return 0;
}
// Initialised by position, so the order here must follow the members of audio_ops.
static const audio_ops fake_ops = {
    fa_play_music, fa_stop_music, fa_play_digit, fa_play_tone, fa_play_dtmf,
    fa_enable_dtmf, fa_mute, fa_setfm, fa_set_port,
};

/* ---- the fixture ---- */

void VopTest::SetUp()
{
    seen.clear();
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    dir.sub("etc/");
    syscfg_reload();
    // Installed before the loop and the timers are made, so that they count fake time.
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    vopinfo_forget();
    vopui_set_calls(recording_calls());
    // The server has to listen before ui_client_open, which fails when there is none.
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    init_vopui_struct(&r);
    ASSERT_EQ(0, ui_client_open(&r.ui));
    // Tests index disp.conns[0], so the connection must have been accepted by now.
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    r.channel = 1;
    r.unix_fd = unix_datagram_listen(-1, VOPUI_SOCKET);
    ASSERT_GE(r.unix_fd, 0);
    register_sock(r.unix_fd, 1, &r, vopinfo_callback);
    // Tests step through these periods: app_dialing falls after 1000 ms, rsip_timeout is recorded
    // after 10000 ms.
    r.app_dial_timer = create_timer(1000, &r, app_dial_timeout);
    r.hold_led_off_timer = create_timer(500, &r, nullptr);
    r.hold_led_on_timer = create_timer(500, &r, nullptr);
    r.rsip_timer = create_timer(10000, &r, recording_calls()->rsip_timeout);
    // "TEST" is neither "START UP" nor "IDLE", so registration words leave the state alone until
    // at_rest() is called.
    ui_client_load_state(&r.ui, "TEST", test_state, -1);

    voxua_path = dir.path + "/tmp/voxua.sock";
    voxua_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", voxua_path.c_str());
    ASSERT_EQ(0, bind(voxua_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    memset(&fake_audio, 0, sizeof fake_audio);
    fake_audio.ops = &fake_ops;
    seen.clear();
}

void VopTest::TearDown()
{
    // The fake audio belongs to the fixture, so the record lets go of it before vopui_release()
    // works on the record.
    if (r.owner.audio == &fake_audio) {
        r.owner.audio = nullptr;
        audio_opened = 0;
    }
    vopui_release(&r);
    // Still -1 when an assertion ended SetUp early; TearDown runs even then.
    if (voxua_fd >= 0)
        close(voxua_fd);
    vopui_set_calls(nullptr);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
}

void VopTest::with_audio()
{
    r.owner.audio = &fake_audio;
    audio_opened = 1;
}

void VopTest::at_rest()
{
    ui_client_load_state(&r.ui, "START UP", test_state, -1);
    seen.clear();
}

void VopTest::run(const std::string &text)
{
    vopinfo_run_lines(&r, text.data(), text.size());
}

void VopTest::deliver(int fd, const std::string &bytes)
{
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    snprintf(to.sun_path, sizeof to.sun_path, "%s", devpath(VOPUI_SOCKET).c_str());
    ASSERT_EQ((ssize_t)bytes.size(),
              sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    // The text must hold no CDR word of its own, since the wait would end on that one. The number
    // makes each marker distinct: the first arrives as "OnCDR:1".
    static int mark = 0;
    std::string word = "CDR" + std::to_string(++mark);
    ASSERT_EQ((ssize_t)word.size(),
              sendto(fd, word.data(), word.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    std::string want = "OnCDR:";
    // Counted rather than searched for, so CDR lines already in seen do not end the wait at once.
    size_t before = seen_with(want).size();
    ASSERT_EQ(0, app_run_until([&] { return seen_with(want).size() > before; }, 30000))
        << "the marker was never handled";
    // The loop stops once the marker is handled, so its line is the last one; removing it leaves
    // just what the bytes caused.
    seen.pop_back();
}

std::string VopTest::reply(int fd, int timeout_ms)
{
    pollfd p{ fd, POLLIN, 0 };
    if (poll(&p, 1, timeout_ms) <= 0)
        return "<none>";
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n < 0 ? "<none>" : std::string(buf, (size_t)n);
}

int VopTest::unnamed_socket()
{
    // Without a bound name, the receiver gets no address it could answer to.
    return socket(AF_UNIX, SOCK_DGRAM, 0);
}

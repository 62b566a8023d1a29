#include "calls_fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "audio/dsp.h"
#include "base/devpath.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"
#include "voicedsp/voicedsp.h"
#include "vop/vopinfo.h"

std::vector<std::string> calls_seen;

static void note(const std::string &s) { calls_seen.push_back(s); }

static int fa_play_music(audio *, const char *name) { note(std::string("music ") + name); return 0; }
static int fa_stop_music(audio *) { note("stop_music"); return 0; }
// Spoken digits leave no entry, so lists of expected calls must not count on them.
static int fa_play_digit(audio *, const char *) { return 0; }
static int fa_play_tone(audio *, int t) { note("tone " + std::to_string(t)); return 0; }
static int fa_play_dtmf(audio *, int key) { note(std::string("dtmf ") + (char)key); return 0; }
static int fa_enable_dtmf(audio *, int on) { note("enable_dtmf " + std::to_string(on)); return 0; }
static int fa_mute(audio *, int v) { note("mute " + std::to_string(v)); return 0; }
static int fa_setfm(audio *, int v) { note("setfm " + std::to_string(v)); return 0; }
static int fa_set_port(audio *, int sel, int v)
{
    note("port " + std::to_string(sel) + " " + std::to_string(v));
    return 0;
}
// The initialisers go by position, so they have to keep the order in which audio_ops declares its
// members.
static const audio_ops fake_ops = {
    fa_play_music, fa_stop_music, fa_play_digit, fa_play_tone, fa_play_dtmf,
    fa_enable_dtmf, fa_mute, fa_setfm, fa_set_port,
};

/* The state the record starts in: nothing of the call screens, so every row is theirs. */
static const ui_state_row before_calls[] = {
    { "OnIncomingCall", vopui_handle_incoming_call },
    { nullptr, nullptr },
};

// The state is a raw byte, not a digit: for 0 the packet ends in a NUL, which std::string keeps
// and a C string would lose.
std::string mute_icon_packet(int state)
{
    return std::string("B0002\x02", 6) + (char)state;
}

void CallsTest::SetUp()
{
    calls_seen.clear();
    // The root must be set before the settings are reloaded and the sockets opened, or they would
    // use paths outside the test directory.
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    dir.sub("etc/");
    syscfg_reload();
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    voicedsp_host_reset();
    audio_set_hooks(nullptr);
    // These are globals that outlive a test, so they are put back to fixed values before each one.
    acp_out = enable_speaker = side_tone = 0;
    ep_vol = -45;
    kt_vol = -45;
    pre_tone = -1;
    // The server has to listen before the client opens its connection, and the wait after that
    // makes sure conns[0] exists for new_packets().
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    init_vopui_struct(&r);
    ASSERT_EQ(0, ui_client_open(&r.ui));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    r.channel = 1;
    r.unix_fd = unix_datagram_listen(-1, VOPUI_SOCKET);
    ASSERT_GE(r.unix_fd, 0);

    std::string voxua_path = dir.path + "/tmp/voxua.sock";
    // Non-blocking, so that replies() can read until the queue is empty without hanging.
    voxua_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", voxua_path.c_str());
    ASSERT_EQ(0, bind(voxua_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    // Makes voxua look like the sender of the last datagram, since the record answers whoever sent
    // last.
    memcpy(&r.from_addr, &sa, sizeof sa);
    r.from_len = sizeof sa;
    r.from_sock = r.unix_fd;

    memset(&fake_audio, 0, sizeof fake_audio);
    fake_audio.ops = &fake_ops;
    // After the memset these would be 0, which is a real descriptor; -1 marks them as not open.
    fake_audio.play_fd = fake_audio.ctl_fd = -1;
    ui_client_load_state(&r.ui, "TEST", before_calls, -1);
    new_packets();
    calls_seen.clear();
}

void CallsTest::TearDown()
{
    // The fixture owns this record, so it is taken out before audio_forget() sees it.
    if (r.owner.audio == &fake_audio) {
        r.owner.audio = nullptr;
        audio_opened = 0;
    }
    audio_forget(&r.owner);
    vopui_release(&r);
    if (voxua_fd >= 0)
        close(voxua_fd);
    voicedsp_host_reset();
    enable_speaker = acp_out = 0;
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
}

void CallsTest::with_audio()
{
    r.owner.audio = &fake_audio;
    audio_opened = 1;
}

// Empty files are enough for the two device nodes; they only have to exist under the device root
// before open_audio() runs.
void CallsTest::with_dsp()
{
    close(open(dir.sub("dev/vpdspctl").c_str(), O_CREAT | O_WRONLY, 0644));
    close(open(dir.sub("dev/vpdsp").c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(0, open_audio(&r.owner));
    ASSERT_NE(nullptr, r.owner.audio);
}

void CallsTest::event(const char *name, const char *data)
{
    ui_client_emit_event(&r.ui, name, data);
    app_run_for(0);
}

void CallsTest::run_for(int ms)
{
    app_run_for(ms);
}

void CallsTest::ring(const char *caller)
{
    vopui_handle_incoming_call(&r.ui, "OnIncomingCall", caller);
    app_run_for(0);
}

// Everything the way into the call produced is read off at the end, so a test sees only what it
// causes itself. With the default callstate call_secs is left at 66.
void CallsTest::in_call(const char *callstate)
{
    ring("12,Bob)");
    event("OnUpdateCallInfo", callstate);
    ASSERT_EQ("IN CALLING STATE", state());
    new_packets();
    replies();
    calls_seen.clear();
}

std::vector<std::string> CallsTest::new_packets()
{
    /* A marker behind everything: once it has come, all that was sent before it has too. */
    ui_client_lock_oled(&r.ui, "mark");
    for (;;) {
        auto all = fake_display_texts(&disp, 0, packets_seen);
        if (!all.empty() && all.back() == "o0004mark") {
            // The size is taken with the marker still in the list, so the marker is used up as
            // well and the next call starts behind it.
            packets_seen += all.size();
            all.pop_back();
            return all;
        }
        size_t have = disp.conns[0].packets.size();
        if (fake_display_wait_packets(&disp, 0, have + 1) < 0) {
            ADD_FAILURE() << "the marker never came:\n" << fake_display_dump(&disp);
            // packets_seen is not moved on here, so a later call returns the same packets again.
            return all;
        }
    }
}

std::vector<std::string> CallsTest::new_screens()
{
    std::vector<std::string> out;
    for (const std::string &p : new_packets())
        if (p[0] == 'T')
            out.push_back(p.substr(5));
    return out;
}

std::vector<std::string> CallsTest::replies()
{
    std::vector<std::string> out;
    char buf[2048];
    for (;;) {
        ssize_t n = recv(voxua_fd, buf, sizeof buf, 0);
        if (n < 0)
            break;
        std::string s(buf, (size_t)n);
        // Just one newline is taken off; an empty datagram still counts as a reply and gives an
        // empty string.
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        out.push_back(s);
    }
    return out;
}

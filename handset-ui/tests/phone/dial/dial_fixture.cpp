/*
 * Builds the surroundings in which the dialling screen runs alone, and records what it does. SetUp
 * points the device root at a private directory, puts the loop on the fake clock, and gives the
 * record a recording display, fake audio and a bound datagram socket as its reply address. Tests
 * then feed events through ev() and type(), and read the effects from dial_seen, replies() and
 * screens(). TearDown takes the replacements out again, since several of them are process-wide.
 */
#include "dial_fixture.h"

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
#include "vop/vopinfo.h"

std::vector<std::string> dial_seen;

static void note(const std::string &s) { dial_seen.push_back(s); }

bool dial_seen_has(const std::string &line)
{
    for (const auto &s : dial_seen)
        if (s == line)
            return true;
    return false;
}

/* ---- the idle screen, as far as the dialling screen goes back to it ---- */

static int rec_idle_enter(ui_client *, const char *, const char *)
{
    note("IDLE");
    return 0;
}
static const ui_state_row rec_idle[] = {
    { ".enter", rec_idle_enter },
    { nullptr, nullptr },
};
static int rec_start_bl(bl_record *, int, int) { return 0; }

static vopui_calls make_calls()
{
    // Hooks not set below stay zero, so the screen under test has only the idle table and the
    // start_bl stub to call.
    vopui_calls c = {};
    c.idle_state = rec_idle;
    c.start_bl = rec_start_bl;
    return c;
}
static const vopui_calls dial_calls = make_calls();

/* ---- the fake audio ---- */

static int fa_play_music(audio *, const char *name) { note(std::string("music ") + name); return 0; }
static int fa_stop_music(audio *) { note("stop_music"); return 0; }
static int fa_play_digit(audio *, const char *d) { note(std::string("digit ") + d); return 0; }
static int fa_play_tone(audio *, int t) { note("tone " + std::to_string(t)); return 0; }
// The key arrives as a character code: 53 is noted as "dtmf 5".
static int fa_play_dtmf(audio *, int key) { note(std::string("dtmf ") + (char)key); return 0; }
static int fa_enable_dtmf(audio *, int on) { note("enable_dtmf " + std::to_string(on)); return 0; }
static int fa_mute(audio *, int v) { note("mute " + std::to_string(v)); return 0; }
static int fa_setfm(audio *, int) { return 0; }
static int fa_set_port(audio *, int sel, int v)
{
    note("port " + std::to_string(sel) + " " + std::to_string(v));
    return 0;
}
// Filled by position, so the order must follow the fields of audio_ops.
static const audio_ops fake_ops = {
    fa_play_music, fa_stop_music, fa_play_digit, fa_play_tone, fa_play_dtmf,
    fa_enable_dtmf, fa_mute, fa_setfm, fa_set_port,
};

/* ---- the fixture ---- */

void DialTest::SetUp()
{
    dial_seen.clear();
    // Must precede syscfg_reload(), so that the settings are read under the private root.
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    dir.sub("etc/");
    syscfg_reload();
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    vopinfo_forget();
    vopui_set_calls(&dial_calls);
    reload_star_cmd();
    http_num[0] = '\0';
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    init_vopui_struct(&r);
    ASSERT_EQ(0, ui_client_open(&r.ui));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    r.channel = 1;
    init_mgw_prefix(&r);                     /* no ENDPOINT_MODE: plain numbers */
    r.unix_fd = unix_datagram_listen(-1, VOPUI_SOCKET);
    ASSERT_GE(r.unix_fd, 0);

    /* voxua spoke last: the replies go to its socket. */
    std::string voxua_path = dir.path + "/tmp/voxua.sock";
    voxua_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", voxua_path.c_str());
    ASSERT_EQ(0, bind(voxua_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    memcpy(&r.from_addr, &sa, sizeof sa);
    r.from_len = sizeof sa;
    r.from_sock = r.unix_fd;

    memset(&fake_audio, 0, sizeof fake_audio);
    fake_audio.ops = &fake_ops;
    // After the memset these would be 0, which is a valid descriptor; -1 marks them as not open.
    fake_audio.ctl_fd = -1;
    fake_audio.play_fd = -1;
    r.owner.audio = &fake_audio;
    audio_opened = 1;
    // Drops whatever the setup itself recorded, so a test starts with an empty list.
    dial_seen.clear();
}

void DialTest::TearDown()
{
    // The fake belongs to the fixture, so it is detached before the record is released.
    r.owner.audio = nullptr;
    audio_opened = 0;
    vopui_release(&r);
    if (voxua_fd >= 0)
        close(voxua_fd);
    vopui_set_calls(nullptr);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
    syscfg_reload();
    reload_star_cmd();
}

void DialTest::set(const char *key, const char *value)
{
    ASSERT_EQ(0, setsyscfg(key, value));
    reload_star_cmd();
}

void DialTest::open_screen()
{
    vopui_start_dial(&r.ui, "OnDialOut", nullptr);
    // Forgets the opening's own notes and packets; replies already sent stay queued for replies().
    dial_seen.clear();
    mark();
}

int DialTest::ev(const char *event, const char *data)
{
    return ui_client_emit_event(&r.ui, event, data);
}

void DialTest::type(const std::string &keys)
{
    for (char k : keys) {
        char key[2] = { k, '\0' };
        ev("OnKeyPress", key);
    }
}

std::string DialTest::replies()
{
    // Reading consumes the datagrams, so a second call returns only newer ones. Appending by
    // length keeps NUL bytes inside a reply.
    std::string all;
    for (;;) {
        pollfd p{ voxua_fd, POLLIN, 0 };
        if (poll(&p, 1, 0) <= 0)
            break;
        char buf[512];
        ssize_t n = recv(voxua_fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, (size_t)n);
    }
    return all;
}

std::vector<std::string> DialTest::screens()
{
    while (fake_display_poll(&disp, 0) > 0) {
    }
    return fake_display_texts(&disp, 0, screens_from);
}

void DialTest::mark()
{
    while (fake_display_poll(&disp, 0) > 0) {
    }
    // Counts from the first packet, giving screens() an absolute index to start at.
    screens_from = fake_display_texts(&disp, 0).size();
}

bool DialTest::shown(char type, const std::string &text)
{
    for (const auto &s : screens())
        if (s.size() >= 5 && s[0] == type && s.compare(5, std::string::npos, text) == 0)
            return true;
    return false;
}

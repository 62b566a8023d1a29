/*
 * Builds the surroundings of the phone memory tests and takes them down again: a DEVICE_ROOT of
 * their own, a fake clock, a fake display, a datagram socket for what the record sends, and an
 * audio that only takes notes. Keys and input enter through the display and are handled by one
 * pass of the event loop. Results come back as packets from screens() or as lines in mem_seen,
 * which the dial hook, the audio and drain_voxua() share.
 */
#include "memory_fixture.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "phone/memory/memory.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"

// One list for dials, tones, port changes and messages, so that a test can check their order
// across all of them.
std::vector<std::string> mem_seen;

// The dial hook is a plain function with no test object, so it reaches the running fixture through
// this pointer.
static MemoryTest *current;

static int rec_dial(vopui_struct *, const char *, const char *number)
{
    current->drain_voxua();               /* what was sent before the dial comes first */
    mem_seen.push_back(std::string("dial ") + number);
    return 0;
}

static int no_timer(void *) { return 0; }

/* ---- the recording audio ---- */

static void note(const std::string &s) { mem_seen.push_back(s); }
static int fa_play_music(audio *, const char *) { return 0; }
static int fa_stop_music(audio *) { return 0; }
static int fa_play_digit(audio *, const char *) { return 0; }
static int fa_play_tone(audio *, int t) { note("tone " + std::to_string(t)); return 0; }
static int fa_play_dtmf(audio *, int) { return 0; }
static int fa_enable_dtmf(audio *, int) { return 0; }
static int fa_mute(audio *, int) { return 0; }
static int fa_setfm(audio *, int) { return 0; }
// Noted as "port", selector and value, so selector 1 with value 5 gives "port 1 5".
static int fa_set_port(audio *, int sel, int v)
{
    note("port " + std::to_string(sel) + " " + std::to_string(v));
    return 0;
}
// Filled by position, so the order must follow the fields of audio_ops. Several functions share a
// signature, and swapping them would still compile.
static const audio_ops fake_ops = {
    fa_play_music, fa_stop_music, fa_play_digit, fa_play_tone, fa_play_dtmf,
    fa_enable_dtmf, fa_mute, fa_setfm, fa_set_port,
};

/* ---- the fixture ---- */

void MemoryTest::SetUp()
{
    current = this;
    mem_seen.clear();
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    dir.sub("etc/");
    syscfg_reload();
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    memory_forget();
    memory_set_dial(rec_dial);
    vopui_calls calls = {};
    calls.build_index_phonebook = build_index_phonebook;
    vopui_set_calls(&calls);
    // The display must be listening before ui_client_open connects to it.
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    init_vopui_struct(&r);
    ASSERT_EQ(0, ui_client_open(&r.ui));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    r.channel = 1;
    r.app_dial_timer = create_timer(1000, &r, app_dial_timeout);
    r.arrow_timer = create_timer(100, &r, no_timer);

    std::string voxua_path = dir.path + "/tmp/voxua.sock";
    // Non-blocking, so that drain_voxua() stops when the queue is empty instead of waiting.
    voxua_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    reply_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(voxua_fd, 0);
    ASSERT_GE(reply_fd, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", voxua_path.c_str());
    ASSERT_EQ(0, bind(voxua_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    // Makes this socket the record's peer address, so what the record sends there can be read from
    // voxua_fd.
    memcpy(&r.from_addr, &sa, sizeof sa);
    r.from_len = sizeof sa;
    r.from_sock = reply_fd;
    memset(&fake_audio, 0, sizeof fake_audio);
    fake_audio.ops = &fake_ops;
    // Moves the mark past the opening packets, so that a test sees only its own.
    screens();
}

void MemoryTest::TearDown()
{
    // The fake audio belongs to the fixture, so it is detached before vopui_release can find it.
    if (r.owner.audio == &fake_audio) {
        r.owner.audio = nullptr;
        audio_opened = 0;
    }
    r.from_sock = -1;
    vopui_release(&r);
    // gtest runs TearDown even after an ASSERT has stopped SetUp early, so a socket may not have
    // been opened.
    if (voxua_fd >= 0)
        close(voxua_fd);
    if (reply_fd >= 0)
        close(reply_fd);
    memory_set_dial(nullptr);
    memory_forget();
    vopui_set_calls(nullptr);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
    current = nullptr;
}

void MemoryTest::with_audio()
{
    r.owner.audio = &fake_audio;
    audio_opened = 1;
}

/* The packet is in the record's socket once the send returns, so one pass of the loop that
 * waits for nothing dispatches it (and runs whatever timer is due now, as the loop would). */
void MemoryTest::key(const std::string &k)
{
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', k));
    ASSERT_GE(app_run_once(0), 1) << "the key " << k << " was not read";
}

void MemoryTest::input(const std::string &text)
{
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'I', text));
    ASSERT_GE(app_run_once(0), 1) << "the input " << text << " was not read";
}

void MemoryTest::wait_ms(int ms)
{
    app_run_for(ms);
}

std::vector<std::string> MemoryTest::screens()
{
    while (fake_display_poll(&disp, 0) > 0) {
    }
    std::vector<std::string> out;
    // mark is kept between calls: with mark at 3 and five packets received, only the last two are
    // looked at, and mark ends at 5.
    const auto &packets = disp.conns.at(0).packets;
    for (; mark < packets.size(); mark++)
        if (packets[mark].type != 'o')    /* the panel words of every state change */
            out.push_back(std::string(1, packets[mark].type) + packets[mark].payload);
    return out;
}

std::string MemoryTest::state() const
{
    return r.ui.state_name ? r.ui.state_name : "";
}

void MemoryTest::drain_voxua()
{
    char buf[512];
    ssize_t n;
    // Each recv takes one whole datagram, which becomes one entry. The error from an empty queue
    // ends the loop.
    while ((n = recv(voxua_fd, buf, sizeof buf, 0)) > 0) {
        std::string s(buf, (size_t)n);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        mem_seen.push_back(s);
    }
}

void MemoryTest::set_location(int l, const std::string &number, const std::string &name)
{
    char key[32];
    // Two digits with a leading zero: location 7 uses MDNO07 and MDNAME07.
    snprintf(key, sizeof key, "MDNO%02d", l);
    setsyscfg(key, number.c_str());
    snprintf(key, sizeof key, "MDNAME%02d", l);
    setsyscfg(key, name.c_str());
}

std::string MemoryTest::store(const std::string &key) const
{
    const char *v = getsyscfg(key.c_str());
    // Keeps a missing key distinct from one stored with an empty value.
    return v ? v : "<absent>";
}

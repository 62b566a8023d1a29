/*
 * Drives the real screens from both ends and collects what they do. Input enters as key packets
 * through a recording display server or as daemon lines fed straight to the line parser. Output is
 * read back as display packets, as datagrams on a socket standing for voxua, and as lines the LED
 * and audio recorders add to one shared list. SetUp() must set the device root before anything
 * opens a path, and have the display listening before the client connects; TearDown() takes the
 * pieces down again so the next test starts afresh.
 */
#include "screens_fixture.h"

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/devpath.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "phone/screens/screens.h"
#include "syscfg/syscfg.h"

// Global because the recorders are plain functions in tables and have no way to reach the test
// object.
std::vector<std::string> screens_seen;

static void note(const std::string &s) { screens_seen.push_back(s); }

static int  rec_start_bl(bl_record *, int, int) { return 0; }
static void rec_network_led(vopui_struct *, int on) { note("network_led " + std::to_string(on)); }
static void rec_network_led_blink(vopui_struct *, int on)
{
    note("network_led_blink " + std::to_string(on));
}
static void rec_speaker_led(vopui_struct *, int on) { note("speaker_led " + std::to_string(on)); }
static void rec_ser_icons_on(vopui_struct *) { note("ser_icons_on"); }

static vopui_calls make_calls()
{
    // Zeroed first, so an entry not filled in below is a null pointer rather than garbage.
    vopui_calls c = {};
    c.start_bl = rec_start_bl;
    c.network_led = rec_network_led;
    c.network_led_blink = rec_network_led_blink;
    c.speaker_led = rec_speaker_led;
    c.ser_icons_on = rec_ser_icons_on;
    c.rsip_timeout = rsip_timeout;
    c.show_rsip_info = show_rsip_info;
    c.show_svrd_info = show_svrd_info;
    c.startup_state = startup_state;
    c.idle_state = idle_state;
    return c;
}
// Lives as long as the program, since SetUp() hands over its address and not a copy made per test.
static const vopui_calls calls = make_calls();

static int fa_play_music(audio *, const char *) { return 0; }
static int fa_stop_music(audio *) { return 0; }
static int fa_play_digit(audio *, const char *) { return 0; }
static int fa_play_tone(audio *, int) { return 0; }
static int fa_play_dtmf(audio *, int) { return 0; }
static int fa_enable_dtmf(audio *, int) { return 0; }
static int fa_mute(audio *, int) { return 0; }
static int fa_setfm(audio *, int) { return 0; }
static int fa_set_port(audio *, int sel, int v)
{
    // Only these two ports are noted, so other port settings cannot upset tests that compare the
    // whole list.
    if (sel == PORT_LOOPBACK || sel == PORT_ACP)
        note("port " + std::to_string(sel) + " " + std::to_string(v));
    return 0;
}
// Filled by position: the order must follow the members of audio_ops, as several of the functions
// share a signature and a swap would still compile.
static const audio_ops fake_ops = {
    fa_play_music, fa_stop_music, fa_play_digit, fa_play_tone, fa_play_dtmf,
    fa_enable_dtmf, fa_mute, fa_setfm, fa_set_port,
};

void ScreensTest::SetUp()
{
    screens_seen.clear();
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    dir.sub("etc/");
    syscfg_reload();
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    vopinfo_forget();
    vopui_set_calls(&calls);
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    init_vopui_struct(&r);
    ASSERT_EQ(0, ui_client_open(&r.ui));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    r.channel = 1;
    r.unix_fd = unix_datagram_listen(-1, VOPUI_SOCKET);
    ASSERT_GE(r.unix_fd, 0);
    register_sock(r.unix_fd, 1, &r, vopinfo_callback);
    r.rsip_timer = create_timer(10000, &r, rsip_timeout);

    /* voxua's socket speaks first, so that replies go to it */
    std::string path = dir.path + "/tmp/voxua.sock";
    voxua_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    ASSERT_EQ(0, bind(voxua_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    snprintf(to.sun_path, sizeof to.sun_path, "%s", devpath(VOPUI_SOCKET).c_str());
    // Any datagram would do; its sender's address is what counts. The wait ends when the record
    // has stored that address, and from then on reply() has something to receive.
    ASSERT_EQ(4, sendto(voxua_fd, "LINK", 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    ASSERT_EQ(0, app_run_until([&] { return r.from_len != 0; }, 5000));

    memset(&fake_audio, 0, sizeof fake_audio);
    fake_audio.ops = &fake_ops;
    screens_seen.clear();
}

void ScreensTest::TearDown()
{
    // The fake is a member of the test, not something the audio code opened, so it is unhooked
    // before audio_forget() deals with what is left.
    if (r.owner.audio == &fake_audio) {
        r.owner.audio = nullptr;
        audio_opened = 0;
    }
    audio_forget(&r.owner);      /* a real back end the start-up state opened */
    vopui_release(&r);
    if (voxua_fd >= 0)
        close(voxua_fd);
    vopui_set_calls(nullptr);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
}

// Sets by hand what opening the audio would leave behind, so no device files are needed.
void ScreensTest::with_audio()
{
    r.owner.audio = &fake_audio;
    r.owner.audio_ready = 1;
    audio_opened = 1;
}

// Goes past the socket and the loop, so the effects are there on return; only timed work still
// needs app_run_for().
void ScreensTest::run(const std::string &text)
{
    vopinfo_run_lines(&r, text.data(), text.size());
}

void ScreensTest::key(char k)
{
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', std::string(1, k)));
    /* the packet is in the socket once the send returns; it is handled whole when read */
    int fd = r.ui.display_fd;
    // Done when a poll that does not wait finds the display socket empty, that is, when the loop
    // has read the key; fails after 5000 ms.
    ASSERT_EQ(0, app_run_until([fd] {
        pollfd p{ fd, POLLIN, 0 };
        return poll(&p, 1, 0) == 0;
    }, 5000));
}

// The count doubles as an index: taken before an action, it is the from that makes packets() and
// screens() return only what came later.
size_t ScreensTest::packet_count()
{
    fake_display_poll(&disp, 20);
    return disp.conns.empty() ? 0 : disp.conns[0].packets.size();
}

std::vector<std::string> ScreensTest::packets(size_t from)
{
    fake_display_poll(&disp, 20);
    return fake_display_texts(&disp, 0, from);
}

std::vector<std::string> ScreensTest::screens(size_t from)
{
    fake_display_poll(&disp, 20);
    std::vector<std::string> out;
    const auto &p = disp.conns[0].packets;
    for (size_t i = from; i < p.size(); i++)
        if (p[i].type == 'T')
            out.push_back(p[i].payload);
    return out;
}

// Waits in real time, not on the fake clock. The string is built from the received length, so a
// zero byte inside a reply is kept, as in the 8 bytes of "pickup\0\n".
std::string ScreensTest::reply(int timeout_ms)
{
    pollfd p{ voxua_fd, POLLIN, 0 };
    if (poll(&p, 1, timeout_ms) <= 0)
        return "<none>";
    char buf[2048];
    ssize_t n = recv(voxua_fd, buf, sizeof buf, 0);
    return n < 0 ? "<none>" : std::string(buf, (size_t)n);
}

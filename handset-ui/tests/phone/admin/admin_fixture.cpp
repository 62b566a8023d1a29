/*
 * Drives the main record as the display server would, by passing keys, typed text and menu choices
 * to process_ui_cmd, and reads back the packets sent and the store file. Calls that reach the
 * recording idle screen, the arrow timer or the fake audio's tone and port entries leave lines in
 * admin_seen. sent(), sent_of() and last_screen() share one mark and use up the new packets, so a
 * test that needs two views of the same packets must keep the result of one sent().
 */
#include "admin_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "netif/netif.h"
#include "phone/admin/admin.h"
#include "phone/lock/lock.h"
#include "phone/menu/menu.h"
#include "syscfg/syscfg.h"
#include "uiengine/ui_client_private.h"
#include "vop/vopinfo.h"

std::vector<std::string> admin_seen;

bool admin_seen_has(const std::string &line)
{
    for (const auto &s : admin_seen)
        if (s == line)
            return true;
    return false;
}

static int rec_idle_event(ui_client *, const char *event, const char *data)
{
    // With data "12", OnIncomingCall is recorded as "IDLE OnIncomingCall:12", while an event
    // starting with a dot is recorded by its name alone. Null data adds nothing.
    bool named = data && event[0] != '.';   /* ".enter" carries "enter" */
    admin_seen.push_back(std::string("IDLE ") + event + (named ? std::string(":") + data : ""));
    return 0;
}

static const ui_state_row rec_idle[] = {
    { ".enter", rec_idle_event },
    { "OnIncomingCall", rec_idle_event },
    { "OnTimedOut", rec_idle_event },
    { nullptr, nullptr },
};

static int rec_arrow(void *) { admin_seen.push_back("arrow_timeout"); return 0; }

static vopui_calls make_calls()
{
    vopui_calls c = {};
    c.idle_state = rec_idle;
    return c;
}
// Static because SetUp hands over its address; TearDown puts nullptr in its place.
static const vopui_calls calls = make_calls();

/* ---- the fake audio ---- */

static int fa_play_music(audio *, const char *) { return 0; }
static int fa_stop_music(audio *) { return 0; }
static int fa_play_digit(audio *, const char *) { return 0; }
// Only tones and port settings are recorded; the other entries just report success.
static int fa_play_tone(audio *, int t) { admin_seen.push_back("tone " + std::to_string(t)); return 0; }
static int fa_play_dtmf(audio *, int) { return 0; }
static int fa_enable_dtmf(audio *, int) { return 0; }
static int fa_mute(audio *, int) { return 0; }
static int fa_setfm(audio *, int) { return 0; }
static int fa_set_port(audio *, int sel, int v)
{
    admin_seen.push_back("port " + std::to_string(sel) + " " + std::to_string(v));
    return 0;
}
// The entries are matched to audio_ops by position, so their order must follow the order of its
// fields.
static const audio_ops fake_ops = {
    fa_play_music, fa_stop_music, fa_play_digit, fa_play_tone, fa_play_dtmf,
    fa_enable_dtmf, fa_mute, fa_setfm, fa_set_port,
};

/* ---- the fixture ---- */

void AdminTest::SetUp()
{
    admin_seen.clear();
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    dir.sub("etc/");
    syscfg_reload();
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    vopinfo_forget();
    menu_forget();
    lock_forget();
    admin_forget();
    // The table goes in before the timers are made, since two of them take their callbacks from
    // vopui_get_calls() at that moment.
    vopui_set_calls(&calls);
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    init_vopui_struct(&r);
    ASSERT_EQ(0, ui_client_open(&r.ui));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    r.channel = 1;
    r.unix_fd = r.udp_fd = r.fifo_fd = r.fifo_wfd = r.glcd_fd = -1;
    r.arrow_timer = create_timer(100, &r, rec_arrow);
    r.rsip_timer = create_timer(10000, &r, vopui_get_calls()->rsip_timeout);
    r.icon_timer = create_timer(1000, &r, vopui_get_calls()->icon_flashing);
    memset(&fake_audio, 0, sizeof fake_audio);
    fake_audio.ops = &fake_ops;
    ui_client_load_state(&r.ui, "IDLE", rec_idle, -1);
    // Moves the mark past the packets of the set-up, and the clear below drops what loading the
    // idle state recorded, so a test sees only its own effects.
    sent();
    admin_seen.clear();
}

void AdminTest::TearDown()
{
    // fake_audio is a member of the fixture and was not opened by the record, so it is taken out
    // before vopui_release() runs.
    if (r.owner.audio == &fake_audio) {
        r.owner.audio = nullptr;
        audio_opened = 0;
    }
    vopui_release(&r);
    menu_forget();
    lock_forget();
    admin_forget();
    vopui_set_calls(nullptr);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
}

void AdminTest::with_audio()
{
    r.owner.audio = &fake_audio;
    audio_opened = 1;
}

void AdminTest::key(char k)
{
    char payload[2] = { k, '\0' };
    process_ui_cmd(&r.ui, 'K', payload, 1);
}

void AdminTest::keys(const std::string &ks)
{
    for (char k : ks)
        key(k);
}

void AdminTest::input(const std::string &text)
{
    process_ui_cmd(&r.ui, 'I', text.c_str(), text.size());
}

void AdminTest::choice(const std::string &line)
{
    process_ui_cmd(&r.ui, 'C', line.c_str(), line.size());
}

void AdminTest::advance(int ms)
{
    app_run_for(ms);
}

std::vector<std::string> AdminTest::sent()
{
    // Takes in packets until a poll brings nothing more, so the list below is up to date.
    while (fake_display_poll(&disp, 0) > 0) {
    }
    std::vector<std::string> out = fake_display_texts(&disp, 0, mark);
    mark += out.size();
    return out;
}

std::vector<std::string> AdminTest::sent_of(char type)
{
    std::vector<std::string> out;
    for (const auto &p : sent())
        if (!p.empty() && p[0] == type)
            out.push_back(p.substr(5));
    // Skips the type byte and the four length digits: "T0005hello" gives "hello". Packets of other
    // types are used up too and can't be asked for later.
    return out;
}

std::string AdminTest::last_screen()
{
    std::string last;
    for (const auto &p : sent())
        if (!p.empty() && (p[0] == 'T' || p[0] == 'w'))
            last = p.substr(5);
    return last;
}

std::string AdminTest::state() const
{
    return r.ui.state_name ? r.ui.state_name : "";
}

void AdminTest::set(const char *key, const char *value)
{
    ASSERT_EQ(0, setsyscfg(key, value));
}

void AdminTest::store(const std::string &text)
{
    file("etc/syscfg.conf", text);
    ASSERT_EQ(0, syscfg_reload());
}

std::string AdminTest::saved() const
{
    std::ifstream f(dir.path + "/etc/syscfg.conf");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void AdminTest::file(const std::string &rel, const std::string &text)
{
    // The stream closes when the function returns, so the text is written out by the time store()
    // reloads it.
    std::ofstream f(dir.sub(rel.c_str()));
    f << text;
}

void AdminTest::iface(const char *name, unsigned flags, const char *addr, const char *mask)
{
    ASSERT_EQ(0, netif_host_make(name, flags, addr, mask));
}

void AdminTest::no_iface(const char *name)
{
    // The + 1 drops the first character of the directory so that the path can go below the device
    // root. The result of unlink is ignored, so an interface that has no file is fine.
    unlink(dir.sub((std::string(NETIF_HOST_DIR + 1) + "/" + name).c_str()).c_str());
}

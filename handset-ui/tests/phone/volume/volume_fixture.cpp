#include "volume_fixture.h"

#include <cstring>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "phone/volume/volume.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"

std::vector<std::string> vol_seen;

static void note(const std::string &s) { vol_seen.push_back(s); }

static int fa_play_music(audio *, const char *name) { note(std::string("music ") + name); return 0; }
static int fa_stop_music(audio *) { note("stop_music"); return 0; }
// Leaves no line, as does fa_setfm, so a test cannot see these two calls.
static int fa_play_digit(audio *, const char *) { return 0; }
static int fa_play_tone(audio *, int t) { note("tone " + std::to_string(t)); return 0; }
// The key arrives as a character code: 53 is recorded as "dtmf 5".
static int fa_play_dtmf(audio *, int key) { note(std::string("dtmf ") + (char)key); return 0; }
static int fa_enable_dtmf(audio *, int on) { note("enable_dtmf " + std::to_string(on)); return 0; }
static int fa_mute(audio *, int v) { note("mute " + std::to_string(v)); return 0; }
static int fa_setfm(audio *, int) { return 0; }
static int fa_set_port(audio *, int sel, int v)
{
    note("port " + std::to_string(sel) + " " + std::to_string(v));
    return 0;
}
// Filled by position: several entries share one signature, so swapping them would still compile.
static const audio_ops fake_ops = {
    fa_play_music, fa_stop_music, fa_play_digit, fa_play_tone, fa_play_dtmf,
    fa_enable_dtmf, fa_mute, fa_setfm, fa_set_port,
};

static int arrow_expired(void *) { note("arrow_timeout"); return 0; }

static int *keys_counter;
static int count_key(void *, int, int)
{
    ++*keys_counter;
    return 0;
}

void VolumeTest::SetUp()
{
    // The list outlives each test while seen_from starts at 0, so both must begin together.
    vol_seen.clear();
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    dir.sub("etc/");
    syscfg_reload();
    /* What start-up left in the store: the saved levels and their working copies. */
    for (const char *k : { "SAVEEP_VOL", "SAVERG_VOL", "SAVEKT_VOL" })
        ASSERT_EQ(0, setsyscfg(k, "3"));
    ASSERT_EQ(0, syscfg_save());
    ptime_fake_install();
    app_init(0, nullptr, 0, "vopui");
    vopinfo_forget();
    vopui_set_calls(nullptr);
    keys_counter = &keys_done;
    ui_client_set_start_bl(count_key, nullptr);
    // Listening comes before the client opens; the connection awaited below becomes number 0.
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));
    init_vopui_struct(&r);
    ASSERT_EQ(0, ui_client_open(&r.ui));
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 1));
    r.channel = 1;
    r.owner.lcd_type = 3;
    r.vol_timer = create_timer(1000, &r, set_vol_timeout);
    r.arrow_timer = create_timer(100, &r, arrow_expired);
    memset(&fake_audio, 0, sizeof fake_audio);
    fake_audio.ops = &fake_ops;
    // Zero would be a valid descriptor, so the memset alone is not enough.
    fake_audio.play_fd = fake_audio.ctl_fd = -1;
    r.owner.audio = &fake_audio;
    audio_opened = 1;
    acp_out = 0;
    enable_speaker = 0;
    fake_display_poll(&disp, 0);
    fresh(0);
    audio_calls();
}

void VolumeTest::TearDown()
{
    r.owner.audio = nullptr;
    audio_opened = 0;
    vopui_release(&r);
    ui_client_set_start_bl(nullptr, nullptr);
    vopui_set_calls(nullptr);
    app_init(0, nullptr, 0, "vopui");
    ptime_fake_uninstall();
    unsetenv("DEVICE_ROOT");
}

void VolumeTest::key(char k)
{
    // Counted before sending, so the wait ends only on a later packet. A failed assertion here
    // leaves key() but not the calling test.
    int before = keys_done;
    ASSERT_EQ(0, fake_display_send(&disp, 0, 'K', std::string(1, k)));
    ASSERT_EQ(0, app_run_until([&] { return keys_done > before; }, 30000))
        << "the key '" << k << "' never reached the engine";
}

std::vector<std::string> VolumeTest::fresh(size_t conn)
{
    fake_display_poll(&disp, 0);
    // A connection first asked for gets position 0 and returns everything since it opened.
    if (conn_from.size() <= conn)
        conn_from.resize(conn + 1, 0);
    std::vector<std::string> out = fake_display_texts(&disp, conn, conn_from[conn]);
    conn_from[conn] += out.size();
    return out;
}

std::vector<std::string> VolumeTest::audio_calls()
{
    std::vector<std::string> out(vol_seen.begin() + (long)seen_from, vol_seen.end());
    seen_from = vol_seen.size();
    return out;
}

std::string VolumeTest::store(const char *key)
{
    const char *v = getsyscfg(key);
    return v ? v : "<unset>";
}

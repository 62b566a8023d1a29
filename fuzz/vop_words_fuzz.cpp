/*
 * vop_words_fuzz - the phone daemons' word lines as vopui's readers cut and run them.
 * Input: the bytes of one datagram (or FIFO read).  The main record lives in a private device
 * root on the fake clock, with an audio record whose operations do nothing, on a colour or a
 * text panel chosen by the run, and a state that takes every event and looks at its data.
 * Invariants: nothing reads or writes past a buffer (the sanitizers watch); the record's texts
 * stay NUL-ended.
 */
#include "audio/audio.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"
#include "cipher_fuzz_quiet.h"   /* every line is logged on standard error */

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

char         root[] = "/tmp/vop-words-fuzz-XXXXXX";
vopui_struct rec;
audio        sound;
bool         ready;
unsigned     runs;

int nop(audio *) { return 0; }
int nop_i(audio *, int) { return 0; }
int nop_s(audio *, const char *) { return 0; }
int nop_ii(audio *, int, int) { return 0; }
const audio_ops nop_ops = { nop_s, nop, nop_s, nop_i, nop_i, nop_i, nop_i, nop_i, nop_ii };

volatile size_t looked;

int look(ui_client *, const char *, const char *data)
{
    looked = data ? strlen(data) : 0;    /* the data handed on is a whole text */
    return 0;
}
const ui_state_row every[] = {
    { "OnIncomingCall", look }, { "OnIdle", look },      { "OnAppDial", look },
    { "OnDialOut", look },      { "OnConnected", look }, { "OnUpdateCallInfo", look },
    { "OnScri", look },         { "OnCDR", look },       { nullptr, nullptr },
};

void setup(void)
{
    if (!mkdtemp(root))
        abort();
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    setenv("DEVICE_ROOT", root, 1);
    ptime_fake_install();
    app_init(0, nullptr, 0, "vop_words_fuzz");
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    setsyscfg("ENDPOINT_TYPE", "SIP");
    init_vopui_struct(&rec);
    rec.app_dial_timer = create_timer(1000, &rec, app_dial_timeout);
    rec.hold_led_off_timer = create_timer(500, &rec, nullptr);
    rec.hold_led_on_timer = create_timer(500, &rec, nullptr);
    sound.ops = &nop_ops;
    ready = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!ready)
        setup();
    if (size == 0)
        return 0;
    if (++runs % 1000 == 0)               /* GK_REG saves would pile up temporary files */
        syscfg_reload();
    rec.owner.lcd_type = (data[0] & 1) ? 3 : (data[0] & 2) ? 1 : 0;
    rec.rg_level = data[0] >> 5;
    rec.dnd = (data[0] >> 2) & 1;
    if (data[0] & 8) {
        rec.owner.audio = &sound;
        audio_opened = 1;
    } else {
        rec.owner.audio = nullptr;
        audio_opened = 0;
    }
    rec.ui.state_table = every;
    rec.ui.state_name = "FUZZ";
    vopinfo_run_lines(&rec, reinterpret_cast<const char *>(data + 1), size - 1);
    if (!memchr(rec.scri_text, 0, sizeof rec.scri_text) ||
        !memchr(rec.cid_number, 0, sizeof rec.cid_number) ||
        !memchr(rec.prefix, 0, sizeof rec.prefix))
        abort();
    return 0;
}

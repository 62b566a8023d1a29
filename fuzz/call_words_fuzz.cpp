/*
 * call_words_fuzz - the daemon's words and the handset's keys as they reach the call screens:
 * ringing, answering, the call screen with its duration, mute, DTMF, park and the release.
 * Input: a knob byte (panel kind, audio record or none, key-tone level, hands-free), then
 * lines; a line "K<key><data>" is that key's event with the rest as its data (see keys[]), any
 * other line is a daemon word run as the readers run it.  Each run starts in the ringing state
 * of a call from "ci(12,Bob)".  The record has no display connection (every screen write
 * fails, as with panod gone), and the state timer runs on the fake clock, so the redraws of
 * states loaded with timeout 0 happen after each line.
 * Invariants: nothing reads or writes past a buffer (the sanitizers watch); the record's texts
 * stay NUL-ended and the call time fits its field.
 */
#include "audio/audio.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "phone/calls/calls.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"
#include "cipher_fuzz_quiet.h"   /* every line and state change is logged on standard error */

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

char         root[] = "/tmp/call-words-fuzz-XXXXXX";
vopui_struct rec;
audio        sound;
bool         ready;
unsigned     runs;

int nop(audio *) { return 0; }
int nop_i(audio *, int) { return 0; }
int nop_s(audio *, const char *) { return 0; }
int nop_ii(audio *, int, int) { return 0; }
const audio_ops nop_ops = { nop_s, nop, nop_s, nop_i, nop_i, nop_i, nop_i, nop_i, nop_ii };

/* The key bytes of the call screens and the events the engine makes of them. */
const struct { char key; const char *event; } keys[] = {
    { 'S', "OnEnterKeyPress" }, { 'B', "OnESCKeyPress" },   { 'C', "OnCancelKeyPress" },
    { 'E', "OnMuteKeyPress" },  { 'G', "OnRgvolKeyPress" }, { 'g', "OnKtvolKeyPress" },
    { 'l', "OnLRKeyPress" },    { 'd', "OnUpDownKeyPress" }, { 'h', "OnHoldKeyPress" },
    { 'q', "OnQueuePress" },    { 't', "OnTransferKeyPress" }, { '#', "OnPoundKeyPress" },
    { '5', "OnKeyPress" },      { 'I', "OnInput" },          { 'T', "OnTimedOut" },
};

void key(const char *line)
{
    if (line[1] == 'R') {   /* the speaker key of the dialling screen */
        vopui_handle_skkey(&rec.ui, "OnSKeyPress", line + 2);
        return;
    }
    for (const auto &k : keys)
        if (k.key == line[1])
            ui_client_emit_event(&rec.ui, k.event, line + 2);
}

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
    app_init(0, nullptr, 0, "call_words_fuzz");
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    init_vopui_struct(&rec);
    rec.channel = 1;                      /* as start-up leaves it */
    rec.ui.state_timer = create_timer(0, &rec, ui_client_timeout);
    rec.app_dial_timer = create_timer(1000, &rec, app_dial_timeout);
    rec.hold_led_off_timer = create_timer(500, &rec, nullptr);
    rec.hold_led_on_timer = create_timer(500, &rec, nullptr);
    sound.ops = &nop_ops;
    ready = true;
}

bool ended(const char *text, size_t size)
{
    return memchr(text, 0, size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!ready)
        setup();
    if (size == 0)
        return 0;
    if (++runs % 1000 == 0)               /* the level saves would pile up temporary files */
        syscfg_reload();
    rec.owner.lcd_type = (data[0] & 1) ? 3 : (data[0] & 2) ? 1 : 0;
    rec.kt_level = (data[0] >> 2) & 3;
    rec.hands_free = (data[0] >> 4) & 1;
    rec.net_up = (data[0] >> 6) & 1;
    memset(&sound, 0, sizeof sound);
    sound.ops = &nop_ops;
    sound.play_fd = sound.ctl_fd = -1;
    rec.owner.audio = (data[0] & 0x80) ? &sound : nullptr;
    audio_opened = rec.owner.audio != nullptr;
    rec.scri_text[0] = '\0';

    vopui_handle_incoming_call(&rec.ui, "OnIncomingCall", "12,Bob)");
    std::string in(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t at = 0;
    while (at <= in.size()) {
        size_t end = in.find('\n', at);
        if (end == std::string::npos)
            end = in.size();
        std::string line = in.substr(at, end - at);
        if (line.size() >= 2 && line[0] == 'K')
            key(line.c_str());
        else
            vopinfo_run_lines(&rec, line.data(), line.size());
        app_run_for(0);
        at = end + 1;
    }
    if (!ended(rec.scri_text, sizeof rec.scri_text) ||
        !ended(rec.cid_number, sizeof rec.cid_number) ||
        !ended(rec.cid_name, sizeof rec.cid_name) ||
        !ended(rec.call_time, sizeof rec.call_time) || strlen(rec.call_time) > 14)
        abort();
    ui_client_load_state(&rec.ui, "FUZZ", nullptr, -1);
    return 0;
}

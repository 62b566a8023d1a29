/*
 * Turns the text lines of the vop daemon into reactions of the phone, and writes commands back to
 * it. Both read callbacks pass their bytes to vopinfo_run_lines, which cuts them into lines;
 * process_vop_info matches each line against a chain of words and works audio, LEDs, timers,
 * screens and UI events through one shared vopui_struct. vopinfo_callback also notes the sender
 * before any line runs, so that vopctrl_write can answer it. Flags left by one word steer later
 * ones, as when a vacant number changes the next busy screen. The remaining functions build dial
 * strings and split caller texts.
 */
#include "vop/vopinfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "audio/audio.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"
#include "uiengine/ui_client.h"
#include "vop/vopui.h"

/* ---- contents ----
 * the word table's reactions (ring, busy, stop ringing, ...), the line framing and readers,
 * replies and the dial string, the caller and call-state texts.
 */
static int  svrd_seen = 0;           /* a first "SVRD" was handled */

static audio *snd(vopui_struct *r);
static void   to_ringer(audio *a);
static void   to_handset(audio *a);
static void   set_gain(audio *a, int gain);
static void   tone(audio *a, int n);
static int    sip_endpoint(void);
static void   emit(vopui_struct *r, const char *event, const char *data);
static void   vop_ring(vopui_struct *r, const char *line);
static void   vop_busy(vopui_struct *r);
static void   vop_stop_ring(vopui_struct *r);
static void   vop_incoming(vopui_struct *r, const char *line);
static void   vop_dtmf(vopui_struct *r, const char *line);
static void   vop_app_dial(vopui_struct *r, const char *line);
static void   vop_rsip(vopui_struct *r);
static void   vop_svrd(vopui_struct *r);
static void   vop_idle(vopui_struct *r);
static void   vop_callstate(vopui_struct *r, const char *line);
static void   vop_display(vopui_struct *r, const char *line);
static void   vop_scri(vopui_struct *r, const char *line);
static void   vop_led(vopui_struct *r, const char *line);
static void   vop_mwi(vopui_struct *r, const char *line);
static void   run_rest(vopui_struct *r, char *line, size_t skip, size_t longer_than);
static void   screen(vopui_struct *r, const char *fmt, const char *arg);
static int    set_gk_reg(const char *value);
static int    named_sender(const sockaddr_storage *from, socklen_t len);

// Makes the next SVRD count as the first again, so vop_svrd handles it in full even while
// r->registered is set.
void vopinfo_forget(void)
{
    svrd_seen = 0;
}

// A missing state name counts as not at rest, so vop_rsip and vop_svrd then leave the screen
// alone.
int vopui_at_rest(const vopui_struct *r)
{
    const char *state = r->ui.state_name;
    return state && (strcmp(state, "START UP") == 0 || strcmp(state, "IDLE") == 0);
}

/* ---- audio helpers: without a record nothing sounds and the reaction goes on ------------- */

static audio *snd(vopui_struct *r)
{
    // The result may still be NULL, which the helpers below accept. Reactions that read
    // r->owner.audio directly, such as vop_dtmf and vop_led, do not open the device and work with
    // what is already there.
    open_audio(&r->owner);
    return r->owner.audio;
}

static void to_ringer(audio *a)
{
    // While acp_out is not 0 the output port stays where it is; to_handset keeps the same rule,
    // and only gains still change.
    if (a && acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 5);
}

static void to_handset(audio *a)
{
    if (a && acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 0);
}

static void set_gain(audio *a, int gain)
{
    if (a)
        a->ops->set_port(a, PORT_GAIN, gain);
}

static void tone(audio *a, int n)
{
    if (a)
        a->ops->play_tone(a, n);
}

static int sip_endpoint(void)
{
    const char *t = getsyscfg("ENDPOINT_TYPE");
    return t && strcmp(t, "SIP") == 0;
}

static void emit(vopui_struct *r, const char *event, const char *data)
{
    ui_client_emit_event(&r->ui, event, data);
}

// fmt is used as a format with one string behind it, so it has to be a literal with a single %s.
// Text past 511 characters is cut. ui_client_display also keeps the text in last_content, so a
// later ui_client_redisplay brings this screen back.
static void screen(vopui_struct *r, const char *fmt, const char *arg)
{
    char text[512];
    snprintf(text, sizeof text, fmt, arg);
    ui_client_display(&r->ui, text);
}

/* 1 when the value changed: the caller saves the store once its screen is out (a save is a
 * synced write of the whole file). */
static int set_gk_reg(const char *value)
{
    // A store without GK_REG counts as changed. When setsyscfg fails the result is 0, and the
    // caller skips the save.
    const char *now = getsyscfg("GK_REG");
    if (now && strcmp(now, value) == 0)
        return 0;
    return setsyscfg("GK_REG", value) == 0;
}

/* ---- the word table ------------------------------------------------------------------------ */

void process_vop_info(vopui_struct *r, char *raw)
{
    // The first test that matches wins, so the order of the chain is part of its meaning: some
    // words are matched whole, others by prefix, some without regard to case. A line that matches
    // nothing is ignored. raw must be writable, because chop cuts it in place.
    const vopui_calls *c = vopui_get_calls();
    char *line = chop(raw);
    int lcd = r->owner.lcd_type;
    EVLOG(4, "%s", line);

    if (strcasecmp(line, "DISON") == 0) {
        ui_client_lock_oled(&r->ui, "DISON");
    } else if (strncmp(line, "rg", 2) == 0) {
        vop_ring(r, line);
    } else if (strncasecmp(line, "music", 5) == 0) {
        audio *a = snd(r);
        to_ringer(a);
        set_gain(a, rg_vol);
        if (a)
            a->ops->play_music(a, "music");
    } else if (strcmp(line, "bz") == 0) {
        vop_busy(r);
    } else if (strcmp(line, "dl") == 0) {
        snd(r);
    } else if (strcmp(line, "wt") == 0) {
        audio *a = snd(r);
        set_gain(a, ep_vol);
        tone(a, 2);
    } else if (strncasecmp(line, "ss", 2) == 0) {
        vop_stop_ring(r);
    } else if (strncmp(line, "ci", 2) == 0) {
        vop_incoming(r, line);
    } else if (strncasecmp(line, "DTMF", 4) == 0) {
        vop_dtmf(r, line);
    } else if (line[0] == 'D') {
        // Any other line with a capital D is taken as something to dial, as in "D5551234". DISON
        // and DTMF therefore have to be tested above, and the case-blind tests for dial and
        // display further down see only lines that start with a small d.
        vop_app_dial(r, line);
    } else if (strcmp(line, "RSIP") == 0) {
        vop_rsip(r);
    } else if (strncmp(line, "SVRD", 4) == 0) {
        vop_svrd(r);
    } else if (strcmp(line, "LINK") == 0) {
        /* the daemon is there; nothing further */
    } else if (strcmp(line, "UNLINK") == 0) {
        r->registered = 0;
    } else if (strcmp(line, "READ") == 0) {
        // While r->mwi is set the LED is left as it is; a bare MWI line is what clears that flag.
        if (lcd == 3 && r->mwi == 0)
            c->network_led_blink(r, 0);
    } else if (strcasecmp(line, "idle") == 0) {
        vop_idle(r);
    } else if (strncasecmp(line, "dial", 4) == 0) {
        snd(r);
        // After a "D" line the UI has already had OnAppDial, so OnDialOut is held back while
        // app_dialing is 1.
        if (r->app_dialing != 1)
            emit(r, "OnDialOut", nullptr);
    } else if (strncasecmp(line, "CONNECTED", 9) == 0) {
        c->start_bl(bl, 3000, 0);
        emit(r, "OnConnected", nullptr);
    } else if (strncasecmp(line, "callstate", 9) == 0) {
        vop_callstate(r, line);
    } else if (strncasecmp(line, "display", 7) == 0) {
        vop_display(r, line);
    } else if (strncasecmp(line, "[HOLDING]", 9) == 0) {
        // With a length of 0 and no initial text, send_prompt sends just two packets here: the 'i'
        // prompt and the 'S' that names DTMF.
        ui_client_input2(&r->ui,
                         "<i0\ndisp\n<M \n<MCall Holding\n\nnotify\n<MPress HLD to retrive call\n"
                         "<MPress END to end call\n",
                         "DTMF", 0, nullptr);
    } else if (strncasecmp(line, "[CALL_END]", 10) == 0) {
        fprintf(stderr, "call end\n");
        hand_up(r);
    } else if (strncasecmp(line, "SCRI", 4) == 0) {
        vop_scri(r, line);
    } else if (strncasecmp(line, "CDR", 3) == 0) {
        // The event carries the text kept by the last SCRI line, not what follows CDR on this one.
        emit(r, "OnCDR", r->scri_text);
    } else if (strncasecmp(line, "NETDOWN", 7) == 0) {
        r->net_up = 0;
        emit(r, "OnIdle", nullptr);
        // "NETDOWN SVRD" has 12 characters, more than 8, so " SVRD" runs next as a line of its own
        // and loses its blank in chop. It runs last, so the second word acts on the state this one
        // has set.
        run_rest(r, line, 7, 8);
    } else if (strncasecmp(line, "NETUP", 5) == 0) {
        r->net_up = 1;
        // A network that is up implies a plugged cable; NETDOWN does not imply the reverse and
        // leaves this flag alone.
        r->plugged = 1;
        run_rest(r, line, 5, 6);
    } else if (lcd == 3 && strncasecmp(line, "LED:", 4) == 0) {
        vop_led(r, line);
    } else if (strncasecmp(line, "PLUG", 4) == 0) {
        r->plugged = 1;
        run_rest(r, line, 4, 5);
    } else if (strncasecmp(line, "UNPLUG", 6) == 0) {
        r->plugged = 0;
        emit(r, "OnIdle", nullptr);
        run_rest(r, line, 6, 7);
    } else if (strncasecmp(line, "MWI", 3) == 0) {
        vop_mwi(r, line);
    }
}

/* A word that carries another behind it: the text after its first skip characters runs as a
 * line of its own when the line is longer than longer_than. */
static void run_rest(vopui_struct *r, char *line, size_t skip, size_t longer_than)
{
    // This calls back into the word table. It comes to an end because skip is at least 4, so each
    // round works on a shorter line.
    if (strlen(line) > longer_than)
        process_vop_info(r, line + skip);
}

static void vop_ring(vopui_struct *r, const char *line)
{
    const vopui_calls *c = vopui_get_calls();
    ui_client_lock_oled(&r->ui, "DISON");
    c->start_bl(bl, 30000, 0);
    // The call is refused with "hu" before the audio device is opened and before a->ringing is
    // set, so there is nothing to undo on return.
    if (sip_endpoint() && r->dnd == 1) {
        hand_up(r);
        return;
    }
    audio *a = snd(r);
    tone(a, 0);
    if (r->owner.lcd_type == 3)
        get_settings(&r->owner);
    if (a)
        a->ringing = 1;
    if (r->owner.lcd_type == 3)
        c->spk_led_blink(r);
    EVLOG(4, "ring level %d gain %d", r->rg_level, rg_vol);
    if (r->rg_level != 0) {
        // "rg0" is a silent ring: the ringing flag and the speaker LED are already set, but no
        // music starts and vol_target keeps its value.
        if (strcmp(line, "rg0") == 0)
            return;
        // Stays in force for a word not listed below, such as a bare "rg" or "rg7".
        const char *sound = "alarm";
        if (strcmp(line, "rg1") == 0 || strcmp(line, "rg3") == 0)
            sound = "alarm2";
        else if (strcmp(line, "rg2") == 0)
            sound = "alarm1";
        else if (strcmp(line, "rg4") == 0)
            sound = "alarm3";
        // Port and gain are set before the music starts, so its first notes already come out at
        // the right place and level.
        to_ringer(a);
        set_gain(a, rg_vol);
        if (a)
            a->ops->play_music(a, sound);
    } else {
        fprintf(stderr, "rg mute earpiece\n");
        c->start_bl(bl, 600, 1000);
    }
    // 2 belongs to ringing; vop_stop_ring and vop_callstate put it back to 1.
    r->vol_target = 2;
}

static void vop_busy(vopui_struct *r)
{
    audio *a = snd(r);
    fprintf(stderr, "busy tone\n");
    set_gain(a, ep_vol);
    // Set by an earlier "display VACANT NUMBER" line and used up here, so the next busy tone shows
    // the plain Busy screen again.
    if (r->vacant) {
        tone(a, 7);
        r->vacant = 0;
        screen(r, "disp\n<S \n<M%s\n<LNot Available\n\nnotify\n<MPress END to return\n",
               r->cid_number);
    } else {
        tone(a, 3);
        screen(r, "disp\n<S \n<M%s\n<LBusy\n\nnotify\n<MPress END to return\n", r->cid_number);
    }
}

static void vop_stop_ring(vopui_struct *r)
{
    const vopui_calls *c = vopui_get_calls();
    fprintf(stderr, "rg stop blink\n");
    c->start_bl(bl, 30000, 0);
    ui_client_lock_oled(&r->ui, "DISON");
    audio *a = snd(r);
    tone(a, 0);
    r->vol_target = 1;
    to_handset(a);
    set_gain(a, ep_vol);
    if (a) {
        a->ops->stop_music(a);
        a->ringing = 0;
    }
    if (r->owner.lcd_type == 3)
        c->speaker_led(r, r->hands_free != 0);
    if (r->vol_changed && a)
        c->save_volume_and_gray(r);
    r->vol_changed = 0;
    vopui_set_output(&r->owner, "handset");
}

static void vop_incoming(vopui_struct *r, const char *line)
{
    // The same test as in vop_ring, since each word refuses on its own; the UI gets no
    // OnIncomingCall.
    if (sip_endpoint() && r->dnd == 1) {
        hand_up(r);
        return;
    }
    vopui_get_calls()->start_bl(bl, 30000, 0);
    // Two letters and one separator are skipped: "ci 1234" hands on "1234", a bare "ci" an empty
    // text.
    emit(r, "OnIncomingCall", strlen(line) >= 3 ? line + 3 : "");
}

static void vop_dtmf(vopui_struct *r, const char *line)
{
    EVLOG(3, "CHECK POINT");
    // "DTMF 5" has six characters and gives '5'. A shorter line gives 0, which clears inband_dtmf
    // but sounds nothing.
    int key = strlen(line) > 5 ? (unsigned char)line[5] : 0;
    audio *a = r->owner.audio;
    if (a) {
        a->inband_dtmf = 0;
        if (r->kt_level != 0 && key) {
            to_ringer(a);
            set_gain(a, kt_vol);
            a->ops->play_dtmf(a, key);
        }
    }
    printf("key_buf = [%s], key = %c \n", line, key ? key : ' ');
}

static void vop_app_dial(vopui_struct *r, const char *line)
{
    tone(snd(r), 0);
    // Raised before the event goes out, so a "dial" line that follows does not add OnDialOut;
    // app_dial_timeout lowers it.
    r->app_dialing = 1;
    if (r->app_dial_timer)
        start_timer(r->app_dial_timer, 1);
    emit(r, "OnAppDial", line + 1);
}

static void vop_rsip(vopui_struct *r)
{
    const vopui_calls *c = vopui_get_calls();
    snd(r);
    int changed = set_gk_reg("UNREGISTERED");
    // This also opens vop_svrd's early return, so the next SVRD is handled in full.
    r->registered = 0;
    if (r->owner.lcd_type == 3)
        c->network_led(r, 1);
    r->scri_text[0] = '\0';
    if ((r->owner.lcd_type == 0 || r->owner.lcd_type == 1) && r->icon_timer)
        start_timer(r->icon_timer, 1);
    if (vopui_at_rest(r))
        c->show_rsip_info(r);
    if (r->rsip_timer)       /* its expiry away from rest changes nothing */
        start_timer(r->rsip_timer, 1);
    if (changed)
        syscfg_save();
}

static void vop_svrd(vopui_struct *r)
{
    // A repeated SVRD ends here, which keeps it from loading the idle state and drawing its screen
    // again. RSIP and UNLINK clear r->registered and so let the next one through.
    if (svrd_seen != 0 && r->registered != 0)
        return;
    const vopui_calls *c = vopui_get_calls();
    snd(r);
    int changed = set_gk_reg("REGISTERED");
    r->registered = 1;
    if (r->owner.lcd_type == 3 && r->mwi) {
        c->network_led_blink(r, 0);
        c->network_led_blink(r, 1);
    }
    if (r->owner.lcd_type == 0 || r->owner.lcd_type == 1) {
        if (r->icon_timer)
            stop_timer(r->icon_timer);
        c->ser_icons_on(r);
    }
    if (r->rsip_timer)
        stop_timer(r->rsip_timer);
    if (vopui_at_rest(r)) {  /* in a call the idle screen comes after it, registered */
        ui_client_load_state(&r->ui, "IDLE", c->idle_state, 0);
        c->show_svrd_info(r);
    }
    svrd_seen = 1;
    if (changed)
        syscfg_save();
}

static void vop_idle(vopui_struct *r)
{
    const vopui_calls *c = vopui_get_calls();
    EVLOG(3, "CHECK POINT");
    audio *a = snd(r);
    tone(a, 0);
    c->start_bl(bl, 3000, 0);
    if (a)
        a->ringing = 0;
    if (r->owner.lcd_type == 3)
        c->speaker_led(r, r->hands_free != 0);
    r->vacant = 0;            /* a vacant number belongs to the call that just ended */
    emit(r, "OnIdle", nullptr);
}

static void vop_callstate(vopui_struct *r, const char *line)
{
    const vopui_calls *c = vopui_get_calls();
    audio *a = snd(r);
    // From here on the sound is moved from ringer to handset much as in vop_stop_ring, so a call
    // state that arrives without an "ss" line before it still ends the ringing.
    r->vol_target = 1;
    to_handset(a);
    set_gain(a, ep_vol);
    if (a)
        a->ops->stop_music(a);
    tone(a, 0);
    if (a)
        a->ringing = 0;
    if (r->owner.lcd_type == 3)
        c->speaker_led(r, r->hands_free != 0);
    vopui_set_output(&r->owner, "handset");
    emit(r, "OnUpdateCallInfo", strlen(line) >= 10 ? line + 10 : "");
}

static void vop_display(vopui_struct *r, const char *line)
{
    const char *text = strlen(line) >= 8 ? line + 8 : "";
    if (strcmp(text, "TRANSFER FAILED") == 0) {
        audio *a = r->owner.audio;
        to_handset(a);
        set_gain(a, ep_vol);
        if (a)
            a->ops->stop_music(a);
    } else if (strcmp(text, "VACANT NUMBER") == 0) {
        fprintf(stderr, "vacant number\n");
        // Only remembered here; the screen comes with the next "bz", and an "idle" in between
        // drops the flag.
        r->vacant = 1;
    } else if (strcmp(text, "CALL END") == 0) {
        screen(r, "disp\n<S \n<M%s\n<LCall ended\n\nnotify\n<MPress END to return\n",
               r->cid_number);
    }
}

static void vop_scri(vopui_struct *r, const char *line)
{
    // OnScri goes out with the text of the SCRI line before this one. The copy keeps it whole
    // should a handler change r->scri_text.
    std::string previous = r->scri_text;
    emit(r, "OnScri", previous.c_str());
    const char *text = line + 4;
    while (*text == ' ' || *text == '\t')
        text++;
    // chop has already removed trailing blanks, so "SCRI" followed by spaces also ends up here and
    // clears the text.
    if (line[4] == '\0') {
        r->scri_text[0] = '\0';
        return;
    }
    std::string s = text;
    if (r->owner.lcd_type == 0 || r->owner.lcd_type == 1) {
        // Centres the text in 20 columns, rounding up: "HELLO" has 5 characters and gets (20 - 5 +
        // 1) / 2 = 8 blanks in front. 20 characters or more stay as they are.
        if (s.size() < 20)
            s.insert(0, (20 - s.size() + 1) / 2, ' ');
    } else {
        for (char &ch : s)
            if (ch >= 'a' && ch <= 'z')
                ch = (char)(ch - 'a' + 'A');
    }
    snprintf(r->scri_text, sizeof r->scri_text, "%s", s.c_str());
    audio *a = r->owner.audio;
    if (!a)
        return;
    set_gain(a, ep_vol);
    tone(a, (int)0x80000002u);
    ptime_sleep_ms(300);
    tone(a, 0);
    ptime_sleep_ms(400);
    set_gain(a, ep_vol);
    tone(a, (int)0x80000002u);
    ptime_sleep_ms(300);
    tone(a, 0);
}

static void vop_led(vopui_struct *r, const char *line)
{
    const vopui_calls *c = vopui_get_calls();
    char text[64];
    snprintf(text, sizeof text, "%s", line + 4);
    if (strcmp(text, "ON") == 0) {
        c->hold_led(r, 1);
    } else if (strcmp(text, "OFF") == 0) {
        audio *a = r->owner.audio;
        // While the microphone is muted, OFF makes the LED blink instead of going dark, after the
        // current mute value is applied again.
        if (!a || a->muted == 0) {
            c->hold_led(r, 0);
        } else {
            a->ops->mute(a, a->muted);
            c->hold_led_blink(r);
        }
    } else if (strncasecmp(text, "BLINK", 5) == 0) {
        int lit = 500, dark = 500, l, d;
        // Both numbers must be there, or both stay at 500. "BLINK 200 800" gives the off timer
        // 200, the time lit, and the on timer 800, the time dark.
        if (sscanf(text + 5, "%d %d", &l, &d) == 2) {
            lit = l;
            dark = d;
        }
        if (r->hold_led_off_timer)
            set_timer_interval(r->hold_led_off_timer, lit);
        if (r->hold_led_on_timer)
            set_timer_interval(r->hold_led_on_timer, dark);
        c->hold_led_blink(r);
    }
}

static void vop_mwi(vopui_struct *r, const char *line)
{
    if (r->owner.lcd_type != 3)
        return;
    const vopui_calls *c = vopui_get_calls();
    // Anything at all behind the word switches the icon and the blinking on; only the bare word
    // switches them off.
    if (strlen(line) > 3) {
        ui_client_show_icon_on(&r->ui, "6");
        r->mwi = 1;
        c->network_led_blink(r, 1);
    } else {
        ui_client_show_icon_off(&r->ui, "6");
        r->mwi = 0;
        c->network_led_blink(r, 0);
    }
}

/* ---- lines and readers --------------------------------------------------------------------- */

char *chop(char *text)
{
    // Blank and the range from '\t' to '\r' cover every ASCII white space, so a line ended by
    // "\r\n" loses its '\r' here too. The result points into text, which must stay alive while it
    // is used.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || (text[n - 1] >= '\t' && text[n - 1] <= '\r')))
        text[--n] = '\0';
    return text;
}

void vopinfo_run_lines(vopui_struct *r, const char *buf, size_t len)
{
    // A copy with room for the NUL, since chop writes into the line while buf is const. A line of
    // exactly VOPINFO_LINE characters still fits.
    char line[VOPINFO_LINE + 1];
    size_t n = 0;
    bool dropping = false;       /* a line grew too long: its bytes go until its '\n' */
    for (size_t i = 0; i < len; i++) {
        char ch = buf[i];
        if (ch == '\n') {
            if (!dropping) {
                line[n] = '\0';
                process_vop_info(r, line);
            }
            n = 0;
            dropping = false;
        } else if (dropping) {
            continue;
        } else if (n == VOPINFO_LINE) {
            // The whole line is dropped rather than cut, so no word runs with half its argument;
            // reading picks up again behind the next '\n'.
            EVLOG(2, "FAILED");
            dropping = true;
            n = 0;
        } else {
            line[n++] = ch;
        }
    }
    // The last line needs no '\n'. Nothing is carried over to the next call, so it runs as it
    // stands.
    if (n > 0 && !dropping) {
        line[n] = '\0';
        process_vop_info(r, line);
    }
}

/* A sender something can be sent back to: any internet address, a Unix socket with a path
 * (or an abstract name). */
static int named_sender(const sockaddr_storage *from, socklen_t len)
{
    if (len < sizeof(sa_family_t))
        return 0;
    if (from->ss_family != AF_UNIX)
        return 1;
    // An unbound Unix sender gives no more than the family, which leaves nothing to send to; the
    // address noted before then stays in use.
    return len > offsetof(sockaddr_un, sun_path);
}

int vopinfo_callback(void *record, int mask, int fd)
{
    vopui_struct *r = static_cast<vopui_struct *>(record);
    if (!(mask & 1))
        return 0;
    char buf[VOPINFO_READ];
    memset(buf, 0, sizeof buf);
    sockaddr_storage from;
    socklen_t flen;
    ssize_t n = -1;
    for (int tries = 0; tries <= VOPINFO_RETRIES; tries++) {
        // recvfrom overwrites the length with that of the sender, so it is set afresh for each
        // try.
        flen = sizeof from;
        n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &flen);
        if (n >= 0 || errno != EAGAIN)
            break;
    }
    if (n < 0)
        return 0;
    // Noted before the lines run, so a reaction that answers at once, such as hand_up, reaches the
    // sender of these very lines. An empty datagram runs no line but still sets the reply address.
    if (named_sender(&from, flen)) {
        size_t keep = flen < VOPUI_ADDR ? flen : VOPUI_ADDR;
        memset(&r->from_addr, 0, sizeof r->from_addr);
        memcpy(r->from_addr.bytes, &from, keep);
        r->from_len = (socklen_t)keep;
        r->from_sock = fd;
    }
    if (n == 0)
        return 0;
    vopinfo_run_lines(r, buf, (size_t)n);
    return 0;
}

int vopui_info_callback(void *record, int mask, int fd)
{
    vopui_struct *r = static_cast<vopui_struct *>(record);
    if (!(mask & 1))
        return 0;
    // The zeroed extra byte ends the text for the log line below. Unlike vopinfo_callback this one
    // notes no sender, so replies still go to the last datagram's.
    char buf[VOPINFO_READ + 1];
    memset(buf, 0, sizeof buf);
    ssize_t n = read(fd, buf, VOPINFO_READ);
    if (n <= 0) {
        if (n < 0 && errno == EAGAIN)
            return 0;
        EVLOG(1, "SYS ERROR: %m");
        return 0;
    }
    EVLOG(4, "buf=%s len=%d", buf, (int)n);
    vopinfo_run_lines(r, buf, (size_t)n);
    return 0;
}

/* ---- replies ------------------------------------------------------------------------------- */

int vopctrl_write(vopui_struct *r, const char *text, size_t length)
{
    printf("send to vop: %.*s\n", (int)length, text);
    fflush(stdout);
    // Until a named sender has been heard there is nowhere to send to, and the text has only been
    // printed.
    if (r->from_sock < 0 || r->from_len == 0)
        return -1;
    // The text is taken by length, so it may hold NUL bytes. The added '\n' counts in the result:
    // "hu" gives 3.
    std::string out(text, length);
    out += '\n';
    for (int tries = 0; tries <= VOPINFO_RETRIES; tries++) {
        ssize_t n = sendto(r->from_sock, out.data(), out.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr *>(&r->from_addr), r->from_len);
        if (n >= 0)
            return (int)n;
        if (errno != EAGAIN)
            break;
    }
    return -1;
}

int hand_up(vopui_struct *r)
{
    vopctrl_write(r, "hu", 2);
    return 0;
}

int app_dial_timeout(void *record)
{
    static_cast<vopui_struct *>(record)->app_dialing = 0;
    return 0;
}

/* ---- the dial string ----------------------------------------------------------------------- */

void init_mgw_prefix(vopui_struct *r)
{
    // 2, the plain mode, also stays for a mode that is missing or not known below.
    r->endpoint_mode = 2;
    const char *mode = getsyscfg("ENDPOINT_MODE");
    if (!mode)
        return;
    if (strcmp(mode, "AS_DEFAULT_VOICE_GW") == 0) {
        r->endpoint_mode = 0;
    } else if (strcmp(mode, "AS_LAN_PHONE") == 0) {
        r->endpoint_mode = 1;
        const char *subnet = getsyscfg("LAN_PHONE_SUBNET");
        snprintf(r->prefix, sizeof r->prefix, "%s", subnet ? subnet : "");
    }
}

void prefix_conver(const char *number, char *out)
{
    // out must hold 128 bytes. "0044123" becomes "44123", "01012345" becomes "861012345", and
    // "5551234" stays the same.
    if (number[0] == '0' && number[1] == '0')
        snprintf(out, 128, "%s", number + 2);
    else if (number[0] == '0')
        snprintf(out, 128, "86%s", number + 1);
    else
        snprintf(out, 128, "%s", number);
}

// '*' counts as a dot because a keypad has no dot key: "10*0*0*5" passes with three. What stands
// between them is not checked.
int is_ipaddr(const char *text)
{
    int dots = 0;
    for (; *text; text++)
        if (*text == '.' || *text == '*')
            dots++;
    return dots == 3;
}

void conver_ipaddr(const char *text, char *out)
{
    // No NUL is written; out needs as many bytes as text has, and the caller's string brings its
    // own end.
    for (; *text; text++, out++)
        *out = *text == '*' ? '.' : *text;
}

int vopctrl_write_dial_digit(vopui_struct *r, const char *number, size_t length)
{
    int withhold = 0;
    if (sip_endpoint()) {
        // 3 withholds and 2 shows the number for one call only, and both are then cleared;
        // otherwise hide_all_cid decides. A "_" in front of the number is what asks for
        // withholding.
        if (r->next_cid == 3) {
            withhold = 1;
            r->next_cid = 0;
        } else if (r->next_cid == 2) {
            r->next_cid = 0;
        } else {
            withhold = r->hide_all_cid == 1;
        }
    }
    std::string num(number, strnlen(number, length));
    std::string s = withhold ? "_" : "";
    if (r->endpoint_mode == 0) {
        char conv[128] = {0};
        prefix_conver(num.c_str(), conv);
        const char *key = getsyscfg("ACCESS_KEY");
        std::string dial = key ? std::string(key) + conv : std::string(conv);
        // The limit covers access key and number together; a "_" in front comes on top of it.
        if (dial.size() > 255)
            dial.resize(255);
        s += dial;
        return vopctrl_write(r, s.data(), s.size());
    }
    if (r->endpoint_mode == 1) {
        // A typed address goes out with its stars turned into dots, any other number with the
        // subnet prefix in front.
        if (is_ipaddr(num.c_str())) {
            std::string addr(num.size(), '\0');
            conver_ipaddr(num.c_str(), addr.data());
            s += addr;
        } else {
            s += std::string(r->prefix) + num;
        }
        return vopctrl_write(r, s.data(), s.size());
    }
    /* plain: the caller's length and one more, the NUL behind a plain number */
    s += num;
    // "123" with length 3 goes out as those digits and a NUL; with withholding, "_123" fills the
    // same four bytes and no NUL follows.
    s.resize(length + 1, '\0');
    return vopctrl_write(r, s.data(), length + 1);
}

/* ---- caller and call-state texts ------------------------------------------------------------ */

int get_callinfo(const char *text, char *number, char *name)
{
    // "1234,Bob)" gives number "1234" and name "Bob". number and name must hold VOPUI_NUMBER and
    // VOPUI_NAME bytes; what is longer is cut.
    size_t ni = 0, mi = 0;
    int part = 0;
    number[0] = '\0';
    name[0] = '\0';
    for (; *text; text++) {
        if (*text == ',') {
            // Each comma starts the name over, so with several of them only the text behind the
            // last one remains.
            part = 1;
            mi = 0;
            name[0] = '\0';
            continue;
        }
        if (*text == ')')
            continue;
        if (part == 0) {
            if (ni < VOPUI_NUMBER - 1)
                number[ni++] = *text;
            number[ni] = '\0';
        } else {
            if (mi < VOPUI_NAME - 1)
                name[mi++] = *text;
            name[mi] = '\0';
        }
    }
    // Without a number the name becomes UNKNOWN even if one was given; GUEST stands for a number
    // without a name.
    if (number[0] == '\0')
        strcpy(name, "UNKNOWN");
    else if (name[0] == '\0')
        strcpy(name, "GUEST");
    return 0;
}

void parse_cid_and_time(vopui_struct *r, const char *text, char *out)
{
    // Without two commas out stays empty and call_secs keeps its old value. "1234,Bob,65" gives
    // "1234" and 65 seconds.
    out[0] = '\0';
    const char *first = strchr(text, ',');
    if (!first)
        return;
    const char *second = strchr(first + 1, ',');
    if (!second)
        return;
    size_t n = (size_t)(first - text);
    if (n > VOPUI_NUMBER - 1)
        n = VOPUI_NUMBER - 1;
    memcpy(out, text, n);
    out[n] = '\0';
    r->call_secs = (int)strtol(second + 1, nullptr, 0);
}

/*
 * PA mode: while SND is held the microphone speaks through the loudspeaker; END, or ten
 * seconds without talking, returns to the idle screen.  Calls are refused meanwhile.
 */
#include "phone/screens/screens.h"

#include <cstdio>

#include "audio/audio.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

// Runs PA mode as two states, one waiting and one talking, whose key handlers load each other as
// SND is pressed and released. Two audio ports are switched along the way: the key handlers set
// PORT_LOOPBACK, while the talk state's own entry and exit rows set PORT_ACP. Leaving the mode
// goes through the waiting state, which loads the idle table.
static int pam_nothing(ui_client *ctx, const char *event, const char *data)
{
    (void)ctx;
    (void)event;
    (void)data;
    return 0;
}

const ui_state_row pam_idle_state[] = {
    { ".enter", pam_nothing },
    { ".exit", pam_nothing },
    { "OnEnterKeyPress", vopui_talk_in_pa_mode },
    { "OnESCKeyPress", vopui_exit_pa_mode },
    { "OnTimedOut", vopui_exit_pa_mode },
    { "OnIncomingCall", vopui_reject_call_in_pa_mode },
    { nullptr, nullptr },
};

// There is no OnTimedOut or OnESCKeyPress row, so talking has no time limit and ends with the
// release of SND.
const ui_state_row pam_talk_state[] = {
    { ".enter", vopui_enter_pam_talk_state },
    { ".exit", vopui_exit_pam_talk_state },
    { "OnEnterKeyUp", vopui_return_pam_idle },
    { "OnIncomingCall", vopui_reject_call_in_pa_mode },
    { nullptr, nullptr },
};

static vopui_struct *record_of(ui_client *ctx)
{
    return reinterpret_cast<vopui_struct *>(ctx);
}

/* A port of the audio; without an audio record PA mode goes on silent. */
static void pa_port(vopui_struct *r, int selector, int value)
{
    // Tried before every port change, and the audio pointer is read only afterwards, so that audio
    // opened by this very call is used.
    open_audio(&r->owner);
    audio *a = r->owner.audio;
    if (a)
        a->ops->set_port(a, selector, value);
}

int vopui_processPAMode_in_idle_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    const char *enable = getsyscfg("PA_MODE_ENABLE");
    // A missing or empty setting counts as off, and the idle screen stays as it was.
    if (!enable || enable[0] != '1')
        return 0;
    ui_client_display(ctx, "disp\n<MPA MODE\n<MPress and hold SND to talk\n\nnotify\n"
                           "<MPress END to exit PA Mode\n");
    ui_client_load_state(ctx, "PA_Mode_idle", pam_idle_state, 10);
    return 0;
}

int vopui_talk_in_pa_mode(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    fprintf(stderr, "%s:%s:%d: Talking in PA Mode\n", __FILE_NAME__, __func__, __LINE__);
    // Only the loopback is set here; PORT_ACP follows from the .enter row of the state loaded
    // next.
    pa_port(record_of(ctx), PORT_LOOPBACK, 1);
    ui_client_load_state(ctx, "PA_Mode_talk", pam_talk_state, 0);
    return 0;
}

int vopui_enter_pam_talk_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    fprintf(stderr, "%s:%s:%d: Set ACP_OUT 10\n", __FILE_NAME__, __func__, __LINE__);
    pa_port(record_of(ctx), PORT_ACP, 10);
    return 0;
}

int vopui_exit_pam_talk_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    fprintf(stderr, "%s:%s:%d: Set ACP_OUT 0\n", __FILE_NAME__, __func__, __LINE__);
    // Done in the exit row rather than in a key handler, so it belongs to leaving the state,
    // whichever event causes that.
    pa_port(record_of(ctx), PORT_ACP, 0);
    return 0;
}

int vopui_return_pam_idle(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    fprintf(stderr, "%s:%s:%d: Stop talking in PA Mode\n", __FILE_NAME__, __func__, __LINE__);
    // The exit row resets PORT_ACP but not the loopback, so another handler that leaves the talk
    // state would have to clear this port too.
    pa_port(record_of(ctx), PORT_LOOPBACK, 0);
    // Loading with 10 again gives a fresh ten seconds after each talk.
    ui_client_load_state(ctx, "PA_Mode_idle", pam_idle_state, 10);
    return 0;
}

int vopui_exit_pa_mode(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    fprintf(stderr, "%s:%s:%d: Exit PA Mode\n", __FILE_NAME__, __func__, __LINE__);
    // Timeout 0 makes the idle table redraw its screen, which replaces the PA text.
    ui_client_load_state(ctx, "IDLE", idle_state, 0);
    return 0;
}

/* The call is refused and the state stays. */
int vopui_reject_call_in_pa_mode(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    fprintf(stderr, "%s:%s:%d: Reject call in PA Mode\n", __FILE_NAME__, __func__, __LINE__);
    hand_up(record_of(ctx));
    return 0;
}

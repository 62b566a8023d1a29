/*
 * The start-up state and the registration screens: waiting for the system, unable to
 * register, and the registered screen with its dialling hints.
 */
#include "phone/screens/screens.h"

#include <cstdio>
#include <string>

#include "audio/audio.h"
#include "phone/screens/borrowed.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

const ui_state_row startup_state[] = {
    { "OnEnterKeyPress", enable_nvisa },
    { "OnEnterKeyUp", disable_nvisa },
    { "OnMenuKeyPress", vopui_main_menu },
    { "OnTimedOut", startup_update_time },
    { nullptr, nullptr },
};

static vopui_struct *record_of(ui_client *ctx)
{
    return reinterpret_cast<vopui_struct *>(ctx);
}

/* A screen printed on standard output as it goes to the panel. */
static void show(vopui_struct *r, const std::string &text)
{
    printf("%s", text.c_str());
    fflush(stdout);
    ui_client_display(&r->ui, text.c_str());
}

/* SND held on the start-up screen: the store says so while it is (never saved to flash). */
int enable_nvisa(ui_client *ctx, const char *event, const char *data)
{
    (void)ctx;
    (void)event;
    (void)data;
    setsyscfg("NETWORK_VISA", "1");
    return 0;
}

int disable_nvisa(ui_client *ctx, const char *event, const char *data)
{
    (void)ctx;
    (void)event;
    (void)data;
    setsyscfg("NETWORK_VISA", "0");
    return 0;
}

/* The audio back end is tried every second until it opens. */
int startup_update_time(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    fprintf(stderr, "%s():%d: CHECKPOINT\n", __func__, __LINE__);
    ui_client_load_state(ctx, "START UP", startup_state, 1);
    open_audio(&record_of(ctx)->owner);
    return 0;
}

void show_rsip_info(vopui_struct *r)
{
    ui_load_wallpaper(&r->ui, "");
    show(r, "disp\n<MWaiting for\n<MSystem Availability...\n\nnotify\n<MSetup Menu: Press FCN 4\n");
}

int rsip_timeout(void *record)
{
    vopui_struct *r = static_cast<vopui_struct *>(record);
    if (!vopui_at_rest(r))
        return 0;
    show(r, "disp\n<LUnable\n<MTo Register\n\nnotify\n<MSetup Menu: Press FCN 4\n");
    ui_client_load_state(&r->ui, "START UP", startup_state, 0);
    return 0;
}

void show_svrd_info(vopui_struct *r)
{
    const char *pa = getsyscfg("PA_MODE_ENABLE");
    std::string word = pa && pa[0] == '1' ? "PA" : "ACP";
    printf("current pbx mode = %c\n\n", r->pbx_mode);
    const std::string blank = "<S" + std::string(36, ' ') + "\n";
    const std::string hints =
        r->pbx_mode == '2' ? "disp\n<S  To Place a Call,  \n<SDial 00+Country Code+Number\n"
                             "<S  To Call USA/Canada,  \n<SDial 00+1++XXX+XXX+XXX\n"
                           : "disp\n<S  To Call USA/Canada,  \n<SDial 9+1+XXX+XXX+XXXX\n"
                             "<STo Call Outside USA/Canada,\n<SDial 9+Country Code+Number\n";
    show(r, hints + blank + "<SOr Dial Extension Number\n<S         " + word +
                "         \n\nnotify\n<LSetup Menu: Press FCN 4\n");
}

/*
 * voxua - the SIP user agent daemon.
 * Stack defaults from the store, the command line, start-up, then the main loop until a stop
 * signal.  A start-up failure leaves the daemon idle (the supervisor sees it running and the
 * log says why) rather than letting it restart in a loop.
 */
#include "app/app.h"
#include "app/stack_defaults.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "runtime/cmdline.h"
#include "runtime/klog.h"
#include "runtime/switches.h"

#include <cstdio>

static app        voxua;
static cmd_config voxua_config;

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);   /* the stack's trace lines reach a log file at once */
    app_catch_signals();
    set_ksip_default_value();
    if (parse_cmd(argc, argv, &voxua_config) < 0)
        app_idle();
    line_state_handle_select(gi_omode);
    if (app_init(&voxua, &voxua_config) < 0) {
        bool stopping = app_stop_requested();
        if (!stopping)
            KLOG("App init error!");
        app_release(&voxua);
        if (stopping)
            return 0;
        app_idle();
    }
    if (app_run(&voxua) < 0) {
        KLOG("App run error!");
        app_release(&voxua);
        app_idle();
    }
    app_release(&voxua);
    return 0;
}

#include "phone/unbuilt.h"

int phone_unbuilt_handler(const char *name)
{
    EVLOG(2, "%s: not built", name);
    return -1;
}

int phone_unbuilt_state_enter(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // ui_client_load_state stores state_name before ".enter", so this names the refused state.
    EVLOG(2, "phone state: not built (%s)", ctx && ctx->state_name ? ctx->state_name : "?");
    return -1;
}

/* Refusing stand-ins for the names of borrowed.h; each owner's own definition replaces its one. */
#include "phone/calls/borrowed.h"
#include "phone/unbuilt.h"

PHONE_UNBUILT_STATE(idle_state)
PHONE_UNBUILT_STATE(awaiting_input_state)
PHONE_UNBUILT_STATE(another_call_in_progress_state)

PHONE_UNBUILT_HANDLER(esc_in_dialing_state)
PHONE_UNBUILT_HANDLER(set_volume_in_ringing_state)
PHONE_UNBUILT_HANDLER(set_volume_in_calling_state)
PHONE_UNBUILT_HANDLER(tavrel_set_volume)
PHONE_UNBUILT_HANDLER(save_volume)
PHONE_UNBUILT_HANDLER(vopui_hold_in_calling_state)

__attribute__((weak)) void hide_vol_icon(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("hide_vol_icon");
}

/* Stand-ins for the other concerns' names the hold screens use; the real ones win at link time. */
#include "phone/hold/borrowed.h"
#include "phone/unbuilt.h"

PHONE_UNBUILT_STATE(idle_state)
PHONE_UNBUILT_STATE(in_calling_state)

PHONE_UNBUILT_HANDLER(mutekey_pressed)
PHONE_UNBUILT_HANDLER(mutekey_pressed_in_another_calling_state)
PHONE_UNBUILT_HANDLER(vopui_send_dtmf)
PHONE_UNBUILT_HANDLER(idle_clear_call)

__attribute__((weak)) void mute_off(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("mute_off");
}

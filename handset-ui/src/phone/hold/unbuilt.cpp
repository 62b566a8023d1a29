/* Stand-ins for the other concerns' names the hold screens use; the real ones win at link time. */
#include "phone/hold/borrowed.h"
#include "phone/unbuilt.h"

/* A state table not built yet, as PHONE_UNBUILT_STATE means it; g++ takes a weak array
 * definition only when it is written extern. */
#define UNBUILT_TABLE(name)                                                             \
    __attribute__((weak)) extern const ui_state_row name[] = {                          \
        { ".enter", phone_unbuilt_state_enter }, { nullptr, nullptr } };

UNBUILT_TABLE(idle_state)
UNBUILT_TABLE(in_calling_state)

PHONE_UNBUILT_HANDLER(mutekey_pressed)
PHONE_UNBUILT_HANDLER(mutekey_pressed_in_another_calling_state)
PHONE_UNBUILT_HANDLER(vopui_send_dtmf)
PHONE_UNBUILT_HANDLER(idle_clear_call)

__attribute__((weak)) void mute_off(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("mute_off");
}

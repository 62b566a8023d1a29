/* Stand-ins for what the dialling screen names of concerns not here yet (see phone/unbuilt.h). */
#include "phone/dial/borrowed.h"
#include "phone/unbuilt.h"

// Gives the dialling code something to link against for handlers, states and helpers. The
// functions written out here are weak, so an ordinary definition elsewhere in the program replaces
// them at link time; until then a call only passes its name to phone_unbuilt_handler().
PHONE_UNBUILT_HANDLER(idle_clear_call)
PHONE_UNBUILT_HANDLER(vopui_update_call_info)
PHONE_UNBUILT_HANDLER(vopui_handle_incoming_call)
PHONE_UNBUILT_HANDLER(vopui_send_key)
PHONE_UNBUILT_HANDLER(mutekey_pressed_in_input_state)
PHONE_UNBUILT_HANDLER(vopui_queue)
PHONE_UNBUILT_HANDLER(vopui_handle_skkey)
PHONE_UNBUILT_HANDLER(handle_calllist_or_phonebook)
PHONE_UNBUILT_HANDLER(set_volume_in_dialing_state)
PHONE_UNBUILT_HANDLER(oninput_in_memory_speed_number_state)

PHONE_UNBUILT_STATE(in_calling_state)
PHONE_UNBUILT_STATE(dial_end_wait_state)

__attribute__((weak)) void mute_off(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("mute_off");
}

__attribute__((weak)) void vopui_clear_call(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("vopui_clear_call");
}

__attribute__((weak)) void hide_vol_icon(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("hide_vol_icon");
}

// Leaves out untouched, so the caller must clear its buffer first, as dial_phonebook() does.
__attribute__((weak)) int get_number_by_index(int position, char *out)
{
    (void)position;
    (void)out;
    return phone_unbuilt_handler("get_number_by_index");
}

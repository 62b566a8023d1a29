/* The other concerns' names the resting screens use, refusing until their concern lands. */
#include "phone/unbuilt.h"
#include "phone/screens/borrowed.h"

// Gives the borrowed names definitions that let the resting screens link on their own. The
// functions written out below are weak, so an ordinary definition linked in replaces them without
// a clash, and each passes its own name to phone_unbuilt_handler. They are spelled out because
// their signatures differ from the event handlers' one.
PHONE_UNBUILT_HANDLER(vopui_main_menu)
PHONE_UNBUILT_HANDLER(vopui_function_menu)
PHONE_UNBUILT_HANDLER(vopui_start_dial)
PHONE_UNBUILT_HANDLER(vopui_handfree_dial)
PHONE_UNBUILT_HANDLER(vopui_app_dial)
PHONE_UNBUILT_HANDLER(vopui_handle_incoming_call)
PHONE_UNBUILT_HANDLER(mutekey_pressed_in_idle_state)
PHONE_UNBUILT_HANDLER(set_volume_in_idle_state)
PHONE_UNBUILT_HANDLER(save_volume)
PHONE_UNBUILT_HANDLER(tavrel_set_volume)
PHONE_UNBUILT_HANDLER(vopui_lock_keypad)
PHONE_UNBUILT_HANDLER(vopui_lock_code)
PHONE_UNBUILT_HANDLER(vopui_redial)
PHONE_UNBUILT_HANDLER(vopui_scroll_phonebook2)
PHONE_UNBUILT_HANDLER(vopui_redial_speed)
PHONE_UNBUILT_STATE(waiting_for_rcl_command)
PHONE_UNBUILT_STATE(waiting_for_pb_second_index_state)

__attribute__((weak)) void hide_vol_icon(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("hide_vol_icon");
}

__attribute__((weak)) void save_volume_and_gray(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("save_volume_and_gray");
}

// Takes the record as a void pointer, the same shape as rsip_timeout, and must keep that signature
// to match its header.
__attribute__((weak)) int set_vol_timeout(void *record)
{
    (void)record;
    phone_unbuilt_handler("set_vol_timeout");
    return 0;
}

__attribute__((weak)) void reload_star_cmd(void)
{
    phone_unbuilt_handler("reload_star_cmd");
}

__attribute__((weak)) int init_phonebook(const char *path, int entries)
{
    (void)path;
    (void)entries;
    phone_unbuilt_handler("init_phonebook");
    // By the results in phbook.h 0 means done, though this body neither makes nor checks a file.
    return 0;
}

__attribute__((weak)) void build_index_phonebook(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("build_index_phonebook");
}

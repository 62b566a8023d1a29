/* Stand-ins for the other concerns' names in borrowed.h; each owner's definition wins. */
#include "phone/memory/borrowed.h"
#include "phone/unbuilt.h"

PHONE_UNBUILT_HANDLER(rcl_first_digit)
PHONE_UNBUILT_HANDLER(rcl_second_digit)

/* By hand rather than with PHONE_UNBUILT_STATE: g++ refuses a weak const definition without
 * extern on it ("weak declaration must be public"). */
__attribute__((weak)) extern const ui_state_row idle_state[] = {
    { ".enter", phone_unbuilt_state_enter },
    { nullptr, nullptr },
};

__attribute__((weak)) int vopui_dial(vopui_struct *r, const char *event, const char *number)
{
    (void)r;
    (void)event;
    (void)number;
    return phone_unbuilt_handler("vopui_dial");
}

/* Stand-ins for what the dialling screen names of concerns not here yet (see phone/unbuilt.h). */
#include "phone/dial/borrowed.h"
#include "phone/unbuilt.h"

PHONE_UNBUILT_HANDLER(set_volume_in_dialing_state)

__attribute__((weak)) void hide_vol_icon(vopui_struct *r)
{
    (void)r;
    phone_unbuilt_handler("hide_vol_icon");
}

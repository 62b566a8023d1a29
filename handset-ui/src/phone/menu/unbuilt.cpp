/*
 * Defines the three handlers the menus borrow as ones that refuse the call.
 */
#include "phone/menu/borrowed.h"
#include "phone/unbuilt.h"

PHONE_UNBUILT_HANDLER(set_volume_in_idle_state)
PHONE_UNBUILT_HANDLER(vopui_processPAMode_in_idle_state)
PHONE_UNBUILT_HANDLER(vopui_pickup)

/* Stand-ins for the other concerns' names the volume keys use; the real ones win at link time. */
#include "phone/unbuilt.h"
#include "phone/volume/borrowed.h"

PHONE_UNBUILT_STATE(idle_state)
PHONE_UNBUILT_STATE(adjust_volume_in_ringing_state)
PHONE_UNBUILT_STATE(in_calling_state)
PHONE_UNBUILT_STATE(awaiting_input_state)

__attribute__((weak)) void save_volume_and_gray(int speaker, int handset, int ring, int gray)
{
    (void)speaker;
    (void)handset;
    (void)ring;
    (void)gray;
    phone_unbuilt_handler("save_volume_and_gray");
}

/* Stand-ins for the other concerns' names the volume keys use; the real ones win at link time. */
#include "phone/unbuilt.h"
#include "phone/volume/borrowed.h"

/* A state table not built yet, as PHONE_UNBUILT_STATE means it; g++ takes a weak array
 * definition only when it is written extern. */
#define UNBUILT_TABLE(name)                                                             \
    __attribute__((weak)) extern const ui_state_row name[] = {                          \
        { ".enter", phone_unbuilt_state_enter }, { nullptr, nullptr } };

UNBUILT_TABLE(idle_state)
UNBUILT_TABLE(adjust_volume_in_ringing_state)
UNBUILT_TABLE(in_calling_state)
UNBUILT_TABLE(awaiting_input_state)

__attribute__((weak)) void save_volume_and_gray(int speaker, int handset, int ring, int gray)
{
    (void)speaker;
    (void)handset;
    (void)ring;
    (void)gray;
    phone_unbuilt_handler("save_volume_and_gray");
}

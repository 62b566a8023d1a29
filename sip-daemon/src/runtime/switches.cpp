/*
 * switches - the definitions of voxua's process-wide switches, from the table in switches.h.
 */
#include "runtime/switches.h"

#define VOXUA_DEFINE_INT(name, initial)  int name = initial;
#define VOXUA_DEFINE_TEXT(name, initial) const char *name = initial;
VOXUA_INT_SWITCHES(VOXUA_DEFINE_INT)
VOXUA_TEXT_SWITCHES(VOXUA_DEFINE_TEXT)

void switches_reset(void)
{
#define VOXUA_RESET(name, initial) name = initial;
    VOXUA_INT_SWITCHES(VOXUA_RESET)
    VOXUA_TEXT_SWITCHES(VOXUA_RESET)
#undef VOXUA_RESET
}

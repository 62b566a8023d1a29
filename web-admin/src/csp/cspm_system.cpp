/*
 * cspm_system - the "system" page module: reboot, flash reset, running programs and the time.
 * Its methods and variables are not here yet: every call to it fails as a call of a missing
 * method does, and its variables read as unset.
 */
#include "csp/csp_module.h"

static int cspm_system_init(void);

static const csp_method cspm_system_methods[] = {
    { nullptr, nullptr },
};

const csp_module cspm_system = {
    .name    = "system",
    .init    = cspm_system_init,
    .getvar  = nullptr,
    .setvar  = nullptr,
    .methods = cspm_system_methods,
};

static int cspm_system_init(void)
{
    return 0;
}

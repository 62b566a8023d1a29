/*
 * cspm_update - the "update" page module: starting the firmware update program.
 * Its methods and variables are not here yet: every call to it fails as a call of a missing
 * method does, and its variables read as unset.
 */
#include "csp/csp_module.h"

static int cspm_update_init(void);

static const csp_method cspm_update_methods[] = {
    { nullptr, nullptr },
};

const csp_module cspm_update = {
    .name    = "update",
    .init    = cspm_update_init,
    .getvar  = nullptr,
    .setvar  = nullptr,
    .methods = cspm_update_methods,
};

static int cspm_update_init(void)
{
    return 0;
}

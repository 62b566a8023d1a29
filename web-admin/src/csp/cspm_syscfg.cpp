/*
 * cspm_syscfg - the "syscfg" page module: the configuration store's methods and keys.
 * Its methods and variables are not here yet: every call to it fails as a call of a missing
 * method does, and its variables read as unset.
 */
#include "csp/csp_module.h"

static int cspm_syscfg_init(void);

static const csp_method cspm_syscfg_methods[] = {
    { nullptr, nullptr },
};

const csp_module cspm_syscfg = {
    .name    = "syscfg",
    .init    = cspm_syscfg_init,
    .getvar  = nullptr,
    .setvar  = nullptr,
    .methods = cspm_syscfg_methods,
};

static int cspm_syscfg_init(void)
{
    return 0;
}

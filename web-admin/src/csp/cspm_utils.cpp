/*
 * cspm_utils - the "utils" page module: the keyed digest, time arithmetic, translation and token splitting.
 * Its methods and variables are not here yet: every call to it fails as a call of a missing
 * method does, and its variables read as unset.
 */
#include "csp/csp_module.h"

static int cspm_utils_init(void);

static const csp_method cspm_utils_methods[] = {
    { nullptr, nullptr },
};

const csp_module cspm_utils = {
    .name    = "utils",
    .init    = cspm_utils_init,
    .getvar  = nullptr,
    .setvar  = nullptr,
    .methods = cspm_utils_methods,
};

static int cspm_utils_init(void)
{
    return 0;
}

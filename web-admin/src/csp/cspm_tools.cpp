/*
 * cspm_tools - the "tools" page module: writing into FIFOs and files.
 * Its methods and variables are not here yet: every call to it fails as a call of a missing
 * method does, and its variables read as unset.
 */
#include "csp/csp_module.h"

static int cspm_tools_init(void);

static const csp_method cspm_tools_methods[] = {
    { nullptr, nullptr },
};

const csp_module cspm_tools = {
    .name    = "tools",
    .init    = cspm_tools_init,
    .getvar  = nullptr,
    .setvar  = nullptr,
    .methods = cspm_tools_methods,
};

static int cspm_tools_init(void)
{
    return 0;
}

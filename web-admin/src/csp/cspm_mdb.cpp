/*
 * cspm_mdb - the "mdb" page module: the record database.
 * Its methods and variables are not here yet: every call to it fails as a call of a missing
 * method does, and its variables read as unset.
 */
#include "csp/csp_module.h"

static int cspm_mdb_init(void);

static const csp_method cspm_mdb_methods[] = {
    { nullptr, nullptr },
};

const csp_module cspm_mdb = {
    .name    = "mdb",
    .init    = cspm_mdb_init,
    .getvar  = nullptr,
    .setvar  = nullptr,
    .methods = cspm_mdb_methods,
};

static int cspm_mdb_init(void)
{
    return 0;
}

/*
 * cspm_httpd - the "httpd" page module: the current request and response.
 * Its methods and variables are not here yet: every call to it fails as a call of a missing
 * method does, and its variables read as unset.
 */
#include "csp/csp_module.h"

static int cspm_httpd_init(void);

static const csp_method cspm_httpd_methods[] = {
    { nullptr, nullptr },
};

const csp_module cspm_httpd = {
    .name    = "httpd",
    .init    = cspm_httpd_init,
    .getvar  = nullptr,
    .setvar  = nullptr,
    .methods = cspm_httpd_methods,
};

static int cspm_httpd_init(void)
{
    return 0;
}

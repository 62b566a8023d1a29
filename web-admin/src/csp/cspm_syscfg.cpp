/*
 * cspm_syscfg - the "syscfg" page module: the configuration store's methods and its keys as
 * variables ('$(syscfg.SIP_PROXY)', '<%set syscfg.LANG := en_US>').
 * The methods trace every key they read or write on standard error.  The value of a key that
 * holds a password or a code stays out of that trace: the log is no place for secrets.
 */
#include "csp/csp_module.h"

#include "csp/csp_page.h"
#include "syscfg/syscfg.h"

#include <cstdio>
#include <cstring>
#include <string>

static int         cspm_syscfg_init(void);
static const char *syscfg_getvar(csp_page *page, const char *name);
static int         syscfg_setvar(csp_page *page, const char *name, const char *value);
static int         syscfg_m_reset(csp_page *page, char **args);
static int         syscfg_m_reload(csp_page *page, char **args);
static int         syscfg_m_save(csp_page *page, char **args);
static int         syscfg_m_apply(csp_page *page, char **args);
static int         syscfg_m_getcfg(csp_page *page, char **args);
static int         syscfg_m_setcfg(csp_page *page, char **args);
static const char *traced_value(const char *key, const char *value);

static const csp_method cspm_syscfg_methods[] = {
    { "reset",  syscfg_m_reset },
    { "reload", syscfg_m_reload },
    { "save",   syscfg_m_save },
    { "apply",  syscfg_m_apply },
    { "getcfg", syscfg_m_getcfg },
    { "setcfg", syscfg_m_setcfg },
    { nullptr,  nullptr },
};

const csp_module cspm_syscfg = {
    .name    = "syscfg",
    .init    = cspm_syscfg_init,
    .getvar  = syscfg_getvar,
    .setvar  = syscfg_setvar,
    .methods = cspm_syscfg_methods,
};

static int cspm_syscfg_init(void)
{
    return 0;
}

static const char *syscfg_getvar(csp_page *page, const char *name)
{
    (void)page;
    return getsyscfg(name);
}

/* The store's refusal (-1) fails the set tag, so a page cannot believe a bad key was kept. */
static int syscfg_setvar(csp_page *page, const char *name, const char *value)
{
    (void)page;
    return setsyscfg(name, value);
}

static int syscfg_m_reset(csp_page *page, char **args)
{
    (void)page;
    (void)args;
    return syscfg_reset();
}

static int syscfg_m_reload(csp_page *page, char **args)
{
    (void)page;
    (void)args;
    return syscfg_reload();
}

static int syscfg_m_save(csp_page *page, char **args)
{
    (void)page;
    (void)args;
    return syscfg_save();
}

static int syscfg_m_apply(csp_page *page, char **args)
{
    (void)page;
    (void)args;
    return syscfg_apply();
}

/* Passwords ("ADMIN_PASSWORD", "SIP_CONTACT0_PASSWORD") and codes ("LOCK_CODE", "SECU_CODE"). */
static const char *traced_value(const char *key, const char *value)
{
    size_t len = strlen(key);
    bool secret = strstr(key, "PASS") || strstr(key, "pass")
                  || (len >= 5 && strcmp(key + len - 5, "_CODE") == 0);
    return secret ? "(hidden)" : value;
}

/* The value is copied first: setting a variable may write the store and move the text that
 * getsyscfg handed out. */
static int syscfg_m_getcfg(csp_page *page, char **args)
{
    if (!args[0])
        return -1;
    const char *found = getsyscfg(args[0]);
    std::string value = found ? found : "";
    fprintf(stderr, "getcfg %s=%s\n", args[0], traced_value(args[0], value.c_str()));
    if (args[1])
        return csp_setvar(page, args[1], value.c_str());
    csp_write(page, value.data(), static_cast<int>(value.size()));
    return 0;
}

/* A value the store refuses is not reported: the page reads the key back when it cares. */
static int syscfg_m_setcfg(csp_page *page, char **args)
{
    (void)page;
    if (!args[0] || !args[1])
        return -1;
    fprintf(stderr, "setcfg %s=%s\n", args[0], traced_value(args[0], args[1]));
    setsyscfg(args[0], args[1]);
    return 0;
}

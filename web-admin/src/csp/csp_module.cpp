/*
 * csp_module - variable lookup and assignment, and the table of page modules.
 * Lookups of 'module.name' match the module by prefix, calls match it whole; both walk the
 * table in order, so the first module that fits wins.
 */
#include "csp/csp_module.h"

#include "csp/csp_log.h"
#include "csp/csp_page.h"
#include "httpd/httpd.h"
#include "syscfg/syscfg.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

// Resolves dotted and plain names for a page and runs the module methods behind its call tag.
// Reading, assigning and calling split a dotted name at its first '.', so 'a.b.c' is the variable
// or method 'b.c' of module 'a'. They share one table pointer, which csp_init walks too, so a
// replacement table has to be set before csp_init if its modules are to be initialised.
static const csp_module *module_by_prefix(const char *name, size_t len);
static const csp_module *module_by_name(const char *name, size_t len);

const csp_module *const csp_modules[] = {
    &cspm_utils, &cspm_syscfg, &cspm_httpd, &cspm_update, &cspm_tools, &cspm_system, &cspm_mdb,
    nullptr,
};

// Never NULL, because the setter turns NULL into the built-in table; the walks below rely on that.
static const csp_module *const *module_table = csp_modules;

const csp_module *const *csp_set_module_table(const csp_module *const *table)
{
    const csp_module *const *old = module_table;
    module_table = table ? table : csp_modules;
    return old;
}

int csp_init(void)
{
    for (const csp_module *const *m = module_table; *m; m++) {
        // A module without an init counts as ready, and only a negative result is a failure.
        if ((*m)->init && (*m)->init() < 0) {
            fprintf(stderr, "cannot init module: %s\n", (*m)->name);
            return -1;
        }
    }
    return 0;
}

/* The first module whose name begins with the len characters of name. */
static const csp_module *module_by_prefix(const char *name, size_t len)
{
    // With len 0, as for '.x', strncmp compares nothing and the first module fits.
    for (const csp_module *const *m = module_table; *m; m++)
        if (strncmp((*m)->name, name, len) == 0)
            return *m;
    return nullptr;
}

/* The module whose name is exactly the len characters of name. */
static const csp_module *module_by_name(const char *name, size_t len)
{
    for (const csp_module *const *m = module_table; *m; m++)
        if (strlen((*m)->name) == len && strncmp((*m)->name, name, len) == 0)
            return *m;
    return nullptr;
}

const char *csp_getvar(csp_page *page, const char *name)
{
    // Tested before the '.', so '@a.b' goes to the store whole.
    if (name[0] == '@')
        return getsyscfg(name);

    // A dotted name ends its lookup here: when the module lacks it, neither locals nor the
    // environment are tried.
    if (const char *dot = strchr(name, '.')) {
        size_t len = static_cast<size_t>(dot - name);
        const csp_module *m = module_by_prefix(name, len);
        if (!m) {
            CSP_LOG("csp_getvar", "can not find module: %.*s\n", static_cast<int>(len), name);
            return nullptr;
        }
        return m->getvar ? m->getvar(page, dot + 1) : nullptr;
    }

    if (csp_local *l = csp_local_find(page, name))
        return l->value;
    // csp_page_init accepts a NULL server, and such a page has no request variables.
    if (page->server) {
        if (httpd_var *v = httpdGetVariableByName(page->server, name))
            return v->value;
    }
    if (const char *v = getsyscfg(name))
        return v;
    if (const char *v = getenv(name)) {
        CSP_LOG("csp_getvar", "get env %s=%s\n", name, v);
        return v;
    }
    return nullptr;
}

int csp_setvar(csp_page *page, const char *name, const char *value)
{
    if (name[0] == '@')
        return -1;                                 /* computed by the store */

    if (const char *dot = strchr(name, '.')) {
        size_t len = static_cast<size_t>(dot - name);
        const csp_module *m = module_by_prefix(name, len);
        if (!m) {
            CSP_LOG("csp_setvar", "can not find module: %.*s", static_cast<int>(len), name);
            return -1;
        }
        // tag_set hands this result to the scanner, where 1 ends the page quietly and -1 fails it.
        return m->setvar ? m->setvar(page, dot + 1, value) : -1;
    }

    // Request variables are not assigned: setting such a name writes the store, while csp_getvar
    // still finds the request's value first.
    if (csp_local *l = csp_local_find(page, name)) {
        snprintf(l->value, sizeof l->value, "%s", value);     /* cut at 127 characters */
        return 0;
    }
    // Returning 0 keeps the page running, and a refused LANG leaves the locale as it was.
    if (setsyscfg(name, value) < 0) {
        CSP_LOG("csp_setvar", "cannot set syscfg: %s=%s\n", name, value);
        return 0;
    }
    if (strcmp(name, "LANG") == 0)
        setlocale(LC_ALL, value);                    /* the rest of the page in that language */
    return 0;
}

int csp_call_method(csp_page *page, const char *name, char **args)
{
    const char *dot = strchr(name, '.');
    if (!dot)
        return -1;
    size_t len = static_cast<size_t>(dot - name);
    const csp_module *m = module_by_name(name, len);
    if (!m) {
        CSP_LOG("csp_call_method", "no module name: %.*s", static_cast<int>(len), name);
        return -1;
    }
    const char *method = dot + 1;
    // A module with NULL methods skips the loop and ends in the message below.
    for (const csp_method *row = m->methods; row && row->name; row++)
        if (strcmp(row->name, method) == 0)
            return row->handler(page, args);
    CSP_LOG("csp_call_method", "no method name \"%s\" in module \"%s\"", method, m->name);
    return -1;
}

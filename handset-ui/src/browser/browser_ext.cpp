/*
 * browser_ext - the module registry and the method call.  The first module of a name wins;
 * later ones of the same name are never searched.
 */
#include "browser/browser_ext.h"

#include <cstdio>
#include <cstring>

// Keeps up to 16 module pointers and finds a method in two steps, first by module name and then by
// method name. Slots fill from the front, so the search order is the order of registration.
// Modules are not copied, so each must outlive its registration.
const ext_module *ext_modules[EXT_MODULES];

int browser_init_exts(void)
{
    for (auto &m : ext_modules)
        m = nullptr;
    return 0;
}

int browser_register_ext(browser *b, const ext_module *module)
{
    for (auto &slot : ext_modules) {
        if (!slot) {
            slot = module;
            // The slot is filled before the initialiser runs, and the initialiser's result is
            // ignored: if it fails, the module stays registered.
            if (module->methods && module->methods[0].name && module->methods[0].function)
                module->methods[0].function(b, nullptr);
            return 0;
        }
    }
    fprintf(stderr, "Too Many Modules\n");
    return -1;
}

int ext_call_method(browser *b, const char *module, const char *method, mxml_node_t *element)
{
    const ext_module *found = nullptr;
    for (const ext_module *m : ext_modules) {
        if (m && module && strcmp(m->name, module) == 0) {
            found = m;
            break;
        }
    }
    if (!found) {
        fprintf(stderr, "No Module: \"%s\"\n", module ? module : "");
        return -1;
    }
    // A null method matches no row and ends in the message below.
    for (const ext_method *row = found->methods; row && row->name; row++)
        if (method && strcmp(row->name, method) == 0)
            return row->function(b, element);
    fprintf(stderr, "No Method \"%s\" in Module \"%s\"\n", method ? method : "", module);
    return -1;
}

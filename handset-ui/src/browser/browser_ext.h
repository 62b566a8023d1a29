/*
 * browser_ext - modules that pages call: a module is a name and a table of named methods, and
 * an element calls a method with itself as the argument.  "ext" names its module; any element
 * the browser does not know otherwise is a method of the built-in module "command", whose
 * methods set and delete the browser's variables and run pages now or on an event.
 *
 * What a caller can get wrong: the registry is one for the whole program; registering calls
 * the module's first method with no element, as its initialiser.
 */
#pragma once

#include <mxml.h>

struct browser;

typedef int (*ext_function)(browser *b, mxml_node_t *element);   /* >= 0 succeeds */

struct ext_method {
    const char  *name;                  /* NULL ends the table */
    ext_function function;
};

struct ext_module {
    const char       *name;
    const ext_method *methods;
};

constexpr int EXT_MODULES = 16;

extern const ext_module *ext_modules[EXT_MODULES];

/* The "command" module: init, set, del, exec. */
extern const ext_module ext_command;

/* Empties the registry.  0. */
int browser_init_exts(void);

/* Puts the module into the first empty slot and calls its first method with no element.  0, or
 * -1 with "Too Many Modules\n" when all slots are taken. */
int browser_register_ext(browser *b, const ext_module *module);

/* The method's result; -1 with a message when the module or the method is not registered. */
int ext_call_method(browser *b, const char *module, const char *method, mxml_node_t *element);

/* The command module's initialiser: nothing to do.  0. */
int ext_command_init(browser *b, mxml_node_t *element);

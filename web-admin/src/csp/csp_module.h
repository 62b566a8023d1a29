/*
 * csp_module - named variables of a page and the page modules behind the call tag.
 * A name is looked up, first rule that applies: '@name' in the configuration store (values
 * the store computes); 'module.name' in the first module whose name begins with the text
 * before the '.' ('util.gettime' reaches "utils"); a local of the page; a request variable;
 * the configuration store; the environment.  A plain name that is no local is always set in
 * the configuration store.  Calls match module and method names whole ('util.crypt' is no
 * call of "utils").
 *
 * The method contract: a handler returns 0 to go on, 1 to end the page quietly (it has
 * answered the request itself) and -1 to fail the page; other values go on.
 */
#pragma once

struct csp_page;

constexpr int CSP_ARGS_MAX = 10;   /* arguments of one call; the list ends with NULL */

struct csp_method {
    const char *name;                                  /* NULL ends the table */
    int       (*handler)(csp_page *page, char **args); /* args: at most 10, then NULL */
};

struct csp_module {
    const char        *name;
    int              (*init)(void);                    /* 0, or negative when it failed */
    /* The value of one of the module's variables, or NULL when it has none of that name;
     * the text stays valid until the caller has copied it.  NULL: no variables. */
    const char      *(*getvar)(csp_page *page, const char *name);
    /* Its result is the set tag's.  NULL: every assignment fails (-1). */
    int              (*setvar)(csp_page *page, const char *name, const char *value);
    const csp_method  *methods;
};

/* The modules, in the order lookups try them. */
extern const csp_module cspm_utils;
extern const csp_module cspm_syscfg;
extern const csp_module cspm_httpd;
extern const csp_module cspm_update;
extern const csp_module cspm_tools;
extern const csp_module cspm_system;
extern const csp_module cspm_mdb;

/* The built-in module table, ended by NULL. */
extern const csp_module *const csp_modules[];

/* Makes lookups, calls and csp_init use table (ended by NULL) in place of the built-in one;
 * NULL puts the built-in table back.  For tests and tools.  Returns the table in use before. */
const csp_module *const *csp_set_module_table(const csp_module *const *table);

/* The value of name, or NULL when no rule finds one.  The text stays valid at least until the
 * caller's next lookup or assignment. */
const char *csp_getvar(csp_page *page, const char *name);

/* Sets name to value (a local's cut at 127 characters).  0, or the module's result; -1 when the name
 * begins with '@' or names a module that does not exist.  A value the store refuses is
 * reported and still gives 0; setting "LANG" also switches the process locale. */
int csp_setvar(csp_page *page, const char *name, const char *value);

/* Calls 'module.method' with args.  The handler's result, or -1 (reported, except for a name
 * without '.') when the module or the method does not exist. */
int csp_call_method(csp_page *page, const char *name, char **args);

/* Initialises every module in table order.  0, or -1 at the first that fails (reported; the
 * later ones are not initialised). */
int csp_init(void);

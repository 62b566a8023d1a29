/*
 * ext_command - the "command" module: "set" and "del" change the browser's variables (sent
 * with every page request and read by '@(name)'), "exec" runs a page's plain elements now or
 * keeps the page for an event of the current document.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser/browser.h"
#include "browser/browser_ext.h"
#include "browser/browser_utils.h"
#include "browser/browser_xml.h"
#include "evloop/evloop.h"

// The table maps a method name to its handler, and all handlers work on state held in the browser.
// "set" and "del" edit the set_vars text in place, while "exec" loads a page at once and then
// either runs and deletes it or stores it in the events array. That array is filled from the front
// and ends at the first null pointer, which is how "exec" finds its free slot.
static int set(browser *b, mxml_node_t *element);
static int del(browser *b, mxml_node_t *element);
static int exec(browser *b, mxml_node_t *element);
static const char *var_name(mxml_node_t *element);

static const ext_method ext_command_methods[] = {
    { "init", ext_command_init },
    { "set", set },
    { "del", del },
    { "exec", exec },
    { nullptr, nullptr },
};

const ext_module ext_command = { "command", ext_command_methods };

int ext_command_init(browser *, mxml_node_t *)
{
    return 0;
}

static const char *var_name(mxml_node_t *element)
{
    if (!element)
        return nullptr;
    const char *name = mxmlElementGetAttr(element, "name");
    return name ? name : mxmlElementGetAttr(element, "var");
}

static int set(browser *b, mxml_node_t *element)
{
    const char *name = var_name(element);
    if (!name) {
        errno = EINVAL;
        browser_log("command.c", "set", __LINE__);
        return -1;
    }
    char value[BROWSER_VALUE];
    // A value attribute is stored as written, while the element's text goes through
    // mxmltree_gettext2, so '@(name)' references in it are resolved now, with the variables'
    // present values.
    if (const char *v = mxmlElementGetAttr(element, "value"))
        snprintf(value, sizeof value, "%s", v);
    else
        mxmltree_gettext2(b, element, value, sizeof value);
    EVLOG(4, "add param(%s, %s)\n", name, value);
    return url_add_param(b->set_vars, sizeof b->set_vars, name, value) < 0 ? -1 : 0;
}

static int del(browser *b, mxml_node_t *element)
{
    const char *name = var_name(element);
    // Without a name the whole list is emptied, not just one variable.
    if (!name)
        b->set_vars[0] = '\0';
    else
        url_del_param(b->set_vars, name, nullptr, 0);
    return 0;
}

static int exec(browser *b, mxml_node_t *element)
{
    const char *page = element ? mxmlElementGetAttr(element, "page") : nullptr;
    if (!page) {
        errno = EINVAL;
        browser_log("command.c", "exec", __LINE__);
        return -1;
    }
    // The page is fetched before the event is looked at, so a page that fails to load is reported
    // here and takes no slot.
    mxml_node_t *doc = mxmltree_load_buf(b, page);
    if (!doc) {
        browser_log("command.c", "exec", __LINE__);
        return -1;
    }
    const char *event = mxmlElementGetAttr(element, "event");
    if (!event) {
        process_common(b, doc);
        mxmlDelete(doc);
        return 0;
    }
    int slot = 0;
    while (slot < BROWSER_EVENTS && b->events[slot])
        slot++;
    exec_event *e = slot < BROWSER_EVENTS
                        ? static_cast<exec_event *>(calloc(1, sizeof *e)) : nullptr;
    if (!e) {
        if (slot >= BROWSER_EVENTS)
            fprintf(stderr, "Too Many Exec Node with Event\n");
        browser_log("command.c", "exec", __LINE__);
        mxmlDelete(doc);
        return -1;
    }
    snprintf(e->event, sizeof e->event, "%s", event);
    // The slot now owns the document, so this path does not delete it, unlike the immediate run
    // and the failure path above.
    e->doc = doc;
    b->events[slot] = e;
    // The end mark moves one further. For the last slot this writes index BROWSER_EVENTS, so the
    // array needs one element more than that limit.
    b->events[slot + 1] = nullptr;
    return 0;
}

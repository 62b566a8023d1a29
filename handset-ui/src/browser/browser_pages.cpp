/*
 * browser_pages - the pages a document shows and the tables their screens run: the header
 * every page begins with, and the display page (lines of text) with display_state.
 *
 * Every handler runs the exec event of its name first.  That page may close the browser or
 * load another document, deleting the page the handler would read next: the handler compares
 * the browser's generation before and after and then does nothing more.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browser/browser.h"
#include "browser/browser_pages.h"
#include "browser/browser_xml.h"

// Builds a display page from its XML, shows it and answers its keys. process_display reads the
// header, gathers the text in b->items (title in slot 0, lines from slot 1) and, when the browser
// is shown, hands the text and display_state to the UI client. Control then comes in through the
// table's handlers, which share the one browser object and end by fetching the path in an
// attribute, going back in the history or loading the same state again.
static int display_hookflash(ui_client *ctx, const char *event, const char *data);
static int display_scroll(ui_client *ctx, const char *event, const char *data);
static int display_keyPress(ui_client *ctx, const char *event, const char *data);
static int display_return(ui_client *ctx, const char *event, const char *data);
static int display_timeout(ui_client *ctx, const char *event, const char *data);
static int display_menu(ui_client *ctx, const char *event, const char *data);

// ui_client_load_state gets no row count, so the null row must stay last. The arrow rows share one
// handler, which tells the direction from the data.
const ui_state_row display_state[] = {
    { "OnHookFlashUp", display_hookflash },
    { "OnHookFlashDown", display_hookflash },
    { "OnSKeyPress", speaker_key_press },
    { "OnLRKeyPress", display_scroll },
    { "OnUpDownKeyPress", display_scroll },
    { "OnKeyPress", display_keyPress },
    { "OnESCKeyPress", display_return },
    { "OnTimedOut", display_timeout },
    { "OnMenuKeyPress", display_menu },
    { nullptr, nullptr },
};

/* ---- shared by the pages ------------------------------------------------------------------- */

mxml_node_t *page_first_element(mxml_node_t *container)
{
    // With children A, B, C, D the walk yields B and then D, so a page needs a filler node, such
    // as the whitespace between tags, ahead of each element. A container with fewer than two
    // children yields null.
    mxml_node_t *n = container ? mxmlGetFirstChild(container) : nullptr;
    return n ? mxmlGetNextSibling(n) : nullptr;
}

mxml_node_t *page_next_element(mxml_node_t *element)
{
    mxml_node_t *n = mxmlGetNextSibling(element);
    return n ? mxmlGetNextSibling(n) : nullptr;
}

int page_exec_moved(browser *b, const char *event)
{
    const unsigned gen = b->generation;
    process_exec(b, event);
    return b->generation != gen;
}

std::string page_attr(browser *b, const char *name)
{
    const char *v = b->page ? mxmlElementGetAttr(b->page, name) : nullptr;
    return v ? v : "";
}

int page_reload(browser *b, const ui_state_row *table)
{
    if (b->shown)
        ui_client_load_state(&b->header, b->items[0], table, b->timeout);
    return 0;
}

int page_fetch(browser *b, const std::string &path)
{
    if (browser_get_page(b, path.c_str(), 1) < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    return 0;
}

int page_run_plain(browser *b, mxml_node_t *n, int kind, unsigned gen)
{
    int rc;
    switch (kind) {
    case MXT_HIDDEN: rc = process_hidden(b, n); break;
    case MXT_SEND: rc = process_send(b, n); break;
    case MXT_WRITE: rc = process_write(b, n); break;
    case MXT_COMMAND: rc = process_cmd(b, n); break;
    case MXT_EXIT:
    case MXT_CLOSE:
        // Success ends the page without asking the generation; a failed exit or close falls
        // through to the checks below.
        rc = kind == MXT_EXIT ? process_exit(b, n) : process_close(b, n);
        if (rc == 0)
            return 1;
        break;
    default: return 0;
    }
    // Tested before rc, because once the document has moved n may be gone and the caller must
    // stop. A failure with the document intact is only logged, and the page goes on.
    if (b->generation != gen)
        return 1;
    if (rc < 0)
        BROWSER_LOG("browser");
    return 0;
}

int page_hookflash(browser *b, const char *event)
{
    if (page_exec_moved(b, event))
        return 0;
    std::string to = page_attr(b, event);
    return to.empty() ? 0 : page_fetch(b, to);
}

int page_scroll(browser *b, const char *data, const ui_state_row *table)
{
    char c = data ? data[0] : '\0';
    // Only the first letter counts: "up" and "u" both give OnUpKeyPress. Other letters, empty or
    // null data run no exec and just reload the state.
    const char *name = c == 'u' ? "OnUpKeyPress" : c == 'd' ? "OnDownKeyPress"
                     : c == 'l' ? "OnLeftKeyPress" : c == 'r' ? "OnRightKeyPress" : nullptr;
    if (name) {
        if (page_exec_moved(b, name))
            return 0;
        std::string to = page_attr(b, name);
        if (!to.empty())
            return page_fetch(b, to);
    }
    return page_reload(b, table);
}

int page_menu_key(browser *b, const ui_state_row *table)
{
    if (page_exec_moved(b, "OnMenuKeyPress"))
        return 0;
    std::string to = page_attr(b, "OnMenuKeyPress");
    if (!to.empty())
        return page_fetch(b, to);
    return page_reload(b, table);
}

int page_timeout(browser *b)
{
    if (page_exec_moved(b, "OnTimedOut"))
        return 0;
    std::string to = page_attr(b, "OnTimedOut");
    if (!to.empty())
        return page_fetch(b, to);
    return browser_prev_page(b, 0);
}

int page_escape(browser *b)
{
    // Both names are run in turn, but when OnEsc moves the document the second is skipped, as it
    // would run against the new page. For the destination, OnEsc wins over OnESCKeyPress.
    if (page_exec_moved(b, "OnEsc") || page_exec_moved(b, "OnESCKeyPress"))
        return 0;
    std::string to = page_attr(b, "OnEsc");
    if (to.empty())
        to = page_attr(b, "OnESCKeyPress");
    if (!to.empty())
        return page_fetch(b, to);
    return browser_prev_page(b, 0);
}

int speaker_key_press(ui_client *, const char *, const char *)
{
    return 0;
}

int parse_common_header(browser *b, mxml_node_t *page)
{
    const char *action = mxmlElementGetAttr(page, "action");
    const char *id = mxmlElementGetAttr(page, "id");
    const char *timeout = mxmlElementGetAttr(page, "timeout");
    const char *title = mxmlElementGetAttr(page, "title");
    b->action[0] = '\0';
    // Without an action the page is accepted only if b->base_dir is set, and b->action then stays
    // empty.
    if (action)
        snprintf(b->action, sizeof b->action, "%s", action);
    else if (!b->base_dir[0]) {
        fprintf(stderr, "No Specified Path for File\n");
        return -1;
    }
    b->page_id[0] = '\0';
    if (id)
        snprintf(b->page_id, sizeof b->page_id, "%s", id);
    // A missing timeout gives -1, while text that does not start with a number gives 0 through
    // atoi, and process_display draws nothing for 0.
    b->timeout = timeout ? atoi(timeout) : -1;
    char t[PAGE_TITLE];
    snprintf(t, sizeof t, "%s", title ? title : "");
    // The slots hold heap strings, so the old title is freed before its pointer is replaced; if
    // strdup fails the slot is left null, not dangling.
    free(b->items[0]);
    b->items[0] = strdup(t);
    if (!b->items[0]) {
        BROWSER_LOG("browser");
        return -1;
    }
    return 0;
}

/* ---- display ------------------------------------------------------------------------------- */

static int add_line(browser *b, const char *text)
{
    // Slot 0 is the title's, so the search starts at 1 and takes the first empty slot. A full
    // table still returns 0; -1 means only that strdup failed.
    for (int i = 1; i <= BROWSER_MAX_TEXTS; i++) {
        if (!b->items[i]) {
            b->items[i] = strdup(text);
            return b->items[i] ? 0 : -1;
        }
    }
    return 0;                               /* past 100 lines: not kept */
}

int process_display(browser *b, mxml_node_t *element)
{
    if (parse_common_header(b, element) < 0)
        return -1;
    if (b->timeout == 0)
        return 0;
    char line[PAGE_LINE];
    if (is_simple_node(element)) {
        mxmltree_gettext2(b, element, line, sizeof line);
        free(b->items[1]);
        b->items[1] = strdup(line);
        if (!b->items[1]) {
            BROWSER_LOG("browser");
            return -1;
        }
        if (b->shown) {
            ui_client_display(&b->header, line);
            ui_client_load_state(&b->header, b->items[0], display_state, b->timeout);
        }
        return 0;
    }
    // Elements below can replace the document, and the loop step itself reads n, so a branch that
    // finds the generation moved has to return before the loop goes on.
    const unsigned gen = b->generation;
    for (mxml_node_t *n = page_first_element(element); n; n = page_next_element(n)) {
        int kind = mxmltree_type(n);
        if (kind == MXT_TEXTLINE) {
            mxmltree_gettext2(b, n, line, sizeof line);
            if (add_line(b, line) < 0) {
                BROWSER_LOG("browser");
                return -1;
            }
        } else if (kind == MXT_EXT) {
            int rc = process_ext(b, n, 1);
            // Returns 0 because a replaced page is no failure; going on would draw old lines over
            // whatever came after it.
            if (b->generation != gen)
                return 0;
            if (rc < 0)
                BROWSER_LOG("browser");
        } else if (page_run_plain(b, n, kind, gen)) {
            return 0;
        }
    }
    std::string panel;
    for (int i = 1; i < BROWSER_ITEMS && b->items[i]; i++)
        panel += std::string(b->items[i]) + "\r\n";
    // Four full lines make 4 x (63 + 2) = 260 characters, so the cut to 255 drops the last line
    // break and three characters of the fourth line.
    if (panel.size() > PAGE_PANEL - 1)
        panel.resize(PAGE_PANEL - 1);
    if (b->shown) {
        ui_client_display(&b->header, panel.c_str());
        ui_client_load_state(&b->header, b->items[0], display_state, b->timeout);
    }
    return 0;
}

static int display_hookflash(ui_client *ctx, const char *event, const char *)
{
    return page_hookflash(page_browser(ctx), event);
}

static int display_scroll(ui_client *ctx, const char *, const char *data)
{
    return page_scroll(page_browser(ctx), data, display_state);
}

static int display_keyPress(ui_client *ctx, const char *, const char *data)
{
    browser *b = page_browser(ctx);
    if (page_exec_moved(b, "OnKeyPress"))
        return 0;
    std::string to = page_attr(b, "OnKeyPress");
    // Data starting with 'A' does not fetch, though the exec has already run; the state is
    // reloaded. Otherwise a destination of "/dial.xml" and data "5" give "/dial.xml?key=5".
    if (data && data[0] != 'A' && !to.empty()) {
        char path[BROWSER_PATH];
        snprintf(path, sizeof path, "%s?key=%s", to.c_str(), data);
        return page_fetch(b, path);
    }
    return page_reload(b, display_state);
}

static int display_return(ui_client *ctx, const char *, const char *)
{
    return page_escape(page_browser(ctx));
}

/* A timed-out display goes back one step further than a menu: one entry is taken off first. */
static int display_timeout(ui_client *ctx, const char *, const char *)
{
    browser *b = page_browser(ctx);
    if (page_exec_moved(b, "OnTimedOut"))
        return 0;
    std::string to = page_attr(b, "OnTimedOut");
    if (!to.empty())
        return page_fetch(b, to);
    // Reached only when neither the exec nor the attribute has led to another page.
    bstack_pop_data(b->bstack, b->action);
    return browser_prev_page(b, 0);
}

static int display_menu(ui_client *ctx, const char *, const char *)
{
    return page_menu_key(page_browser(ctx), display_state);
}

/*
 * browser_pages - what the three page kinds (menu, display, edit) share: walking a page's
 * elements, running a plain element inside a page, and the steps their handlers have in
 * common.  For the browser's own sources only.
 *
 * What a caller can get wrong: any exec event, plain element or fetch may close the browser or
 * load another document, deleting the page and every node of it.  Note b->generation before,
 * compare after, and read nothing of the old page once it moved.  page_attr copies for that
 * reason.
 */
#pragma once

#include <string>

#include "browser/browser.h"

constexpr size_t PAGE_TITLE = 32;        /* titles, item texts and edit labels: 31 characters */
constexpr size_t PAGE_LINE  = 64;        /* display lines and edit values: 63 characters */
constexpr size_t PAGE_PANEL = 256;       /* the panel text of a display, a prompt: 255 */

/* The context a handler gets is the browser (its header comes first). */
inline browser *page_browser(ui_client *ctx)
{
    return reinterpret_cast<browser *>(ctx);
}

/* The visiting rule: a container's second child, then every second sibling. */
mxml_node_t *page_first_element(mxml_node_t *container);
mxml_node_t *page_next_element(mxml_node_t *element);

/* Runs the exec event; 1 when that closed the browser or changed its document. */
int page_exec_moved(browser *b, const char *event);

/* The current page's attribute, copied; "" when absent. */
std::string page_attr(browser *b, const char *name);

/* The page stays: its state again under the title, its timer restarted (when shown).  0. */
int page_reload(browser *b, const ui_state_row *table);

/* Fetches path with GET into the history.  0, or -1 (logged). */
int page_fetch(browser *b, const std::string &path);

/* Runs a plain element ("hidden", "send", "write", a command, "exit", "close") inside a page;
 * other kinds are not run.  1 when the page ends there: an "exit" or "close" that succeeded,
 * or the browser closed or reloaded under it (gen is the generation the page began with).
 * Failures are logged.  0 otherwise. */
int page_run_plain(browser *b, mxml_node_t *n, int kind, unsigned gen);

/* The handlers menus, displays and edit forms share (the table given is the page's own). */
int page_hookflash(browser *b, const char *event);
int page_scroll(browser *b, const char *data, const ui_state_row *table);
int page_menu_key(browser *b, const ui_state_row *table);
int page_timeout(browser *b);
int page_escape(browser *b);

/* "OnSKeyPress" of every page: nothing.  0. */
int speaker_key_press(ui_client *ctx, const char *event, const char *data);

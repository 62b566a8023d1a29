/*
 * browser - the page browser's record.  vopui holds one: it fetches XML pages from webadmin
 * (or any server a page names), runs their elements and shows their menus, displays and edit
 * forms in a display context of its own, which covers vopui's screens while a page is shown.
 *
 * What a caller can get wrong:
 * - The record begins with its ui_client header: the browser is handed to the engine as that
 *   header, and the engine's handlers get it back the same way.
 * - items own their texts: the title, at most 100 texts, then the NULL end.
 * - events are the exec events of the current document only; running the next document frees
 *   them with their documents.
 */
#pragma once

#include <mxml.h>

#include "browser/bstack.h"
#include "httpc/httpc.h"
#include "uiengine/ui_client.h"

constexpr int    BROWSER_ITEMS      = 102;   /* title, 100 texts, NULL */
constexpr int    BROWSER_MAX_TEXTS  = 100;
constexpr int    BROWSER_EVENTS     = 8;
constexpr int    BROWSER_RING_SLOTS = 16;
constexpr int    BROWSER_RING_DATA  = 1024;
constexpr size_t BROWSER_NAME       = 32;    /* names: 31 characters and a NUL */
constexpr size_t BROWSER_VALUE      = 64;    /* values, and the usual element text */
constexpr size_t BROWSER_QUERY      = 64;
constexpr size_t BROWSER_PATH       = 128;   /* set_vars, action, paths: 127 and a NUL */
constexpr size_t BROWSER_LONG_TEXT  = 256;   /* write and timed-screen texts */

struct exec_event {
    char         event[BROWSER_NAME];
    mxml_node_t *doc;                        /* owned: the page run for the event */
};

struct browser {
    ui_client     header;                    /* always first */
    int           filter_exit;               /* 1: exiting only closes the browser */
    int           shown;                     /* pages go to the panel, page states are loaded */
    int           opened;                    /* the display context is open */
    int           exit_code;                 /* "code" of the last "exit" or "close" */
    int           timeout;                   /* seconds of the current page; -1: none */
    char          page_id[BROWSER_NAME];
    char          query[BROWSER_QUERY];      /* of the URL shown: 'name=value&...' */
    char          set_vars[BROWSER_PATH];    /* set by the "set" command; sent with each page */
    char          action[BROWSER_PATH];
    char         *items[BROWSER_ITEMS];
    char          default_page[BROWSER_PATH];
    char          base_dir[BROWSER_PATH];    /* relative paths are completed with it */
    exec_event   *events[BROWSER_EVENTS + 1];
    mxml_node_t  *doc;
    mxml_node_t  *prev_doc;
    mxml_node_t  *page;
    mxml_node_t  *prev_page;
    struct bstack *bstack;
    httpc_client *client;                    /* for the host and port given at creation */
};

/* One failure line on standard error: "%s:%s:line %d:recv error:%s\n" with the source's name,
 * the function, the line and the system's text of errno (errno is kept). */
void browser_log(const char *source, const char *func, int line);
#define BROWSER_LOG(source) browser_log((source), __func__, __LINE__)

/* Prints the history on standard error. */
void print_bstack(browser *b);

/* ---- navigation, pages and the timed screens ------------------------------------------------
 * The plain elements and the command module call these; they belong with the navigation of
 * the browser. */
int browser_close(browser *b);
int browser_exit(browser *b);
int browser_prev_page(browser *b, int mode);
int process_common(browser *b, mxml_node_t *doc);
extern const ui_state_row exit_state[];
extern const ui_state_row close_state[];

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
 * - Any element can close the browser or load another document ("exit", "close", an "ext" or a
 *   command that goes back).  Both delete the document a walk or a handler may still be in:
 *   each adds one to generation, so whoever runs an element or an exec event compares
 *   generation before and after and stops touching doc, page and their nodes when it moved.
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
    unsigned      generation;                /* counts closes and document changes */
};

/* One failure line on standard error: "%s:%s:line %d:recv error:%s\n" with the source's name,
 * the function, the line and the system's text of errno (errno is kept). */
void browser_log(const char *source, const char *func, int line);
#define BROWSER_LOG(source) browser_log((source), __func__, __LINE__)

/* Prints the history on standard error. */
void print_bstack(browser *b);

/* ---- navigation (browser_nav.cpp) ----------------------------------------------------------
 * History mode: 1 records the fetched page (push), 2 replaces its entry's data, 0 leaves the
 * history as it is. */

/* A new browser for host (NULL: "127.0.0.1") and port (0: 6900), with default the page of
 * browser_default_page and of relative URLs (NULL: none).  NULL, logged, on failure. */
browser *browser_create(const char *host, uint16_t port, const char *default_page);

/* "exit" elements then only close the browser.  0. */
int browser_filter_exit(browser *b);

/* Opens the display context when needed (and goes on without one when panod cannot be
 * reached) and fetches url (NULL: the default page).  0, or -1 (logged; the browser closed). */
int browser_show(browser *b, const char *url);

/* Fetches and runs the page at path (NULL: the current action).  A page that fails to load
 * shows the error page.  0, or -1. */
int browser_get_page(browser *b, const char *path, int mode);
int browser_post_page(browser *b, const char *path, int mode);

/* Goes back in the history, or fetches, closes or exits as the action says.  0, or -1. */
int browser_prev_page(browser *b, int mode);

/* Empties the history and fetches the default page; exits when there is none.  0, or -1. */
int browser_default_page(browser *b);

/* The client's statusText in the state "ERROR STATE" for 3 seconds, when shown.  0. */
int browser_error_page(browser *b);

/* Closes the browser: history, items and documents gone, display context closed.  0. */
int browser_close(browser *b);

/* With filter_exit: browser_close.  Otherwise frees everything and ends the process with
 * exit_code.  0. */
int browser_exit(browser *b);

/* Loads and runs one document from a request text.  0; 1 failed with the text in the client's
 * statusText (the previous document current again, or none after a failed load; also, with
 * "File.xml Error" and nothing loaded, for a 17th document run inside the walks of 16 others);
 * -1. */
int browser_exec_buf(browser *b, const char *text, int mode);

/* Runs the exec event registered under event, if any.  0. */
int process_exec(browser *b, const char *event);

/* Runs the plain elements of a document.  0, or -1 when it has no content. */
int process_common(browser *b, mxml_node_t *doc);

/* ---- pages (browser_pages.cpp, browser_menu.cpp, browser_edit.cpp) ------------------------- */

/* The page's header into the record: action, page_id, timeout (-1 without), the title in
 * items[0].  0, or -1 without an action while base_dir is empty, or without memory. */
int parse_common_header(browser *b, mxml_node_t *page);

/* Builds the page into items and, when shown, puts it on the panel under its table.  0 (also
 * for timeout 0: not built), or -1 when the page fails. */
int process_menu(browser *b, mxml_node_t *element);
int process_display(browser *b, mxml_node_t *element);
int process_edit(browser *b, mxml_node_t *element);
extern const ui_state_row menu_state[];
extern const ui_state_row display_state[];
extern const ui_state_row edit_state[];

/* ---- the error page and the timed "close" and "exit" screens (browser_screens.cpp) --------- */
extern const ui_state_row error_state[];
extern const ui_state_row exit_state[];
extern const ui_state_row close_state[];

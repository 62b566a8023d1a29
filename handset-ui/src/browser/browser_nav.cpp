/*
 * browser_nav - the browser's life and its navigation: creation, showing a URL, fetching and
 * posting pages, running a loaded document, going back, the default and error pages, the exec
 * events, closing and exiting.
 *
 * A document runs element after element, and an element may close the browser or load another
 * document under the walk's feet.  Every change of the documents adds one to generation; each
 * walk notes it before an element and ends as soon as it moved, touching nothing of the old
 * document again.  Documents run inside a walk nest on the stack: past 16 the next one is
 * refused as a failing document, so a page that leads back to itself ends on the error page.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "evloop/evloop.h"
#include "browser/browser.h"
#include "browser/browser_ext.h"
#include "browser/browser_utils.h"
#include "browser/browser_xml.h"

// Turns a URL into a running document: browser_show opens the panel, browser_open derives action,
// query and base_dir, and fetch_page writes a request text that browser_exec_buf loads and walks.
// Inside, 0 means handled, 1 a failure whose text stands in the client's statusText, and -1 a
// request that could not be made. show_failure turns a 1 into an error screen, so callers of
// browser_get_page and browser_post_page see only 0 or -1. The current and the previous document
// are held in doc and prev_doc, and a document that fails in its walk or shows no page gives way
// to the previous one.
constexpr uint16_t BROWSER_DEFAULT_PORT = 6900;
constexpr size_t   BROWSER_REQUEST      = 138;     /* "URL:POST:" and 128 characters of path */
constexpr int      BROWSER_ERROR_WAIT   = 3;
/* Documents run inside one another's walk (a redirect, an element going back that fetches its
 * own page again) nest on the stack; a page that leads back to itself would nest for ever. */
constexpr int      BROWSER_MAX_NESTING  = 16;

// One counter for the whole program, not one per browser. Only the guard in browser_exec_buf
// changes it.
static int exec_depth;                               /* documents being run, one in another */

static void free_events(browser *b);
static void free_items(browser *b);
static int  browser_open(browser *b, const char *url);
static int  fetch_page(browser *b, const char *method, const char *path, int mode);
static int  show_failure(browser *b, int rc);
static int  run_page(browser *b, int kind, mxml_node_t *element);
static mxml_node_t *first_element(mxml_node_t *container);
static mxml_node_t *next_element(mxml_node_t *element);

// Takes the second child, because the walks expect one node, such as the text between tags, ahead
// of each element. With the children text, menu, text, hidden the walk visits menu and then
// hidden. NULL when the container is missing or has fewer than two children.
static mxml_node_t *first_element(mxml_node_t *container)
{
    mxml_node_t *n = container ? mxmlGetFirstChild(container) : nullptr;
    return n ? mxmlGetNextSibling(n) : nullptr;
}

// Reads the element's links, so a walk may call it only after generation has shown that the
// element's document still stands.
static mxml_node_t *next_element(mxml_node_t *element)
{
    mxml_node_t *n = mxmlGetNextSibling(element);
    return n ? mxmlGetNextSibling(n) : nullptr;
}

// Relies on the events being packed from slot 0: the first empty slot ends the list. Each event
// owns its document, which is deleted before the record that points to it.
static void free_events(browser *b)
{
    for (int i = 0; i < BROWSER_EVENTS && b->events[i]; i++) {
        mxmlDelete(b->events[i]->doc);
        free(b->events[i]);
        b->events[i] = nullptr;
    }
}

static void free_items(browser *b)
{
    /* every slot: an ext's texts start at 1 even when the page has no title in 0 */
    for (int i = 0; i < BROWSER_ITEMS; i++) {
        free(b->items[i]);
        b->items[i] = nullptr;
    }
}

browser *browser_create(const char *host, uint16_t port, const char *default_page)
{
    browser *b = static_cast<browser *>(calloc(1, sizeof *b));
    if (!b) {
        BROWSER_LOG("browser");
        return nullptr;
    }
    ui_client_init(&b->header);
    // 0 is a valid descriptor, so the zeroed memory must not stand for "not connected"; -1 does.
    b->header.display_fd = b->header.display_fd2 = -1;
    fprintf(stderr, "create uri=(%s)\n", default_page ? default_page : "");
    if (default_page) {
        char decoded[BROWSER_PATH];
        url_decode(default_page, decoded, sizeof decoded);
        snprintf(b->default_page, sizeof b->default_page, "%s", decoded);
        snprintf(b->action, sizeof b->action, "%s", decoded);
    }
    /* A host over 127 characters is refused by the client, not cut. */
    b->client = httpcOpenClient(host ? host : "127.0.0.1", port ? port : BROWSER_DEFAULT_PORT);
    b->timeout = 15;
    b->bstack = b->client ? bstack_create(BROWSER_RING_SLOTS, BROWSER_RING_DATA) : nullptr;
    if (!b->client || !b->bstack) {
        BROWSER_LOG("browser");
        if (b->client)
            httpcCloseClient(b->client);
        free(b);
        return nullptr;
    }
    // The order matters: the first call forgets all earlier registrations, so other modules have
    // to be registered after browser_create. The command module's initialiser is handed b, which
    // is complete by now.
    browser_init_exts();
    browser_register_ext(b, &ext_command);
    return b;
}

// From here on browser_exit closes the browser and returns to its caller instead of ending the
// process.
int browser_filter_exit(browser *b)
{
    b->filter_exit = 1;
    return 0;
}

int browser_show(browser *b, const char *url)
{
    // Closing a shown browser clears opened, so the test below opens the panel afresh and the new
    // page starts with an empty history.
    if (b->opened)
        browser_close(b);
    b->shown = 1;
    if (!b->opened) {
        ui_client_init(&b->header);
        b->header.display_fd = b->header.display_fd2 = -1;
        ui_client_open(&b->header);        /* without panod the pages run unseen */
        b->opened = 1;
    }
    if (browser_open(b, url) < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    return 0;
}

// Splits and completes the URL. With the default page "/app/index.xml", the URL "list?x=1" gives
// query "x=1", action "/app/list.xml" and base_dir "/app". An empty URL means the default page.
static int browser_open(browser *b, const char *url)
{
    EVLOG(4, "default-page=(%s) browser-open=(%s)\n", b->default_page, url ? url : "");
    b->query[0] = '\0';
    b->action[0] = '\0';
    char text[BROWSER_PATH] = "";
    if (url && *url)
        url_decode(url, text, sizeof text);
    else
        snprintf(text, sizeof text, "%s", b->default_page);
    if (!text[0]) {
        BROWSER_LOG("browser");
        fprintf(stderr, "No Specified URL to Open\n");
        return -1;
    }
    // The query is cut off first, so that the tests for '/' and ".xml" below see the path alone.
    if (char *q = strchr(text, '?')) {
        *q = '\0';
        snprintf(b->query, sizeof b->query, "%s", q + 1);
    }
    snprintf(b->action, sizeof b->action, "%s", text);
    if (!strchr(b->action, '/')) {
        if (!b->default_page[0]) {
            fprintf(stderr, "No Path for the Openning File\n");
            return -1;
        }
        const char *slash = strrchr(b->default_page, '/');
        if (!slash) {
            fprintf(stderr, "No Specified Path for File\n");
            return -1;
        }
        std::string full = std::string(b->default_page, (size_t)(slash - b->default_page)) + "/"
                           + b->action;
        snprintf(b->action, sizeof b->action, "%s", full.c_str());
    }
    size_t len = strlen(b->action);
    if (len < 4 || strcmp(b->action + len - 4, ".xml") != 0)
        snprintf(b->action + len, sizeof b->action - len, ".xml");
    // The action holds a '/' by now, its own or the one put in with the default page's directory.
    const char *slash = strrchr(b->action, '/');
    snprintf(b->base_dir, sizeof b->base_dir, "%.*s", (int)(slash - b->action), b->action);
    // A null path stands for the action built above. Only a request that cannot be made closes the
    // browser; a page that fails to load leaves it open on the error screen.
    if (browser_get_page(b, nullptr, 1) < 0) {
        BROWSER_LOG("browser");
        browser_close(b);
        return -1;
    }
    return 0;
}

/* The error text on the panel.  panod draws screen markup only, so the colour panel gets it as a
 * screen of one line (the bare text would leave the page before it on the panel); the text
 * panels show it as it is. */
static void show_error_text(browser *b)
{
    if (browser_colour_panel()) {
        std::string screen = std::string("disp\n<M") + b->client->statusText + "\n";
        ui_client_display(&b->header, screen.c_str());
    } else {
        ui_client_display(&b->header, b->client->statusText);
    }
}

/* A failed load on the panel: the error text in "IN ERROR STATE" for 3 seconds. */
static int show_failure(browser *b, int rc)
{
    if (rc == 1 && b->shown) {
        show_error_text(b);
        ui_client_load_state(&b->header, "IN ERROR STATE", error_state, BROWSER_ERROR_WAIT);
    }
    return 0;
}

static int fetch_page(browser *b, const char *method, const char *path, int mode)
{
    // NULL means the current action, while an empty string is a lost page and goes to the error
    // page.
    if (!path)
        path = b->action;
    if (!path[0]) {
        snprintf(b->client->statusText, sizeof b->client->statusText, "Lost action file");
        browser_error_page(b);
        return 0;
    }
    char text[BROWSER_REQUEST];
    // browser_load_buf takes this text apart again: "URL:GET:/app/list.xml" becomes a GET of
    // "/app/list.xml".
    snprintf(text, sizeof text, "URL:%s:%s", method, path);
    int rc = browser_exec_buf(b, text, mode);
    if (rc < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    return show_failure(b, rc);
}

int browser_get_page(browser *b, const char *path, int mode)
{
    return fetch_page(b, "GET", path, mode);
}

int browser_post_page(browser *b, const char *path, int mode)
{
    return fetch_page(b, "POST", path, mode);
}

static int run_page(browser *b, int kind, mxml_node_t *element)
{
    // The texts belong to one page. They are dropped before the next page fills its own, or lines
    // of a longer page would remain behind a shorter one.
    free_items(b);
    return kind == MXT_MENU ? process_menu(b, element)
         : kind == MXT_DISPLAY ? process_display(b, element)
                               : process_edit(b, element);
}

// Loads the text, makes its document the current one and runs its elements in order. 0 when a page
// is up, a redirect was followed or an element moved the browser elsewhere; 1 with the error text
// set; -1 when nothing could be requested.
int browser_exec_buf(browser *b, const char *text, int mode)
{
    if (exec_depth >= BROWSER_MAX_NESTING) {
        fprintf(stderr, "browser:%s:line %d:recv error:%d documents run one in another\n",
                __func__, __LINE__, exec_depth);
        snprintf(b->client->statusText, sizeof b->client->statusText, "File.xml Error");
        return 1;
    }
    // The destructor counts down on every return below, so no early exit can leave the depth too
    // high.
    struct depth_guard {
        depth_guard() { exec_depth++; }
        ~depth_guard() { exec_depth--; }
    } nested;
    std::string request = text ? text : "";  /* the text may live in the history's slots */
    free_events(b);
    // Only one earlier document is kept. In nested runs this can free the document an outer walk
    // stands on, which is why that walk compares generation before it touches its element again.
    if (b->prev_doc)
        mxmlDelete(b->prev_doc);
    b->prev_doc = b->doc;
    b->prev_page = b->page;
    b->doc = nullptr;
    b->page = nullptr;
    b->generation++;
    int rc = browser_load_buf(b, request.c_str(), mode);
    if (rc < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    if (rc == 1)
        return 1;

    // Noted after the load, so this document's own change is not taken for a move.
    const unsigned gen = b->generation;
    char pending[BROWSER_PATH] = "";
    int failed = 0, shown = 0;
    mxml_node_t *keep = nullptr;
    for (mxml_node_t *n = first_element(b->doc); n; n = next_element(n)) {
        b->page = n;
        int kind = mxmltree_type(n);
        switch (kind) {
        case MXT_MENU:
        case MXT_DISPLAY:
        case MXT_EDIT:
            rc = run_page(b, kind, n);
            // The nested run has already settled doc, page and the panel; restoring anything here
            // would undo its work.
            if (b->generation != gen)
                return 0;
            if (rc < 0) {
                failed = 1;
                BROWSER_LOG("browser");
            } else if (b->timeout != 0) {
                // A page with timeout 0 is not shown and does not count. Of several shown pages
                // the last one is kept, and a shown page cancels any redirect collected before it.
                shown = 1;
                keep = n;
                pending[0] = '\0';
            }
            break;
        case MXT_HIDDEN:
        case MXT_SEND:
        case MXT_EXT:
        case MXT_WRITE:
        case MXT_COMMAND:
            rc = kind == MXT_HIDDEN ? process_hidden(b, n)
               : kind == MXT_SEND   ? process_send(b, n)
               : kind == MXT_EXT    ? process_ext(b, n, 1)
               : kind == MXT_WRITE  ? process_write(b, n)
                                    : process_cmd(b, n);
            if (b->generation != gen)
                return 0;
            if (rc < 0)
                BROWSER_LOG("browser");
            break;
        case MXT_EXIT:
        case MXT_CLOSE:
            if ((kind == MXT_EXIT ? process_exit(b, n) : process_close(b, n)) == 0)
                return 0;
            if (b->generation != gen)
                return 0;
            failed = 1;
            BROWSER_LOG("browser");
            break;
        default:
            fprintf(stderr, "browser:%s:line %d:recv error:kind %d in a document\n", __func__,
                    __LINE__, kind);
            break;
        }
        // Until a page is shown, the latest action attribute is the redirect. It is copied because
        // the attribute is freed with the document, before the redirect is fetched.
        if (!shown) {
            const char *action = mxmlElementGetAttr(n, "action");
            if (action)
                snprintf(pending, sizeof pending, "%s", action);
        }
    }
    print_bstack(b);

    // One failed element outweighs a shown page. On success page goes back to the shown element,
    // since the walk may have moved it on to a later hidden or send.
    if (!failed && shown) {
        b->page = keep;
        if (b->prev_doc)
            mxmlDelete(b->prev_doc);
        b->prev_doc = nullptr;
        b->prev_page = nullptr;
        return 0;
    }
    // Nothing to keep: the previous document and page come back, and the change is counted like
    // any other. This precedes the redirect, so that the redirect's run starts from the restored
    // document.
    mxmlDelete(b->doc);
    b->doc = b->prev_doc;
    b->page = b->prev_page;
    b->prev_doc = nullptr;
    b->prev_page = nullptr;
    b->generation++;
    if (failed) {
        snprintf(b->client->statusText, sizeof b->client->statusText, "File.xml Error");
        return 1;
    }
    if (pending[0])
        browser_get_page(b, pending, 1);
    return 0;
}

// The history yields either a page's own text, which is parsed without a request, or a "URL:GET:"
// text, which is fetched again. mode goes on to browser_load_buf: 1 pushes the fetched page, 2
// replaces the current entry, 0 leaves the history alone.
int browser_prev_page(browser *b, int mode)
{
    const char *data = bstack_pop_data(b->bstack, b->action);
    if (data) {
        if (!b->action[0])
            snprintf(b->action, sizeof b->action, "%s", bstack_current_name(b->bstack));
        int rc = browser_exec_buf(b, data, mode);
        if (rc < 0) {
            BROWSER_LOG("browser");
            return -1;
        }
        return show_failure(b, rc);
    }
    if (!b->action[0]) {
        fprintf(stderr, "No Action to Redirect\n");
        // Returns only when exits are filtered, hence the return that follows.
        browser_exit(b);
        return 0;
    }
    if (b->bstack->count > 0)
        return browser_get_page(b, nullptr, 1);

    // With nothing in the history the action's last part decides. "/app/exit" ends the browser and
    // "/app/close" closes it, but "/app/exit.xml" has a dot and is fetched as a page.
    const char *slash = strrchr(b->action, '/');
    std::string last = slash ? slash + 1 : b->action;
    int is_exit = last.compare(0, 4, "exit") == 0;
    int is_close = last.compare(0, 5, "close") == 0;
    if (is_exit || is_close) {
        if (last.find('.') != std::string::npos)
            return browser_get_page(b, nullptr, 1);
        if (is_exit)
            browser_exit(b);
        else
            browser_close(b);
        return 0;
    }
    const char *current = bstack_current_name(b->bstack);
    if (strrncmp(current, last.c_str(), last.size()) == 0)
        return browser_get_page(b, nullptr, 1);
    fprintf(stderr, "p=(%s) current_name=(%s)\n", last.c_str(), current);
    browser_exit(b);
    return 0;
}

// Clears the history before the fetch, so going back cannot lead behind the default page. Without
// any page to fetch the browser exits.
int browser_default_page(browser *b)
{
    bstack_clear(b->bstack);
    std::string page = b->default_page[0] ? b->default_page : bstack_current_name(b->bstack);
    if (page.empty()) {
        browser_exit(b);
        return 0;
    }
    if (browser_get_page(b, page.c_str(), 1) < 0) {
        BROWSER_LOG("browser");
        browser_exit(b);
        return -1;
    }
    return 0;
}

int browser_error_page(browser *b)
{
    if (b->shown) {
        show_error_text(b);
        ui_client_load_state(&b->header, "ERROR STATE", error_state, BROWSER_ERROR_WAIT);
    }
    return 0;
}

int process_exec(browser *b, const char *event)
{
    for (int i = 0; i < BROWSER_EVENTS && b->events[i]; i++) {
        EVLOG(4, "browser->events[%d]->event=%s event=%s\n", i, b->events[i]->event, event);
        if (strcmp(b->events[i]->event, event) == 0) {
            // Only the first event of that name runs. The loop must end here, as the run may have
            // loaded another document and freed the events.
            process_common(b, b->events[i]->doc);
            break;
        }
    }
    return 0;
}

// Runs a document that has no page of its own, such as an event's. A menu, display or edit in it
// is reported and skipped. A missing or empty document gives -1 with EINVAL.
int process_common(browser *b, mxml_node_t *doc)
{
    if (!doc || !mxmlGetFirstChild(doc)) {
        errno = EINVAL;
        BROWSER_LOG("browser");
        return -1;
    }
    const unsigned gen = b->generation;
    for (mxml_node_t *n = first_element(doc); n; n = next_element(n)) {
        int kind = mxmltree_type(n), rc;
        switch (kind) {
        case MXT_HIDDEN:
        case MXT_SEND:
        case MXT_EXT:
        case MXT_WRITE:
        case MXT_COMMAND:
            rc = kind == MXT_HIDDEN ? process_hidden(b, n)
               : kind == MXT_SEND   ? process_send(b, n)
               : kind == MXT_EXT    ? process_ext(b, n, 0)
               : kind == MXT_WRITE  ? process_write(b, n)
                                    : process_cmd(b, n);
            // The element may have freed this very document by loading another, so the walk leaves
            // before it asks for the next element.
            if (b->generation != gen)
                return 0;
            if (rc < 0)
                BROWSER_LOG("browser");
            break;
        case MXT_EXIT:
        case MXT_CLOSE:
            if ((kind == MXT_EXIT ? process_exit(b, n) : process_close(b, n)) == 0)
                return 0;
            BROWSER_LOG("browser");
            break;
        default:
            fprintf(stderr, "browser:%s:line %d:recv error:kind %d in a plain document\n",
                    __func__, __LINE__, kind);
            break;
        }
    }
    return 0;
}

// Drops the pages, the history, and the client's variables and headers, but keeps the client and
// the browser itself, so browser_show can use it again.
int browser_close(browser *b)
{
    fprintf(stderr, "browser close: default_page(%s)\n", b->default_page);
    bstack_clear(b->bstack);
    free_items(b);
    if (b->doc)
        mxmlDelete(b->doc);
    if (b->prev_doc)
        mxmlDelete(b->prev_doc);
    b->doc = b->prev_doc = nullptr;
    b->page = b->prev_page = nullptr;
    // Tells each walk still on the stack that its document is gone.
    b->generation++;
    if (b->shown) {
        ui_client_close(&b->header);
        b->opened = 0;
        b->shown = 0;
    }
    httpcFreeVars(b->client);
    httpcFreeHeaders(b->client);
    return 0;
}

// Does not return unless exits are filtered; b is gone before the process ends, so callers must
// not count on cleanup after this call.
int browser_exit(browser *b)
{
    if (b->filter_exit)
        return browser_close(b);
    fprintf(stderr, "browser exit: default_page(%s)\n", b->default_page);
    httpcCloseClient(b->client);
    free_items(b);
    if (b->doc)
        mxmlDelete(b->doc);
    if (b->shown) {
        ui_client_close(&b->header);
        b->opened = 0;
    }
    bstack_free(b->bstack);
    // Read before b is freed, since the process ends with it.
    int code = b->exit_code;
    free(b);
    exit(code);
}

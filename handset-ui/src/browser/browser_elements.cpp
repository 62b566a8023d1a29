/*
 * browser_elements - running the plain elements of a page: "hidden" (a request variable),
 * "send" (a text over a socket), "write" (a text into an existing file), "exit" and "close"
 * (at once or after a timed screen), "ext" (methods of a module) and commands (methods of the
 * "command" module).
 * "write" opens the file for writing only: it never creates or truncates one, so a page can
 * set a device file or the start of a settings file but cannot make files appear.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/devpath.h"
#include "browser/browser.h"
#include "browser/browser_ext.h"
#include "browser/browser_utils.h"
#include "browser/browser_xml.h"

static int end_browser(browser *b, mxml_node_t *element, const ui_state_row *table, int is_exit);
static int add_text(browser *b, const char *text);

int process_hidden(browser *b, mxml_node_t *element)
{
    const char *name = mxmlElementGetAttr(element, "name");
    if (!name) {
        errno = EINVAL;
        BROWSER_LOG("browser");
        return -1;
    }
    char n[BROWSER_NAME], text[BROWSER_VALUE];
    snprintf(n, sizeof n, "%s", name);
    mxmltree_gettext2(b, element, text, sizeof text);
    if (httpcPushVar(b->client, n, text) < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    return 0;
}

int process_send(browser *b, mxml_node_t *element)
{
    const char *path = mxmlElementGetAttr(element, "path");
    if (!path) {
        errno = EINVAL;
        BROWSER_LOG("browser");
        return -1;
    }
    char text[BROWSER_VALUE];
    mxmltree_gettext2(b, element, text, sizeof text);
    if (browser_send_msg(path, text, strlen(text)) < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    return 0;
}

int process_write(browser *b, mxml_node_t *element)
{
    const char *path = mxmlElementGetAttr(element, "path");
    if (!path) {
        errno = EINVAL;
        BROWSER_LOG("browser");
        return 0;
    }
    char text[BROWSER_LONG_TEXT];
    mxmltree_gettext2(b, element, text, sizeof text);
    int fd = open(devpath(path).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    size_t len = strlen(text), done = 0;
    while (done < len) {
        ssize_t n = write(fd, text + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            BROWSER_LOG("browser");
            close(fd);
            return -1;
        }
        done += (size_t)n;
    }
    close(fd);
    return 0;
}

/* "exit" and "close": the code, then a timed screen or the end at once. */
static int end_browser(browser *b, mxml_node_t *element, const ui_state_row *table, int is_exit)
{
    const char *code = mxmlElementGetAttr(element, "code");
    b->exit_code = code ? atoi(code) : 0;
    const char *timeout = mxmlElementGetAttr(element, "timeout");
    int seconds = timeout ? atoi(timeout) : 0;
    if (seconds != 0) {
        char text[BROWSER_LONG_TEXT];
        mxmltree_gettext2(b, element, text, sizeof text);
        ui_client_display(&b->header, text);
        ui_client_load_state(&b->header, "EXIT", table, seconds);
        return 0;
    }
    if (is_exit)
        browser_exit(b);
    else
        browser_close(b);
    return 0;
}

int process_exit(browser *b, mxml_node_t *element)
{
    return end_browser(b, element, exit_state, 1);
}

int process_close(browser *b, mxml_node_t *element)
{
    return end_browser(b, element, close_state, 0);
}

int process_cmd(browser *b, mxml_node_t *element)
{
    const char *name = mxmltree_getname(element);
    if (!name || ext_call_method(b, "command", name, element) < 0) {
        errno = EINVAL;
        BROWSER_LOG("browser");
        return -1;
    }
    return 0;
}

/* Appends a display line to items after the title; at most 100 texts.  0 or -1. */
static int add_text(browser *b, const char *text)
{
    for (int i = 1; i <= BROWSER_MAX_TEXTS; i++) {
        if (!b->items[i]) {
            b->items[i] = strdup(text);
            return b->items[i] ? 0 : -1;
        }
    }
    return -1;
}

int process_ext(browser *b, mxml_node_t *element, int add_texts)
{
    mxml_node_t *first = mxmlGetFirstChild(element);
    const char *module = mxmlElementGetAttr(element, "module");
    if (!module)
        module = mxmlElementGetAttr(element, "type");
    if (!first || !module) {
        errno = EINVAL;
        BROWSER_LOG("browser");
        return -1;
    }
    /* A method or a plain element may close the browser or load another document, deleting
     * the one this element stands in: the walk ends there without touching it again. */
    const unsigned gen = b->generation;
    mxml_node_t *n = mxmlGetNextSibling(first);
    for (; n; n = mxmlGetNextSibling(n), n = n ? mxmlGetNextSibling(n) : nullptr) {
        int kind = mxmltree_type(n);
        switch (kind) {
        case MXT_HIDDEN:
        case MXT_SEND:
        case MXT_WRITE: {
            int rc = kind == MXT_HIDDEN ? process_hidden(b, n)
                     : kind == MXT_SEND ? process_send(b, n) : process_write(b, n);
            if (b->generation != gen)
                return 0;
            if (rc < 0)
                BROWSER_LOG("browser");
            break;
        }
        case MXT_EXIT:
        case MXT_CLOSE:
            if ((kind == MXT_EXIT ? process_exit(b, n) : process_close(b, n)) == 0)
                return 0;
            BROWSER_LOG("browser");
            break;
        case MXT_COMMAND: {
            const char *method = mxmltree_getname(n);
            if (strcmp(method, "operation") == 0)
                method = mxmlElementGetAttr(n, "method");
            int rc = method ? ext_call_method(b, module, method, n) : -1;
            if (b->generation != gen)
                return 0;
            if (rc < 0) {
                errno = EINVAL;
                BROWSER_LOG("browser");
                return -1;
            }
            if (add_texts) {
                char text[BROWSER_VALUE];
                mxmltree_gettext2(b, n, text, sizeof text);
                add_text(b, text);
            }
            break;
        }
        default:
            fprintf(stderr, "browser:%s:line %d:recv error:kind %d in an ext\n", __func__,
                    __LINE__, kind);
            browser_prev_page(b, 0);
            return -1;
        }
    }
    return 0;
}

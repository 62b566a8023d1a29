/*
 * browser_menu - the menu page: its title and up to 100 items on the panel as a menu (or a
 * record menu), and menu_state, whose choice handler sends the chosen number under the item's
 * variable name and fetches the item's page.
 *
 * The panel counts the menu's lines from 0, the title being line 0, so a choice of line n is
 * the n-th item; a plain key '1' to '9' chooses the same way.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "browser/browser.h"
#include "browser/browser_pages.h"
#include "browser/browser_xml.h"

static int menu_hookflash(ui_client *ctx, const char *event, const char *data);
static int menu_scroll(ui_client *ctx, const char *event, const char *data);
static int menu_choice(ui_client *ctx, const char *event, const char *data);
static int menu_return(ui_client *ctx, const char *event, const char *data);
static int menu_timeout(ui_client *ctx, const char *event, const char *data);
static int menu_menu(ui_client *ctx, const char *event, const char *data);

const ui_state_row menu_state[] = {
    { "OnHookFlashUp", menu_hookflash },
    { "OnHookFlashDown", menu_hookflash },
    { "OnSKeyPress", speaker_key_press },
    { "OnLRKeyPress", menu_scroll },
    { "OnUpDownKeyPress", menu_scroll },
    { "OnMenuChoice", menu_choice },
    { "OnKeyPress", menu_choice },
    { "OnESCKeyPress", menu_return },
    { "OnTimedOut", menu_timeout },
    { "OnMenuKeyPress", menu_menu },
    { nullptr, nullptr },
};

int process_menu(browser *b, mxml_node_t *element)
{
    if (parse_common_header(b, element) < 0)
        return -1;
    if (b->timeout == 0)
        return 0;
    const char *style_attr = mxmlElementGetAttr(element, "style");
    const bool record = style_attr && strcasecmp(style_attr, "record") == 0;
    if (!mxmlGetFirstChild(element)) {
        errno = EINVAL;
        BROWSER_LOG("browser");
        return -1;
    }
    const unsigned gen = b->generation;
    int count = 0;
    for (mxml_node_t *n = page_first_element(element); n; n = page_next_element(n)) {
        int kind = mxmltree_type(n);
        switch (kind) {
        case MXT_ITEM: {
            if (count == BROWSER_MAX_TEXTS) {
                fprintf(stderr, "Too many items\n");
                return -1;
            }
            char text[PAGE_TITLE];
            mxmltree_gettext2(b, n, text, sizeof text);
            free(b->items[count + 1]);
            b->items[count + 1] = strdup(text);
            if (!b->items[count + 1]) {
                BROWSER_LOG("browser");
                return -1;
            }
            count++;
            break;
        }
        case MXT_HIDDEN:
        case MXT_SEND:
        case MXT_WRITE:
        case MXT_COMMAND:
        case MXT_EXIT:
        case MXT_CLOSE:
            if (page_run_plain(b, n, kind, gen))
                return 0;
            break;
        default:
            /* not a menu's: the page fails, and the browser goes back first */
            fprintf(stderr, "browser:%s:line %d:recv error:kind %d in a menu\n", __func__,
                    __LINE__, kind);
            browser_prev_page(b, 0);
            return -1;
        }
    }
    free(b->items[count + 1]);
    b->items[count + 1] = nullptr;
    if (b->shown) {
        if (record)
            ui_client_record_menu(&b->header, b->items);
        else
            ui_client_menu(&b->header, b->items);
        ui_client_load_state(&b->header, b->items[0], menu_state, b->timeout);
    }
    return 0;
}

static int menu_hookflash(ui_client *ctx, const char *event, const char *)
{
    return page_hookflash(page_browser(ctx), event);
}

static int menu_scroll(ui_client *ctx, const char *, const char *data)
{
    return page_scroll(page_browser(ctx), data, menu_state);
}

/* The n-th "item" of the current menu, or NULL. */
static mxml_node_t *nth_item(browser *b, int n)
{
    for (mxml_node_t *e = page_first_element(b->page); e; e = page_next_element(e))
        if (mxmltree_type(e) == MXT_ITEM && --n == 0)
            return e;
    return nullptr;
}

/* A menu choice (the panel's line number) or a plain key: the n-th item is sent as n under its
 * id (else the page's id) and its page fetched (else the menu's href; else the form posted to
 * the menu's action).  Keys that are no number above 0 choose nothing. */
static int menu_choice(ui_client *ctx, const char *, const char *data)
{
    browser *b = page_browser(ctx);
    if (page_exec_moved(b, "OnMenuChoice"))
        return 0;
    int n = data ? atoi(data) : 0;
    if (n <= 0)
        return 0;
    mxml_node_t *item = nth_item(b, n);
    if (!item)
        return 0;
    const char *id = mxmlElementGetAttr(item, "id");
    std::string name = id ? id : b->page_id;
    if (!name.empty()) {
        char value[16];
        snprintf(value, sizeof value, "%d", n);
        if (httpcPushVar(b->client, name.c_str(), value) < 0)
            BROWSER_LOG("browser");
    }
    b->page_id[0] = '\0';
    const char *href = mxmlElementGetAttr(item, "href");
    std::string to = href ? href : page_attr(b, "href");
    int rc = to.empty() ? browser_post_page(b, nullptr, 1) : browser_get_page(b, to.c_str(), 1);
    if (rc < 0) {
        BROWSER_LOG("browser");
        return -1;
    }
    return 0;
}

static int menu_return(ui_client *ctx, const char *, const char *)
{
    return page_escape(page_browser(ctx));
}

static int menu_timeout(ui_client *ctx, const char *, const char *)
{
    return page_timeout(page_browser(ctx));
}

static int menu_menu(ui_client *ctx, const char *, const char *)
{
    return page_menu_key(page_browser(ctx), menu_state);
}

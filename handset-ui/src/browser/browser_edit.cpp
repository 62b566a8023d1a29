/*
 * browser_edit - the edit form: one input field after the other, each prompted on the panel
 * with its label and value, and edit_state, which keeps what is typed, moves between the
 * fields and posts the form after the last one.
 *
 * items of an edit page: [0] the title, then each field's label and value, then the number
 * of the current field as text ("1" at first), then NULL.  A simple page (text only) is one
 * field whose value is the page's text.
 *
 * The colour panel (LCD kind 3) draws only screen markup, so there the prompt is a markup
 * screen: the label on row 0, the value on the input row 1, where the typed text follows it.
 * The text panels keep the plain "label:\nvalue".  Both end in the value, which the panel
 * takes as the input already typed (its length is sent with the prompt).
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/browser_pages.h"
#include "browser/browser_utils.h"
#include "browser/browser_xml.h"

/* Fields that fit items: the title, a label and a value each, the field number, NULL. */
constexpr int EDIT_MAX_FIELDS = (BROWSER_MAX_TEXTS - 1) / 2;

static int edit_hookflash(ui_client *ctx, const char *event, const char *data);
static int edit_inputing(ui_client *ctx, const char *event, const char *data);
static int edit_enter(ui_client *ctx, const char *event, const char *data);
static int edit_inputed(ui_client *ctx, const char *event, const char *data);
static int edit_return(ui_client *ctx, const char *event, const char *data);
static int edit_timeout(ui_client *ctx, const char *event, const char *data);
static int edit_menu(ui_client *ctx, const char *event, const char *data);

const ui_state_row edit_state[] = {
    { "OnHookFlashUp", edit_hookflash },
    { "OnHookFlashDown", edit_hookflash },
    { "OnSKeyPress", speaker_key_press },
    { "OnKeyPress", edit_inputing },
    { "OnEnterKeyPress", edit_enter },
    { "OnInput", edit_inputed },
    { "OnESCKeyPress", edit_return },
    { "OnTimedOut", edit_timeout },
    { "OnMenuKeyPress", edit_menu },
    { nullptr, nullptr },
};

/* The state's name while a field after the first is prompted: the prompt.  The engine keeps
 * only the pointer, and there is one browser. */
static char prompt_state_name[PAGE_PANEL];

static std::string edit_prompt(const char *label, const char *value)
{
    char text[PAGE_PANEL];
    if (browser_colour_panel())
        snprintf(text, sizeof text, "<i1\ndisp\n<M%s:\n<M%s", label, value);
    else
        snprintf(text, sizeof text, "%s:\n%s", label, value);
    return text;
}

static int set_item(browser *b, int i, const char *text)
{
    char *copy = strdup(text);
    if (!copy)
        return -1;
    free(b->items[i]);
    b->items[i] = copy;
    return 0;
}

/* The field elements ("input", "passwd") of the page, in order. */
static std::vector<mxml_node_t *> field_elements(mxml_node_t *page)
{
    std::vector<mxml_node_t *> fields;
    for (mxml_node_t *e = page_first_element(page); e; e = page_next_element(e)) {
        int kind = mxmltree_type(e);
        if (kind == MXT_INPUT || kind == MXT_PASSWD)
            fields.push_back(e);
    }
    return fields;
}

/* Index in items of the current-field text (the last text); 0 when there is none. */
static int current_slot(browser *b)
{
    int last = 0;
    for (int i = 1; i < BROWSER_ITEMS && b->items[i]; i++)
        last = i;
    return last;
}

/* Puts field k (from 1) on the panel: its charset (the field's, else fallback), a "passwd"
 * masked with its value emptied, the prompt as the state's name when later fields are
 * prompted.  0, or -1 without memory. */
static int prompt_field(browser *b, int k, mxml_node_t *field, const char *fallback,
                        bool prompt_as_name)
{
    const char *charset = field ? mxmlElementGetAttr(field, "charset") : nullptr;
    if (!charset)
        charset = fallback;
    const bool masked = field && mxmltree_type(field) == MXT_PASSWD;
    const int label = 2 * k - 1, value = 2 * k;
    if (masked && set_item(b, value, "") < 0)
        return -1;
    for (int i = 1; i <= 2 * k && b->items[i]; i++)
        fprintf(stderr, "browser->items[%d]=(%s)\n", i, b->items[i]);
    std::string prompt = edit_prompt(b->items[label], b->items[value]);
    if (!b->shown)
        return 0;
    if (masked)
        ui_client_input_password(&b->header, prompt.c_str(), charset, 0);
    else
        ui_client_input(&b->header, prompt.c_str(), charset, (int)strlen(b->items[value]));
    if (prompt_as_name) {
        snprintf(prompt_state_name, sizeof prompt_state_name, "%s", prompt.c_str());
        ui_client_load_state(&b->header, prompt_state_name, edit_state, b->timeout);
    } else {
        ui_client_load_state(&b->header, b->items[0], edit_state, b->timeout);
    }
    return 0;
}

static int fail_page(browser *)
{
    BROWSER_LOG("browser");
    return -1;
}

int process_edit(browser *b, mxml_node_t *element)
{
    if (parse_common_header(b, element) < 0)
        return -1;
    if (b->timeout == 0)
        return 0;
    const char *page_charset = mxmlElementGetAttr(element, "charset");
    if (!page_charset)
        page_charset = "ALPHABET";

    if (is_simple_node(element)) {
        char value[PAGE_LINE];
        mxmltree_gettext2(b, element, value, sizeof value);
        if (set_item(b, 1, b->page_id[0] ? b->page_id : b->items[0]) < 0
            || set_item(b, 2, value) < 0 || set_item(b, 3, "1") < 0)
            return fail_page(b);
        std::string prompt = edit_prompt(b->items[1], b->items[2]);
        if (b->shown) {
            ui_client_input(&b->header, prompt.c_str(), page_charset, (int)strlen(b->items[2]));
            snprintf(prompt_state_name, sizeof prompt_state_name, "%s", prompt.c_str());
            ui_client_load_state(&b->header, prompt_state_name, edit_state, b->timeout);
        }
        return 0;
    }

    const unsigned gen = b->generation;
    int fields = 0;
    mxml_node_t *first = nullptr;
    for (mxml_node_t *n = page_first_element(element); n; n = page_next_element(n)) {
        int kind = mxmltree_type(n);
        switch (kind) {
        case MXT_INPUT:
        case MXT_PASSWD: {
            if (fields == EDIT_MAX_FIELDS) {
                fprintf(stderr, "Too many fields\n");
                return -1;
            }
            const char *title = mxmlElementGetAttr(n, "title");
            const char *id = mxmlElementGetAttr(n, "id");
            char label[PAGE_TITLE], value[PAGE_LINE] = "";
            snprintf(label, sizeof label, "%s",
                     title ? title : id ? id : b->page_id[0] ? b->page_id : b->items[0]);
            if (kind == MXT_INPUT)
                mxmltree_gettext2(b, n, value, sizeof value);
            if (set_item(b, 2 * fields + 1, label) < 0 || set_item(b, 2 * fields + 2, value) < 0)
                return fail_page(b);
            if (!first)
                first = n;
            fields++;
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
            fprintf(stderr, "browser:%s:line %d:recv error:kind %d in an edit page\n", __func__,
                    __LINE__, kind);
            httpcFreeVars(b->client);
            browser_prev_page(b, 0);
            return -1;
        }
    }
    if (fields == 0) {                      /* nothing to prompt: fails as a page does */
        fprintf(stderr, "browser:%s:line %d:recv error:an edit page without a field\n",
                __func__, __LINE__);
        return -1;
    }
    if (set_item(b, 2 * fields + 1, "1") < 0)
        return fail_page(b);
    return prompt_field(b, 1, first, "ALPHABET", false) < 0 ? fail_page(b) : 0;
}


/* ---- handlers ------------------------------------------------------------------------------ */

static int edit_hookflash(ui_client *ctx, const char *event, const char *)
{
    return page_hookflash(page_browser(ctx), event);
}

static int edit_inputing(ui_client *ctx, const char *, const char *)
{
    browser *b = page_browser(ctx);
    if (page_exec_moved(b, "OnKeyPress"))
        return 0;
    return page_reload(b, edit_state);
}

/* Prompts field k + 1 (the current field becomes k + 1). */
static int edit_next(browser *b, int slot, int k)
{
    char number[PAGE_TITLE];
    snprintf(number, sizeof number, "%d", k + 1);
    if (set_item(b, slot, number) < 0)
        return fail_page(b);
    std::vector<mxml_node_t *> fields = field_elements(b->page);
    mxml_node_t *field = k < (int)fields.size() ? fields[k] : nullptr;
    const char *page_charset = mxmlElementGetAttr(b->page, "charset");
    return prompt_field(b, k + 1, field, page_charset ? page_charset : "ALPHABET", true) < 0
               ? fail_page(b) : 0;
}

/* One variable per field (element fields: the id, else the page's id, else the label; a
 * simple page: the page's id, else simple_name, NULL keeping the page's id even when empty),
 * then the post to `to` (empty: the current action).  A push that fails goes back. */
static int edit_submit(browser *b, const char *simple_name, const std::string &to)
{
    int rc = 0;
    if (is_simple_node(b->page)) {
        std::string name = b->page_id[0] || !simple_name ? b->page_id : simple_name;
        rc = httpcPushVar(b->client, name.c_str(), b->items[2] ? b->items[2] : "");
    } else {
        std::vector<mxml_node_t *> fields = field_elements(b->page);
        for (size_t i = 0; i < fields.size() && rc == 0; i++) {
            const char *id = mxmlElementGetAttr(fields[i], "id");
            const char *label = b->items[2 * i + 1], *value = b->items[2 * i + 2];
            const char *name = id ? id : b->page_id[0] ? b->page_id : label;
            rc = httpcPushVar(b->client, name ? name : "", value ? value : "");
        }
    }
    if (rc < 0) {
        BROWSER_LOG("browser");
        browser_prev_page(b, 0);
        return -1;
    }
    if (browser_post_page(b, to.empty() ? nullptr : to.c_str(), 1) < 0) {
        BROWSER_LOG("browser");
        browser_prev_page(b, 0);
    }
    return 0;
}

/* The current field k and the number of fields n; 0 when the page holds no form. */
static int edit_position(browser *b, int *k, int *n)
{
    int slot = current_slot(b);
    if (slot < 3 || !b->page)
        return 0;
    *n = (slot - 1) / 2;
    *k = atoi(b->items[slot]);
    if (*k < 1 || *k > *n)
        return 0;
    return slot;
}

/* The typed text of the current field ("OnInput"). */
static int edit_inputed(ui_client *ctx, const char *, const char *data)
{
    browser *b = page_browser(ctx);
    if (page_exec_moved(b, "OnInput"))
        return 0;
    int k = 0, n = 0, slot = edit_position(b, &k, &n);
    if (!slot)
        return 0;
    char value[PAGE_LINE];
    snprintf(value, sizeof value, "%s", data ? data : "");
    if (set_item(b, 2 * k, value) < 0)
        return fail_page(b);
    if (k == n)
        return edit_submit(b, nullptr, page_attr(b, "OnInput"));
    return edit_next(b, slot, k);
}

/* OK on an empty input: the current field is emptied. */
static int edit_enter(ui_client *ctx, const char *, const char *)
{
    browser *b = page_browser(ctx);
    if (page_exec_moved(b, "OnEnterKeyPress"))
        return 0;
    int k = 0, n = 0, slot = edit_position(b, &k, &n);
    if (!slot)
        return 0;
    if (set_item(b, 2 * k, "") < 0)
        return fail_page(b);
    if (k == n)
        return edit_submit(b, "input", "");
    return edit_next(b, slot, k);
}

/* Escape: on the first field the page's escape page (else back); on a later one the field
 * before is prompted again. */
static int edit_return(ui_client *ctx, const char *, const char *)
{
    browser *b = page_browser(ctx);
    if (page_exec_moved(b, "OnEsc") || page_exec_moved(b, "OnESCKeyPress"))
        return 0;
    int k = 0, n = 0, slot = edit_position(b, &k, &n);
    if (slot && k > 1)
        return edit_next(b, slot, k - 2);
    std::string to = page_attr(b, "OnEsc");
    if (to.empty())
        to = page_attr(b, "OnESCKeyPress");
    if (!to.empty() && browser_get_page(b, to.c_str(), 1) == 0)
        return 0;
    if (!to.empty())
        BROWSER_LOG("browser");
    return browser_prev_page(b, 0);
}

static int edit_timeout(ui_client *ctx, const char *, const char *)
{
    return page_timeout(page_browser(ctx));
}

static int edit_menu(ui_client *ctx, const char *, const char *)
{
    return page_menu_key(page_browser(ctx), edit_state);
}

/*
 * browser_screens - the tables of the screens that are not pages: the error page (any key, the
 * menu key or its 3-second time-out go to the default page; escape ends the browsing only when
 * there is no history to go back to) and the timed "close" and "exit" screens.
 */
#include <cstdio>
#include <string>

#include "browser/browser.h"

static int error_return(ui_client *ctx, const char *event, const char *data);
static int error_exit(ui_client *ctx, const char *event, const char *data);
static int close_return(ui_client *ctx, const char *event, const char *data);
static int exit_exit(ui_client *ctx, const char *event, const char *data);

const ui_state_row error_state[] = {
    { "OnKeyPress", error_return },
    { "OnESCKeyPress", error_exit },
    { "OnTimedOut", error_return },
    { "OnMenuKeyPress", error_return },
    { nullptr, nullptr },
};

const ui_state_row close_state[] = {
    { "OnESCKeyPress", close_return },
    { "OnTimedOut", close_return },
    { nullptr, nullptr },
};

const ui_state_row exit_state[] = {
    { "OnInput", exit_exit },
    { "OnESCKeyPress", exit_exit },
    { "OnTimedOut", exit_exit },
    { nullptr, nullptr },
};

/* The header is the first member: the context is the browser. */
static browser *of(ui_client *ctx)
{
    return reinterpret_cast<browser *>(ctx);
}

static int error_return(ui_client *ctx, const char *, const char *)
{
    return browser_default_page(of(ctx));
}

static int error_exit(ui_client *ctx, const char *, const char *)
{
    browser *b = of(ctx);
    if (b->bstack->count == 0)
        browser_exit(b);
    return 0;
}

static int close_return(ui_client *ctx, const char *, const char *)
{
    return browser_close(of(ctx));
}

/* The "action" of the element the browser points at (the "exit" element, or the page that
 * holds it) is fetched; without one, or when it cannot be fetched, the browsing ends. */
static int exit_exit(ui_client *ctx, const char *, const char *)
{
    browser *b = of(ctx);
    const char *action = b->page ? mxmlElementGetAttr(b->page, "action") : nullptr;
    if (!action || !*action) {
        browser_exit(b);
        return 0;
    }
    std::string path = action;                  /* the fetch replaces the document */
    if (browser_get_page(b, path.c_str(), 1) < 0) {
        BROWSER_LOG("browser");
        browser_exit(b);
    }
    return 0;
}

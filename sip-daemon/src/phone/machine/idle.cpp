/*
 * idle - the line rows of IDLE, IDLE-ERROR, HW-FAIL and LOGOUT: registration news, going off
 * hook, incoming calls, a held call offered back, and the user's logout and login.
 * What the handset hears of each is its dialect's (ui_dialect.h).
 */
#include "phone/machine/line_handlers.h"

#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/machine/line_steps.h"
#include "agent/phone.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/klog.h"
#include "agent/alias.h"
#include "signalling/register/alias_register.h"

#include <cstdlib>

static int alias_is_registered(void *item, void *unused);
static void idle_server_ready(line *l);

/* A registration failure in the CCP dialect and a hardware report only move the line: the
 * STATE message of the move tells the UI. */
int on_registry_fail(void *)
{
    return 0;
}

int on_hw_fail(void *)
{
    return 0;
}

int on_idle_lue_hook_on(void *obj)
{
    auto *l = static_cast<line *>(obj);
    ui_say(handset()->dial_tone, l);
    return 0;
}

int on_idle_lne_disconnect(void *obj)
{
    auto *l = static_cast<line *>(obj);
    ui_say(handset()->server_lost, l);
    return 0;
}

/* ================================================================ an incoming call */

int on_idle_lne_call_in(void *obj)
{
    auto *l = static_cast<line *>(obj);
    call *c = l->call;
    if (!c)
        return -1;
    KLOG("incoming call");
    if (gi_gateway && c->forward_info) {
        ui_say(handset()->call_forwarded, l, c->forward_info);
        free(c->forward_info);
        c->forward_info = nullptr;
    } else {
        char caller[LINE_CALLER_TEXT];
        line_caller_text(l, caller, sizeof caller);
        const char *name = line_get_display_name(l);
        ui_say(handset()->call_in, l, caller, name);
    }
    line_ring_timers(l, true);
    return 0;
}

int on_idle_lne_refresh(void *obj)
{
    line_pending_report(static_cast<line *>(obj));
    return 0;
}

int on_idle_lne_local_ring(void *obj)
{
    auto *l = static_cast<line *>(obj);
    ui_say(handset()->transfer_failed_ring, l);
    return 0;
}

/* ================================================================ registration */

static int alias_is_registered(void *item, void *)
{
    return static_cast<alias *>(item)->i_state == ALIAS_REGISTERED ? 0 : 1;
}

/* The handset may be told which account came up. */
static void idle_server_ready(line *l)
{
    group *g = line_get_group(l);
    auto *a = g ? static_cast<alias *>(klist_search_ex(&g->aliases, nullptr,
                                                          alias_is_registered))
                : nullptr;
    ui_say(handset()->server_ready, l, a);
}

int on_idle_lne_connect(void *obj)
{
    idle_server_ready(static_cast<line *>(obj));
    return 0;
}

int on_idle_error_lne_connect(void *obj)
{
    idle_server_ready(static_cast<line *>(obj));
    return 0;
}

int on_idle_lue_logout(void *obj)
{
    auto *l = static_cast<line *>(obj);
    group *g = line_get_group(l);
    phone *p = line_get_phone(l);
    if (g && p)
        klist_do(&g->aliases, p->links.timer, alias_unregister);
    return 0;
}

int on_logout_lue_login(void *obj)
{
    auto *l = static_cast<line *>(obj);
    group *g = line_get_group(l);
    phone *p = line_get_phone(l);
    if (g && p)
        klist_do(&g->aliases, p->links.timer, alias_register);
    ui_say(handset()->login_asked, l);
    return 0;
}

/* Off hook while not registered gives a busy tone, except peer to peer, which needs no
 * server to call. */
int on_idle_error_lue_hook_on(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (gi_p2p)
        return on_idle_lue_hook_on(l);
    ui_say(handset()->not_logged_in, l);
    return 0;
}

static int idle_error_word(line *l, const char *word)
{
    ui_say(handset()->error_word, l, word);
    return 0;
}

int on_idle_error_lne_auth(void *obj)
{
    return idle_error_word(static_cast<line *>(obj), "AUTH");
}

int on_idle_error_lne_reauth(void *obj)
{
    return idle_error_word(static_cast<line *>(obj), "REAUTH");
}

int on_idle_error_lne_errid(void *obj)
{
    return idle_error_word(static_cast<line *>(obj), "ERRID");
}

/* ================================================================ held calls offered back */

/* The peer took a call off hold while the user is on hook: the signalling made it the current
 * call; it rings as long as an unanswered call would. */
int on_idle_lne_retrieve(void *obj)
{
    auto *l = static_cast<line *>(obj);
    if (!l->call)
        return -1;
    const char *number = line_get_user_name(l);
    ui_say(handset()->reconnect_offer, l, number);
    line_timer_reset(l, line_incoming_call_noresponse_timeout);
    line_timer_set(l, unanswer_exp, line_incoming_call_noresponse_timeout);
    return 0;
}

int on_idle_lue_retrieve(void *obj)
{
    auto *l = static_cast<line *>(obj);
    ui_say(handset()->retrieve_idle, l);
    return on_dial_lue_hold(l);
}

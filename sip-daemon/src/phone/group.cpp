/*
 * group - lines and accounts that belong together, and the operations on all of them at once.
 */
#include "phone/group.h"

#include "phone/call.h"
#include "phone/line.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "signalling/alias.h"
#include "signalling/register/alias_register.h"

#include <cstdlib>
#include <cstring>

static constexpr int GROUP_OPTIONS_DELAY_MS = 1000;   /* OPTIONS keep-alive after registering */

int group_init(group *g, void *phone)
{
    if (!g)
        return -1;
    memset(g, 0, sizeof *g);
    obj_header_init(&g->hdr, "group", phone, group_destroy);
    klist_init(&g->lines, KLIST_UNSORTED, line_destroy, nullptr);
    klist_init(&g->aliases, KLIST_UNSORTED, alias_destroy, alias_cmp);
    return 0;
}

group *group_create(void *phone)
{
    return obj_create(group_init, phone);
}

/* Lines go first: their calls point at the accounts' contacts and give their count back. */
int group_destroy(void *obj)
{
    auto *g = static_cast<group *>(obj);
    if (!g)
        return -1;
    klist_destroy(&g->lines);
    klist_destroy(&g->aliases);
    return obj_release(g);
}

int group_search_by_alias(void *obj, void *dial_digits)
{
    auto *g = static_cast<group *>(obj);
    return klist_search_ex(&g->aliases, dial_digits, alias_cmp) ? 0 : 1;
}

alias *group_get_alias_by_id(group *g, int *id)
{
    return static_cast<alias *>(klist_search_ex(&g->aliases, id, alias_id_cmp));
}

int group_connect_ui(group *g, klist *socks)
{
    KLOG("CHECKPOINT");
    for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
         l = static_cast<line *>(klist_next(&g->lines, l)))
        if (line_connect_ui(l, socks) < 0)
            break;
    return 0;
}

int group_connect_mg(group *g, ktimer *timer)
{
    KLOG("CHECKPOINT");
    for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
         l = static_cast<line *>(klist_next(&g->lines, l)))
        line_connect_mg(l, timer);
    return 0;
}

int group_register(group *g, ktimer *timer)
{
    if (gi_p2p == 2)
        return 0;
    if (gi_mul_svr) {
        klist_do(&g->aliases, timer, alias_register);
        return 0;
    }
    auto *a = static_cast<alias *>(klist_first(&g->aliases));
    if (!a)
        return 0;
    a->i_reg_expires = a->i_expires;
    ktimer_set(timer, 0, alias_register_timer, a);
    if (gi_reg_mode)
        ktimer_set(timer, GROUP_OPTIONS_DELAY_MS, alias_options_timer, a);
    return 0;
}

int group_subscriber(group *g, ktimer *timer)
{
    KLOG("CHECKPOINT");
    klist_do(&g->aliases, timer, alias_subscriber);
    return 0;
}

/* A Replaces value names a dialog by its whole Call-ID and both tags: matching a leading part
 * of the Call-ID alone would let anyone who guesses one take over a live call. */
call *group_search_call_by_replaces(group *g, const char *text)
{
    for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
         l = static_cast<line *>(klist_next(&g->lines, l))) {
        if (l->call && call_replaces_cmp(l->call, const_cast<char *>(text)) == 0)
            return l->call;
        auto *c = static_cast<call *>(klist_search_ex(&l->pending_calls, const_cast<char *>(text),
                                                       line_search_replaces));
        if (c)
            return c;
    }
    return nullptr;
}

/*
 * group - lines and accounts that belong together, and the operations on all of them at once.
 */
#include "agent/group.h"

#include "agent/call.h"
#include "agent/line.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "agent/alias.h"

#include <cstdlib>
#include <cstring>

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

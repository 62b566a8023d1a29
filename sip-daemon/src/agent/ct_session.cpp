/*
 * ct_session - call-transfer sessions: their lifetime and the compares the phone's lookups
 * use.  Their two timers are in phone/calls/ct_session_timers.cpp, the session machine's
 * table in phone/machine/ct_session_table.cpp, its handlers in phone/calls/.
 */
#include "agent/ct_session.h"

#include "agent/call.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"
#include "sipstack/ksip_dialog.h"

#include <cstring>

// Keeps the pair of calls a transfer spans and lets the phone find the session from a transaction,
// a SIP message or one of its calls. A new session has both slots empty, and either may stay so,
// hence the null tests in the compares. Destroying a session cancels its timers first, then
// destroys whatever calls it still holds.
int ct_session_init(ct_session *s, void *line)
{
    memset(s, 0, sizeof *s);
    obj_header_init(&s->hdr, "ct_session", line, ct_session_destroy);
    return 0;
}

ct_session *ct_session_create(line *l)
{
    return obj_create(ct_session_init, static_cast<void *>(l));
}

int ct_session_destroy(void *obj)
{
    auto *s = static_cast<ct_session *>(obj);
    if (!s)
        return -1;
    if (auto *p = static_cast<phone *>(obj_find_parent(s, "phone")))
        ktimer_reset_all(p->links.timer, s);        /* its release and NOTIFY timers */
    // A call that the line also holds must be taken out of its slot beforehand, as
    // line_forget_own_call does, or it would be destroyed twice. An empty slot is harmless:
    // call_destroy returns -1 for NULL.
    call_destroy(s->first_call);
    call_destroy(s->second_call);
    return obj_release(s);
}

int ct_session_cmp_common(void *s, void *key)
{
    return s == key ? 0 : 1;
}

int ct_session_cmp_trans(void *obj, void *tr)
{
    auto *s = static_cast<ct_session *>(obj);
    return (s->first_call && s->first_call->inv_trans == tr) ||
                   (s->second_call && s->second_call->inv_trans == tr)
               ? 0
               : 1;
}

int ct_session_cmp_dialog_uac(void *obj, void *response)
{
    auto *s = static_cast<ct_session *>(obj);
    auto *msg = static_cast<ksip_message *>(response);
    // One matching call is enough; the second is tried only if the first is absent, has no dialog
    // or does not match.
    for (call *c : { s->first_call, s->second_call })
        if (c && c->dialog && ksip_dialog_match_as_uac(c->dialog, msg) == 0)
            return 0;
    return 1;
}

int ct_session_cmp_dialog_uas(void *obj, void *request)
{
    auto *s = static_cast<ct_session *>(obj);
    auto *msg = static_cast<ksip_message *>(request);
    KLOG("try to match uas in first call");
    if (s->first_call && s->first_call->dialog &&
        ksip_dialog_match_as_uas(s->first_call->dialog, msg) == 0)
        return 0;
    KLOG("try to match uas in second call");
    if (s->second_call && s->second_call->dialog &&
        ksip_dialog_match_as_uas(s->second_call->dialog, msg) == 0)
        return 0;
    return 1;
}

int ct_session_cmp_call(void *obj, void *c)
{
    auto *s = static_cast<ct_session *>(obj);
    // Without the test of c, a null key would match every session that has an empty slot.
    return c && (s->first_call == c || s->second_call == c) ? 0 : 1;
}

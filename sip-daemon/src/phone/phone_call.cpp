/*
 * phone_call - the phone's SIP operations on calls.
 * Built so far: the choice of account.  Not built yet: every call operation logs its name and
 * refuses.
 */
#include "phone/phone_call.h"

#include "phone/group.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "signalling/alias.h"

// Picks the account for a call by searching a group's alias list, by registration state or by id,
// and hands back null when the group has nothing suitable. The call operations leave their
// parameters unnamed, so they touch no phone, line or call state; they end in the macro below, a
// comma expression that logs first and then yields -1. Its argument must be a string literal,
// because it is joined to the message text at compile time.
#define PHONE_CALL_REFUSE(name) (KLOG(name ": not built yet"), -1)

// Follows the comparison convention of the list search: 0 means a match. The key is ignored, which
// is why the caller can pass null for it.
static int alias_registered_cmp(void *item, void *)
{
    return static_cast<alias *>(item)->i_state == ALIAS_REGISTERED ? 0 : 1;
}

// A registered account is preferred. Only with gi_p2p at 2 does the first account serve regardless
// of its state, because group_register starts no registration in that mode; otherwise null tells
// the caller that no account is registered.
alias *get_registered_alias(group *g)
{
    auto *a = static_cast<alias *>(klist_search_ex(&g->aliases, nullptr, alias_registered_cmp));
    if (!a && gi_p2p == 2)
        a = static_cast<alias *>(klist_first(&g->aliases));
    return a;
}

/* A "#d" prefix passes d - 1 and so picks the account whose i_id is d + 1. */
alias *get_alias_by_id(group *g, int n)
{
    // Example: the prefix "#3" arrives as n = 2 and searches for i_id 4. The key is a local
    // variable, which is enough because it is needed only during the search.
    int id = n + 2;
    return static_cast<alias *>(klist_search_ex(&g->aliases, &id, alias_id_cmp));
}

// The result is -1, not the -2 that the header reserves for having no usable account.
int phone_invite(phone *, line *, const char *)              { return PHONE_CALL_REFUSE("phone_invite"); }
int phone_reinvite(phone *, line *, int)                     { return PHONE_CALL_REFUSE("phone_reinvite"); }
int phone_transfer_invite(phone *, line *, const char *)     { return PHONE_CALL_REFUSE("phone_transfer_invite"); }
int phone_connect(phone *, line *)                           { return PHONE_CALL_REFUSE("phone_connect"); }
int phone_unanswer(phone *, line *, int)                     { return PHONE_CALL_REFUSE("phone_unanswer"); }
int phone_ack(phone *, call *)                               { return PHONE_CALL_REFUSE("phone_ack"); }
int phone_cancel(phone *, call *)                            { return PHONE_CALL_REFUSE("phone_cancel"); }
int phone_bye(phone *, call *)                               { return PHONE_CALL_REFUSE("phone_bye"); }
int phone_refer(phone *, call *, const char *, const char *, const char *)
                                                             { return PHONE_CALL_REFUSE("phone_refer"); }
int phone_dtmf(phone *, line *)                              { return PHONE_CALL_REFUSE("phone_dtmf"); }
int phone_flashhook(phone *, line *)                         { return PHONE_CALL_REFUSE("phone_flashhook"); }
int dtmf_with_sip_info(phone *, line *, const char *)        { return PHONE_CALL_REFUSE("dtmf_with_sip_info"); }

int dtmf_text_valid(const char *)
{
    return 0;
}

void call_add_cached_auth(call *, ksip_message *)
{
}

rfc2833_event *rfc2833_create_event(char)
{
    KLOG("rfc2833_create_event: not built yet");
    return nullptr;
}

// Neither the buffer nor the length is written, so after -1 a caller must not read them.
int rfc2833_fill_buffer(rfc2833_event *, unsigned char *, int *)
{
    return -1;
}

// The pointer is not dereferenced, so the null from rfc2833_create_event can be passed here.
int rfc2833_destroy(rfc2833_event *)
{
    return 0;
}

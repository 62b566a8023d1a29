/*
 * alias - one SIP account: its lifetime, the compares the phone's lookups walk with and the
 * choice of account and number for an outgoing call.  The account's own codec list is built
 * in phone/media/alias_media.cpp.
 */
#include "agent/alias.h"

#include "agent/group.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/contact.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_rfc3264.h"

#include <cstdlib>
#include <cstring>

// Sets up and tears down an account record, matches accounts against a number, id or transaction,
// and picks the account and contact for an outgoing call. The matching functions are callbacks for
// list searches and return 0 on a match; those that look at numbers or registrations search the
// account's own contacts in turn. Call selection first strips an optional prefix from the dialled
// text, then uses mode switches shared with the whole process to decide how the account and
// contact are found.
static int  alias_contact_regtrans_cmp(void *item, void *tr);
static int  alias_has_number(alias *a, const char *dial_digits);

int alias_init(alias *a, void *parent)
{
    // Must come before the header is set up, which it would otherwise wipe. It also leaves the
    // text pointers null, so alias_destroy can free an account whose texts were never filled in.
    memset(a, 0, sizeof *a);
    obj_header_init(&a->hdr, "alias", parent, alias_destroy);
    if (gi_alias_codec && ksip_rfc3264_init(&a->codec_ctx) < 0) {
        KLOG("rfc3264 init error!");
        return -1;
    }
    klist_init(&a->contacts, KLIST_UNSORTED, contact_destroy, contact_cmp);
    return 0;
}

alias *alias_create(void *parent)
{
    alias *a = obj_create(alias_init, parent);
    if (!a) {
        KLOG_SYS("malloc fail");
        exit(-1);
    }
    return a;
}

int alias_destroy(void *p)
{
    auto *a = static_cast<alias *>(p);
    if (!a)
        return -1;
    ksip_rfc3264_free(a->codec_ctx);
    klist_destroy(&a->contacts);
    free(a->s_server);
    free(a->s_proxy);
    free(a->s_home_domain);
    free(a->s_forward_number);
    free(a->s_outbound_proxy);
    free(a->s_sub_remote_tag);
    free(a->s_sub_local_tag);
    // Has to stay last: it may give back the record itself, and the lines above still read its
    // fields.
    return obj_release(a);
}

/* ---------------------------------------------------------------- compares */

/* The key goes into a temporary contact so that the list's own compare decides. */
static int alias_has_number(alias *a, const char *dial_digits)
{
    if (!a || !dial_digits)
        return 0;
    contact key;
    contact_init(&key, a);
    // The key borrows the caller's string; the cast only fits the field type, and the key must not
    // be destroyed as if it owned the text.
    key.s_dial_digits = const_cast<char *>(dial_digits);
    return klist_search(&a->contacts, &key) != nullptr;
}

int alias_cmp(void *item, void *dial_digits)
{
    // Turns the yes/no answer into the list convention, where 0 means found. A null account or
    // null digits therefore gives 1, no match.
    return alias_has_number(static_cast<alias *>(item), static_cast<char *>(dial_digits)) ? 0 : 1;
}

int alias_search_by_dial_digits(void *item, void *dial_digits)
{
    return alias_cmp(item, dial_digits);
}

int alias_forward_cmp(void *item, void *dial_digits)
{
    auto *a = static_cast<alias *>(item);
    if (!alias_has_number(a, static_cast<char *>(dial_digits)))
        return -1;
    // An empty target counts as no forwarding, just like a null one, even when a forward type is
    // set.
    if (a->i_forward_type == 0 || !a->s_forward_number || !*a->s_forward_number)
        return -1;
    return 0;
}

int alias_id_cmp(void *item, void *id)
{
    auto *a = static_cast<alias *>(item);
    int want = *static_cast<int *>(id);
    KLOG("lpst_alias->i_id=%d li_id=%d", a->i_id, want);
    return a->i_id == want ? 0 : 1;
}

static int alias_contact_regtrans_cmp(void *item, void *tr)
{
    return static_cast<contact *>(item)->reg_trans == tr ? 0 : 1;
}

int alias_transaction_cmp(void *item, void *tr)
{
    auto *a = static_cast<alias *>(item);
    // A search within a search: the outer walk goes over accounts, this one over the contacts of
    // one account, since each contact holds its own registration transaction.
    return klist_search_ex(&a->contacts, tr, alias_contact_regtrans_cmp) ? 0 : -1;
}

int alias_subtrans_cmp(void *item, void *tr)
{
    // Plain pointer equality, so a null tr matches an account that has no subscription
    // transaction.
    return static_cast<alias *>(item)->sub_trans == tr ? 0 : 1;
}

int alias_bye_transaction_cmp(void *item, void *tr)
{
    return static_cast<alias *>(item)->last_bye_trans == tr ? 0 : 1;
}

int alias_inv_transaction_cmp(void *item, void *tr)
{
    return static_cast<alias *>(item)->last_inv_trans == tr ? 0 : 1;
}

int alias_registered_count(void *item, void *count)
{
    if (static_cast<alias *>(item)->i_state == ALIAS_REGISTERED)
        ++*static_cast<int *>(count);
    return 0;
}

/* ---------------------------------------------------------------- lookups */

contact *alias_get_contact_by_id(alias *a, int *index)
{
    return static_cast<contact *>(klist_search_ex(&a->contacts, index, contact_id_cmp));
}

char *get_dial_digits(alias *a)
{
    auto *c = static_cast<contact *>(klist_first(&a->contacts));
    // The text still belongs to the contact: the caller must not free it or keep it after the
    // contact is gone.
    return c ? c->s_dial_digits : nullptr;
}

contact *get_contact_by_dial_digits(alias *a, const char *dial_digits)
{
    contact key;
    contact_init(&key, a);
    key.s_dial_digits = const_cast<char *>(dial_digits);
    auto *c = static_cast<contact *>(dial_digits ? klist_search(&a->contacts, &key) : nullptr);
    // An unknown number falls back silently to the first contact, so a non-null result does not
    // prove that the number belongs to the account.
    return c ? c : static_cast<contact *>(klist_first(&a->contacts));
}

/* "#d" in front of the number: d is read as one digit, whatever follows it. */
static int dial_prefix_digit(const char *dial)
{
    if (!dial || dial[0] != '#' || dial[1] < '0' || dial[1] > '9')
        return -1;
    return dial[1] - '0';
}

// The prefix is cut before any account is looked up, so dial stays shortened in every mode and
// also when -1 is returned. With "#2100", d is 2 and dial becomes "100"; with "#2" alone dial
// becomes empty.
int alias_select_for_dial(group *g, char *dial, alias **out_alias, contact **out_contact)
{
    *out_alias = nullptr;
    *out_contact = nullptr;
    int d = dial_prefix_digit(dial);
    if (d >= 0)
        memmove(dial, dial + 2, strlen(dial + 2) + 1);
    alias *a = nullptr;
    contact *c = nullptr;
    // gi_mul_svr wins when both switches are on, and peer-to-peer mode 2 bypasses both so that
    // get_registered_alias can apply its fallback.
    if (gi_mul_svr && gi_p2p != 2) {
        // "#2" passes 1, which finds i_id 3; no prefix passes 0, the same as "#1", and finds i_id
        // 2. An account that is found but not registered is dropped, with no second choice.
        a = get_alias_by_id(g, d >= 0 ? d - 1 : 0);
        if (a && a->i_state != ALIAS_REGISTERED)
            a = nullptr;
        c = a ? static_cast<contact *>(klist_first(&a->contacts)) : nullptr;
    } else if (gi_mul_num && gi_p2p != 2) {
        KLOG("contact=%s", dial);
        // Here the digit picks a number within one account: "#2" gives index 1, while no prefix
        // and "#1" both give 0.
        int index = d >= 0 ? d - 1 : 0;
        a = get_registered_alias(g);
        c = a ? alias_get_contact_by_id(a, &index) : nullptr;
    } else {
        a = get_registered_alias(g);
        c = a ? static_cast<contact *>(klist_first(&a->contacts)) : nullptr;
    }
    if (!a || !c)
        return -1;
    *out_alias = a;
    *out_contact = c;
    return 0;
}

/* ================================================================ the group's accounts */

static int alias_registered_cmp(void *item, void *)
{
    return static_cast<alias *>(item)->i_state == ALIAS_REGISTERED ? 0 : 1;
}

alias *get_registered_alias(group *g)
{
    auto *a = static_cast<alias *>(klist_search_ex(&g->aliases, nullptr, alias_registered_cmp));
    // A registered account is still preferred in mode 2; only without one is the first account
    // used, whatever its state.
    if (!a && gi_p2p == 2)
        a = static_cast<alias *>(klist_first(&g->aliases));
    return a;
}

/* A "#d" prefix passes d - 1 and so picks the account whose i_id is d + 1. */
alias *get_alias_by_id(group *g, int n)
{
    int id = n + 2;
    // The match ignores the registration state, so a caller that needs a registered account must
    // check i_state itself, as alias_select_for_dial does.
    return static_cast<alias *>(klist_search_ex(&g->aliases, &id, alias_id_cmp));
}

/*
 * alias - one SIP account.
 * The record's lifetime and the compares that the phone's lookups walk with live here; the
 * account's own lookups and its codec list come with the accounts' code.
 */
#include "signalling/alias.h"

#include "runtime/klog.h"
#include "runtime/switches.h"
#include "signalling/contact.h"
#include "sipparser/ksip_rfc3264.h"

#include <cstdlib>
#include <cstring>

// Sets up and tears down account records and supplies the compares with which list searches pick
// an account by dialled digits, id or transaction. Each compare takes the list item first and the
// key second, and returns 0 for a match. Two of them search the account's own contacts in turn;
// the others test a single field.
static int alias_contact_regtrans_cmp(void *item, void *tr);

int alias_init(alias *a, void *parent)
{
    // Clearing comes first so that the texts start as NULL: alias_destroy passes them to free
    // whether or not they were ever set.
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
    // obj_create also returns NULL when alias_init fails, so a codec context error ends the
    // process here too and callers never see NULL.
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
    // Has to be last, since it frees the record itself when alias_create made it.
    return obj_release(a);
}

/* ---------------------------------------------------------------- compares */

int alias_cmp(void *item, void *dial_digits)
{
    auto *a = static_cast<alias *>(item);
    if (!a || !dial_digits)
        return 1;
    // The search key is a contact on the stack that borrows the caller's digits for this one
    // search.
    contact key;
    contact_init(&key, a);
    key.s_dial_digits = static_cast<char *>(dial_digits);
    return klist_search(&a->contacts, &key) ? 0 : 1;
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
    // tr is a transaction, not a contact, so this search brings its own compare instead of using
    // contact_cmp.
    return klist_search_ex(&a->contacts, tr, alias_contact_regtrans_cmp) ? 0 : -1;
}

int alias_subtrans_cmp(void *item, void *tr)
{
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

/* ---------------------------------------------------------------- codec list */

/* Not built yet: the account keeps no codec list of its own, so calls use the line's. */
int alias_media_init(alias *a)
{
    (void)a;
    KLOG("alias_media_init: per-account codec lists are not built yet");
    return 0;
}

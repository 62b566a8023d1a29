/*
 * contact - one identity of an account: its lifetime and the compares over an account's
 * contacts.  The registration and authentication code fills the rest of its fields.
 */
#include "agent/contact.h"

#include "runtime/klog.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_www_authenticate.h"

#include <cstdlib>
#include <cstring>

// Sets up and frees the identities of an account and supplies the compares that pick one by
// digits, index or REGISTER transaction. Calls point at a contact and lower its i_call when
// destroyed, so they have to go before it does.
int contact_init(contact *c, void *parent)
{
    memset(c, 0, sizeof *c);
    obj_header_init(&c->hdr, "contact", parent, contact_destroy);
    c->i_cseq = 1;
    c->i_dialog_cseq = 1;
    return 0;
}

contact *contact_create(void *parent)
{
    contact *c = obj_create(contact_init, parent);
    if (!c)
        KLOG_SYS("malloc fail");
    return c;
}

int contact_destroy(void *p)
{
    auto *c = static_cast<contact *>(p);
    if (!c)
        return -1;
    // Texts, From, challenges and credentials belong to the contact; reg_trans is left alone
    // because the stack owns it.
    free(c->s_dial_digits);
    free(c->s_login);
    free(c->s_password);
    free(c->s_display_name);
    free(c->s_reg_call_id);
    ksip_from_free(c->reg_from);
    ksip_www_authenticate_free(c->www_challenge);
    ksip_www_authenticate_free(c->proxy_challenge);
    ksip_authorization_free(c->www_credentials);
    ksip_authorization_free(c->proxy_credentials);
    return obj_release(c);
}

int contact_cmp(void *item, void *key)
{
    auto *a = static_cast<contact *>(item);
    auto *b = static_cast<contact *>(key);
    // Missing digits give -1 rather than 0, so an unfilled contact is never taken for a match.
    if (!a || !b || !a->s_dial_digits || !b->s_dial_digits)
        return -1;
    int rc = strcmp(a->s_dial_digits, b->s_dial_digits);
    return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

int contact_id_cmp(void *item, void *index)
{
    // The key is the address of an int, not the number itself cast to a pointer.
    return static_cast<contact *>(item)->i_index == *static_cast<int *>(index) ? 0 : 1;
}

int contact_transaction_cmp(void *item, void *tr)
{
    auto *c = static_cast<contact *>(item);
    KLOG("id=%d reg_trans=%p trans=%p", c->i_index, (void *)c->reg_trans, tr);
    return c->reg_trans == tr ? 0 : 1;
}

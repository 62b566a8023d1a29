/*
 * msg_lookup - the contact a message names, and small header reads.
 */
#include "signalling/msg_lookup.h"

#include "agent/call.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"

static contact *contact_by_number(alias *a, const char *number);

// Searches the account's list with a throwaway contact as the key; the key only borrows number,
// hence the const_cast.
static contact *contact_by_number(alias *a, const char *number)
{
    contact key;
    contact_init(&key, a);
    key.s_dial_digits = const_cast<char *>(number);
    return static_cast<contact *>(klist_search(&a->contacts, &key));
}

const char *get_mid(const ksip_message *sip)
{
    ksip_header *h = nullptr;
    // A header present without a value counts as missing, so callers can print the result
    // unchecked.
    if (ksip_message_header_get_byname(sip, "Message-ID", 0, &h) < 0 || !h || !h->hvalue)
        return "0";
    return h->hvalue;
}

const char *get_username_from_msg(const ksip_message *sip)
{
    ksip_from *from = ksip_message_get_from(sip);
    return from && from->url ? from->url->username : nullptr;
}

contact *get_contact_from_msg(const ksip_message *sip, alias *a)
{
    // A From without a user part ends here, before the main contact is considered, even with
    // gi_cid_fw_mode on.
    const char *user = get_username_from_msg(sip);
    if (!user)
        return nullptr;
    KLOG("username=%s", user);
    contact *c = contact_by_number(a, user);
    if (!c && gi_cid_fw_mode)
        c = a->main_contact;
    return c;
}

// Matches on the To user, the number that was called; unlike the From lookup it has no
// main-contact fallback, so an unknown number gives NULL.
contact *get_contact_from_received_msg(const ksip_message *sip, alias *a)
{
    ksip_to *to = ksip_message_get_to(sip);
    if (!to || !to->url || !to->url->username)
        return nullptr;
    return contact_by_number(a, to->url->username);
}

void get_vos_key(const ksip_message *sip, call *c)
{
    if (!gi_vos_crypt || !sip || !c || !sip->call_id || !sip->call_id->number ||
        !*sip->call_id->number)
        return;
    // The cast keeps bytes above 127 positive where char is signed: 0xE9 gives 233, not -23.
    c->vos_key = static_cast<unsigned char>(sip->call_id->number[0]);
    KLOG("vos_key=%d", c->vos_key);
}

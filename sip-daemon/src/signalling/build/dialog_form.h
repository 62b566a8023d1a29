/*
 * dialog_form - what the requests sent inside a call share: the start line, To, From and
 * Call-ID taken from the call's dialog (or copied from the request a retry replaces), the
 * two ways the CSeq counts on, and the Contact made from the request's own From user.
 * The CSeq counters are shared with the contact: a callee's dialog counts on from the
 * INVITE it answered, a caller's from the INVITE the contact sent, and a counter advanced
 * by a build that fails later stays advanced.
 */
#pragma once

#include <memory>

#include "sipparser/ksip_message.h"

struct alias;
struct contact;
struct phone;
struct ksip_dialog;

/* How a request counts on (see dialog_next_cseq). */
enum {
    DIALOG_CSEQ_FOLLOW = 0,   /* re-INVITE, NOTIFY, INFO: the contact's counter follows the dialog */
    DIALOG_CSEQ_STEP   = 1,   /* BYE, REFER: the contact's counter steps by one on its own */
};

/* Owns a message while it is built, so an early return or a throw cannot leak it. */
struct dialog_msg_free {
    void operator()(ksip_message *m) const { ksip_message_free(m); }
};
using dialog_msg = std::unique_ptr<ksip_message, dialog_msg_free>;

/* A new empty message; NULL after logging `init_error` (each builder has its own text). */
dialog_msg dialog_msg_new(const char *init_error);

/*
 * Method, SIP/2.0, the Request-URI from the dialog (the peer's contact; with
 * gi_ignore_contact and an account, its user at the account's proxy), copies of the
 * dialog's remote URI as To and local URI as From, tags included, and its Call-ID.
 * 0, or -1 when a part cannot be copied (logged).
 */
int dialog_fill_start(ksip_message *sip, const char *method, const ksip_dialog *d, alias *a);
/* The same parts copied from another request (a challenged one, or the INVITE a CANCEL
 * ends); 0, or -1 when the request lacks one. */
int dialog_copy_start(ksip_message *sip, const char *method, const ksip_message *from);
/* Copies of from's Route headers, in order, after those sip has: a retry goes the way the
 * challenged request went (its record-routing proxies, the outbound proxy first when it had
 * one).  0, or -1 when one cannot be copied. */
int dialog_copy_routes(ksip_message *sip, const ksip_message *from);

/*
 * The next CSeq number of a request in the dialog.  While the dialog has no local number
 * (-1) the contact's counter goes up by one and is used, or without a contact the peer's
 * number does.  Otherwise the dialog's local number goes up by one and is used; FOLLOW then
 * copies it into the contact's counter, STEP adds one to that counter, whatever it was.
 */
int dialog_next_cseq(ksip_dialog *d, contact *ct, int rule);
/* CSeq "number method"; 0 or -1. */
int dialog_set_cseq(ksip_message *sip, int number, const char *method);
/* Contact "<sip:user@contact_addr>" with the user of the request's own From; 0 or -1. */
int dialog_contact_by_from(ksip_message *sip, phone *p);
/* Credentials for a retry: the challenge response's first Proxy-Authenticate answered in
 * the Proxy-Authorization, else its first WWW-Authenticate in the Authorization, once and
 * keeping nothing.  0, or -1 after "add proxy auth error!" / "add www auth error!". */
int dialog_add_credentials(ksip_message *sip, const ksip_message *challenge, alias *a,
                           contact *ct);
/* The value of a header the stack keeps among the other headers, or NULL without one. */
const char *dialog_header_value(const ksip_message *sip, const char *name);

/*
 * build_dialog - the requests the device sends inside a call: re-INVITE, ACK, CANCEL, BYE,
 * REFER, NOTIFY and INFO, and the retries of BYE and REFER after a 401 or 407.
 * Request-URI, To, From, Call-ID and the Route set come from the call's dialog, not from the
 * account.  A builder hands its new message to the caller, who opens the transaction (ACK:
 * sends it) and owns the message until then; the two retries send theirs themselves.
 * Building counts the dialog's and the contact's CSeq on (see dialog_form.h), and the
 * builders format in the shared scratch buffer, so they must not be interleaved.
 */
#pragma once

struct alias;
struct call;
struct contact;
struct line;
struct phone;
struct ksip_from;
struct ksip_message;

/* Largest caller-identity header a re-INVITE carries. */
constexpr int DIALOG_RPID_MAX = 127;

/* re-INVITE of the line's current call (with the line's caller identity, when the handset
 * set one) or of the given call, without body: the caller adds the offer.  a is the
 * account; 0, or -1 without call, dialog or account. */
int build_reinvite_msg(ksip_message **out, phone *p, line *l, alias *a);
int build_reinvite_msg2(ksip_message **out, phone *p, call *c, alias *a);

/* BYE of the call, through the account's outbound proxy when it has one; 0 or -1. */
int build_bye_msg(ksip_message **out, phone *p, call *c);
/* The BYE again with credentials for the 401/407 `challenge`, sent on a new transaction
 * kept as the account's last_bye_trans; `response` names the number (its From user).
 * 0, or -1 when no number of the account matches or it cannot be built or sent. */
int build_bye_msg_with_auth(const ksip_message *challenged, const ksip_message *challenge,
                            const ksip_message *response, alias *a);

/* ACK of the 2xx to the call's INVITE, on the INVITE's Via (its branch) when the INVITE
 * transaction holds a response; CSeq the call's ack_cseq (then cleared), else the dialog's
 * local number.  0 or -1. */
int build_ack_msg(ksip_message **out, phone *p, call *c);
/* CANCEL of the call's pending INVITE: its Request-URI, To, From, Call-ID, CSeq number,
 * top Via and Routes.  0, or -1 without call, INVITE transaction or INVITE. */
int build_cancel_msg(ksip_message **out, phone *p, call *c);

/* REFER of the call to `refer_to`.  target: a host[:port] that becomes the Request-URI
 * (and, unless the phone has a home domain, the To host), or NULL for the dialog's peer.
 * replaces is not looked at: the Replaces value travels inside refer_to.  0 or -1. */
int build_refer_msg(ksip_message **out, phone *p, call *c, const ksip_from *refer_to,
                    const char *replaces, const char *target);
/* The REFER again with credentials for `challenge`, its Refer-To and Referred-By taken from
 * `challenged`; sent on a new transaction that nothing keeps.  unused is not looked at.
 * 0, or -1 (also when challenged lacks those headers). */
int build_refer_msg_with_auth(const ksip_message *challenged, const ksip_message *challenge,
                              const ksip_message *unused, contact *ct, call *c);

/* NOTIFY in the call's dialog (the progress of a transfer): Event, Subscription-State and,
 * when body is given, that "message/sipfrag" body.  0, or -1 without dialog. */
int build_notify_msg(ksip_message **out, phone *p, call *c, const char *event,
                     const char *state, const char *body);
/* INFO in the line's current call, without body (the caller adds it); content_type NULL
 * means "application/dtmf-relay".  0, or -1 without call, dialog or account. */
int build_info_msg(ksip_message **out, line *l, const char *content_type);

/*
 * build_msg - the requests and responses the device sends outside a dialog: REGISTER,
 * INVITE, SUBSCRIBE (and its challenged retry), MESSAGE, NOTIFY, OPTIONS, redirects and the
 * other responses.
 * A builder makes a whole new message and hands it to the caller, who sends it on a client
 * transaction (or answers with it on a server transaction) and owns it until then; only
 * build_subscribe_msg_with_auth sends its message itself.  Out-of-dialog requests of one
 * contact share its Call-ID and its CSeq counter, which goes up before each use and stays up
 * when a later step fails.  The builders format in the shared scratch buffer and must not be
 * interleaved.
 */
#pragma once

struct alias;
struct contact;
struct line;
struct phone;
struct ksip_call_id;
struct ksip_from;
struct ksip_message;

/* REGISTER of the contact numbered `number` (NULL: the account's first).  redirect: a
 * Contact text of a 3xx whose host replaces the registrar, or NULL; from: a From to reuse
 * (cloned) or NULL for a new one with a new tag.  0, or -1 after a logged error. */
int build_register_msg(ksip_message **out, alias *a, const char *redirect, const char *number,
                       const ksip_from *from);
/* INVITE of a new call on the line towards `to`, without body (the caller adds the offer).
 * call_id and from are reused (cloned) when given; anonymous hides the calling number.
 * Uses and then clears gs_dial_digits. */
int build_invite_msg(ksip_message **out, phone *p, line *l, const ksip_from *to,
                     const ksip_call_id *call_id, const ksip_from *from, int anonymous);
/* SUBSCRIBE of the account's first contact to `event`. */
int build_subscribe_msg(ksip_message **out, alias *a, const char *event);
/* The SUBSCRIBE again with credentials for the challenge in response, sent on a new
 * transaction that becomes the account's sub_trans.  0 or -1. */
int build_subscribe_msg_with_auth(const ksip_message *challenged, const ksip_message *response,
                                  alias *a);
/* MESSAGE with a text body (cut to 1023 bytes) to the number `to` at the account's server;
 * ct NULL: the account's first contact. */
int build_message_msg(ksip_message **out, alias *a, contact *ct, const char *to, const char *text);
/* NOTIFY outside a dialog; body NULL gives none. */
int build_notify_msg2(ksip_message **out, alias *a, contact *ct, const char *to,
                      const char *event, const char *content_type, const char *body);
/* OPTIONS of the contact (keep-alive of the account's server). */
int build_options_msg(ksip_message **out, alias *a, contact *ct);
/* A redirect answer to request, pointing to the account's forward number. */
int build_3xx_msg(ksip_message **out, const ksip_message *request, alias *a, int status);
/* Any other answer to request, without To tag, Contact or body (the caller adds them). */
int build_response_msg(ksip_message **out, const ksip_message *request, phone *p, int status);

/*
 * in_reply - answering a request the device received, on the server transaction that holds
 * it: INVITEs, re-INVITEs and every other request alike.
 * A reply is built from the request (its dialog headers and Vias), may get a To tag and a
 * Contact, and is queued as an outgoing event on the transaction, which owns it from then on:
 * once in_reply_queue has been called, whatever it returned, the caller never touches the
 * reply again.
 */
#pragma once

struct alias;
struct call;
struct phone;
struct sdp_message;
struct ksip_message;
struct ksip_transaction;

/* A new reply to request with the status and its reason phrase; NULL after a logged error. */
ksip_message *in_reply_build(phone *p, const ksip_message *request, int status);
/* Gives the reply's To the tag, or a fresh random one for NULL.  A To that has a tag already
 * (the request was sent within a dialog) keeps it: two tags would name no dialog.  0 or -1. */
int in_reply_tag(ksip_message *reply, const char *tag);
/* The SDP as the reply's body with its Content-Type and Content-Length; without text (NULL,
 * or an SDP that cannot be written) the reply keeps Content-Length 0 and no body.  0, or -1
 * when the SDP text was not made. */
int in_reply_set_sdp(ksip_message *reply, sdp_message *sdp);
/* Queues the reply on the transaction; 0, or -1 after "something wrong!" (the reply is then
 * freed). */
int in_reply_queue(ksip_transaction *tr, ksip_message *reply);
/* in_reply_build with a fresh To tag (a To that has one keeps it); NULL after a logged
 * error. */
ksip_message *in_reply_tagged(phone *p, const ksip_message *request, int status);
/* The call (current or pending, of any line) whose dialog the request belongs to as UAS.
 * Without one the request is answered `unmatched` on tr (no tag added) and NULL comes back. */
call *in_dialog_call(phone *p, ksip_transaction *tr, ksip_message *request, int unmatched);
/* Build, tag (fresh_tag: a new tag, else none added) and queue in one go; 0 or -1. */
int in_reply_send(phone *p, ksip_transaction *tr, const ksip_message *request, int status,
                  bool fresh_tag);
/* Answers the INVITE with 302 to the account's forward number; 0, or -1 when it cannot be
 * built or queued. */
int forward_process(ksip_transaction *tr, alias *a, ksip_message *invite);

/*
 * sip_callbacks - what the SIP stack calls in voxua: the send callback, the kill callback of
 * the four transaction kinds and the message callbacks of the slots the phone registers.
 * Each finds the phone through the stack instance of the transaction (its application
 * context).  A message passed in is lent for the call; a killed transaction goes to the
 * phone's finished-transaction list and is freed by the main loop, never here.
 */
#pragma once

struct ksip_transaction;
struct ksip_message;
struct line;
struct phone;

/* The phone a callback's transaction belongs to (its stack instance's application
 * context); NULL without a transaction or stack instance. */
phone *callback_phone(const ksip_transaction *tr);
/* Raises event on the line through the active line table set; nothing for a NULL line.  The
 * handler's verdict is the line's business: the signalling does not look at it. */
void   callback_line_event(line *l, int event);

/* Kill callback of every transaction kind. */
void kill_transaction(int kind, ksip_transaction *tr);
/* Hands a transaction the signalling no longer needs to the phone's finished list, once:
 * the list frees what it holds, so a second entry would free it twice.  Whoever remembers
 * the transaction forgets it first. */
void trans_finished(phone *p, ksip_transaction *tr);

/* Responses to the device's non-INVITE requests (REGISTER, SUBSCRIBE, OPTIONS, BYE, REFER...). */
void nict_status_2xx_received(int slot, ksip_transaction *tr, ksip_message *sip);
void nict_status_4xx_received(int slot, ksip_transaction *tr, ksip_message *sip);
void nict_status_err_received(int slot, ksip_transaction *tr, ksip_message *sip);

/* Responses to the device's INVITEs. */
void ict_status_1xx_received(int slot, ksip_transaction *tr, ksip_message *sip);
void ict_status_2xx_received(int slot, ksip_transaction *tr, ksip_message *sip);
void ict_status_3xx_received(int slot, ksip_transaction *tr, ksip_message *sip);
void ict_status_4xx_received(int slot, ksip_transaction *tr, ksip_message *sip);
void ict_status_err_received(int slot, ksip_transaction *tr, ksip_message *sip);
/* Copies the "replaces" header of request (name and value as they are) into sip: 0, or -1
 * when request has none or the copy fails. */
int  set_replaces_header(const ksip_message *request, ksip_message *sip);

/* Incoming INVITE and re-INVITE. */
void ist_invite_received(int slot, ksip_transaction *tr, ksip_message *sip);

/* Incoming CANCEL, BYE, OPTIONS and INFO. */
void nist_cancel_received(int slot, ksip_transaction *tr, ksip_message *sip);
void nist_bye_received(int slot, ksip_transaction *tr, ksip_message *sip);
void nist_options_received(int slot, ksip_transaction *tr, ksip_message *sip);
void nist_info_received(int slot, ksip_transaction *tr, ksip_message *sip);

/* Incoming NOTIFY, MESSAGE, REFER and the other requests. */
void nist_notify_received(int slot, ksip_transaction *tr, ksip_message *sip);
void nist_unknown_request_received(int slot, ksip_transaction *tr, ksip_message *sip);

/* Registers the send, kill and message callbacks on the phone's stack; 0.  Start-up calls it
 * once the phone is made. */
int phone_set_callback(phone *p);

/*
 * phone_call - the phone's SIP operations on calls: place, change, answer, acknowledge,
 * cancel, hang up, refer, DTMF and hook flash, and the choice of the account of an outgoing
 * call.  Each builds its message with the signalling's builders and hands it to a stack
 * transaction whose instance is the application record.
 * phone_cancel and phone_bye destroy the call they are given (media closed, the line's current
 * call cleared when it was that call) but leave a pending call in the line's pending list:
 * take it out first, or the list keeps a freed call.  A call made by a failing phone_invite or
 * phone_transfer_invite is destroyed again before they return.
 */
#pragma once

#include <cstdint>
#include <string>

struct alias;
struct call;
struct group;
struct line;
struct phone;
struct ksip_dialog;
struct ksip_message;
struct ksip_transaction;

/* One RFC 2833 digit being sent. */
struct rfc2833_event {
    int32_t code;      /* the digit's event number */
    int32_t count;     /* packets filled so far */
    int32_t volume;    /* 7 */
};

constexpr int RFC2833_PACKETS  = 5;      /* packets of one digit; the last three end it */
constexpr int RFC2833_VOLUME   = 7;
constexpr int RFC2833_BYTES    = 4;      /* one telephone-event payload */

/* Values of phone_reinvite's kind. */
enum { REINVITE_HOLD = 0, REINVITE_RESUME = 1, REINVITE_CONF = 2, REINVITE_T38 = 3 };

/* Places a call to `dial` (a URI, or a number for the account's proxy; a leading '_' hides
 * the calling number, "#d" picks an account or number, see alias_select_for_dial) and makes it
 * the line's current call.  The prefixes are cut from dial in place.  0; -2 without a usable
 * account; -1 when the target does not parse or the call cannot be made or sent. */
int phone_invite(phone *p, line *l, char *dial);
/* Re-INVITE of the current call: REINVITE_HOLD, _RESUME, _CONF or _T38.  0, or -1 when it
 * cannot be built, the gateway refuses the channel change or it cannot be sent.  While our
 * last one is unanswered, this one waits (0; the newest kind asked for wins) and nothing is
 * touched yet. */
int phone_reinvite(phone *p, line *l, int kind);
/* While a re-INVITE of the call is unanswered, the next one waits (the newest kind asked
 * for); once the outstanding one has its final answer, this sends it.  0 when nothing waited
 * or it went out, -1 when it could not be sent. */
int phone_reinvite_next(phone *p, call *c);
/* Calls the target of a received REFER in a new call held by a new transfer session (the
 * line's current call is its first call, whose channel goes off).  0 or -1. */
int phone_transfer_invite(phone *p, line *l, const char *target);
/* Answers the current incoming call with 200 and its SDP; 0, or -1 when nothing was sent. */
int phone_connect(phone *p, line *l);
/* Sends status (180, 408, 480, 486...) on the current call's INVITE server transaction; 0, or
 * -1 when nothing was sent. */
int phone_unanswer(phone *p, line *l, int status);
/* ACK of the 2xx to the call's INVITE, kept 10 s for a repeated 2xx; 0 (also when the ACK has
 * nowhere to go), or -1 when it cannot be built. */
int phone_ack(phone *p, call *c);
/* CANCEL of the call's INVITE; the call then ends (see the top).  -1 with the call untouched. */
int phone_cancel(phone *p, call *c);
/* BYE; the call then ends (see the top) and the BYE is the account's last_bye_trans.  -1 with
 * the call untouched. */
int phone_bye(phone *p, call *c);
/* REFER of the call to target (a URI, or a number for the account's proxy; with several
 * accounts or numbers a "#d" prefix is cut in place).  replaces, when given, becomes the URI
 * header Replaces of the Refer-To, escaped or not: it is stored plain and escaped once when
 * written.  host, when given, becomes the Request-URI host.  0 or -1. */
int phone_refer(phone *p, call *c, char *target, const char *replaces, const char *host);
/* The Replaces value that names dialog d to its far end, plain: "call-id;to-tag=" their tag
 * ";from-tag=" ours (an empty text for a part the dialog lacks). */
std::string phone_replaces_value(const ksip_dialog *d);
/* The first character of the line's input as a DTMF digit, by the call's method (else
 * gi_outband_dtmf_type): 1 gateway event, 2 dtmf-relay INFO, 3 telephone-event INFO.  0 when
 * sent (or for no method), -1 for an empty or invalid input or when it was not sent. */
int phone_dtmf(phone *p, line *l);
/* The hook-flash INFO on the current call; 0 or -1. */
int phone_flashhook(phone *p, line *l);
/* The INFO form of phone_dtmf: content_type NULL gives the dtmf-relay body, otherwise one
 * telephone-event payload (a blank or any other non-digit is refused).  0 or -1. */
int dtmf_with_sip_info(phone *p, line *l, const char *content_type);
/* 1 when every character of text is one of "1234567890*# ", else 0 (also for NULL). */
int dtmf_text_valid(const char *text);
/* With gi_auth_mode, answers the call's kept 407 challenge (else its 401 challenge) afresh in
 * request, nonce count one higher; nothing when the call keeps neither. */
void call_add_cached_auth(call *c, ksip_message *request);

/* Hands sip to a new client transaction of kind (KSIP_ICT or KSIP_NICT) on the phone's stack,
 * its instance the application record, with the request queued as its first event.  The
 * transaction, or NULL after a logged failure: sip is then freed and no transaction is left in
 * the stack.  sip belongs to the transaction either way. */
ksip_transaction *phone_send_request(phone *p, int kind, ksip_message *sip);

/* A new digit: code of '0'..'9', '*', '#', count 0, volume 7; NULL for any other character or
 * when out of memory. */
rfc2833_event *rfc2833_create_event(char digit);
/* Writes the next of the digit's RFC2833_PACKETS payloads into buf (RFC2833_BYTES), sets *len
 * and returns its duration (160, 320, then 480 with the end bit); -1 after the last. */
int rfc2833_fill_buffer(rfc2833_event *ev, unsigned char *buf, int *len);
/* Frees the digit; 0. */
int rfc2833_destroy(rfc2833_event *ev);

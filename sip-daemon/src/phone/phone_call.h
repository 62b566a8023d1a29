/*
 * phone_call - the phone's SIP operations on calls: place, change, answer, acknowledge,
 * cancel, hang up, refer, DTMF and hook flash, and the choice of the account of an outgoing
 * call.  Each builds its message with the signalling's builders and hands it to a stack
 * transaction whose instance is the application record.
 */
#pragma once

#include <cstdint>

struct alias;
struct call;
struct group;
struct line;
struct phone;
struct ksip_message;

/* One RFC 2833 digit being sent. */
struct rfc2833_event {
    int32_t code;      /* the digit's event number */
    int32_t count;     /* packets filled so far */
    int32_t volume;    /* 7 */
};

/* Values of phone_reinvite's kind. */
enum { REINVITE_HOLD = 0, REINVITE_RESUME = 1, REINVITE_CONF = 2, REINVITE_T38 = 3 };

alias *get_registered_alias(group *g);
alias *get_alias_by_id(group *g, int n);      /* the account whose i_id is n + 2 */

int phone_invite(phone *p, line *l, const char *dial);          /* 0, -1, -2 no usable account */
int phone_reinvite(phone *p, line *l, int kind);
int phone_transfer_invite(phone *p, line *l, const char *target);
int phone_connect(phone *p, line *l);
int phone_unanswer(phone *p, line *l, int status);
int phone_ack(phone *p, call *c);
int phone_cancel(phone *p, call *c);
int phone_bye(phone *p, call *c);
int phone_refer(phone *p, call *c, const char *target, const char *replaces, const char *host);
int phone_dtmf(phone *p, line *l);
int phone_flashhook(phone *p, line *l);
int dtmf_with_sip_info(phone *p, line *l, const char *content_type);
int dtmf_text_valid(const char *text);
void call_add_cached_auth(call *c, ksip_message *request);

rfc2833_event *rfc2833_create_event(char digit);
int rfc2833_fill_buffer(rfc2833_event *ev, unsigned char *buf, int *len);
int rfc2833_destroy(rfc2833_event *ev);

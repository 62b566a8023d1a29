/*
 * nist_in - what the handlers of incoming CANCEL, BYE, INFO and OPTIONS share with the other
 * non-INVITE requests: the handset orders an INFO body carries, the digit of a telephone-event
 * payload, and the Event a request names.
 */
#pragma once

struct line;
struct ksip_body;
struct ksip_message;

/* Values of get_header_byname. */
enum { HEADER_EVENT_OTHER = -1, HEADER_EVENT_REFER = 1, HEADER_EVENT_MESSAGE_SUMMARY = 2 };

/* The first order of a text body sent to the line's handset: a "Signal=" line as "DTMF %s", a
 * "Calling-Number:" line as "SCRI %s pending", a "stop CallWaitingTone" line as "SCRI".  Lines
 * end at CR or LF; nothing for a NULL or empty body, or one without such a line. */
void parse_sip_body(const ksip_body *body, line *l);

/* The digit of an RFC 2833 telephone-event payload: its first byte is the event, 0-9 the
 * digits, 10 '*', 11 '#', 12-15 'A' to 'D'.  0 for an empty payload or any other event. */
char info_event_digit(const ksip_body *body);

/* HEADER_EVENT_REFER when the message's first header called `name` (any case) names the
 * event package "refer", HEADER_EVENT_MESSAGE_SUMMARY for "message-summary" (any case, the
 * parameters after ';' left out), else HEADER_EVENT_OTHER. */
int get_header_byname(const ksip_message *sip, const char *name);

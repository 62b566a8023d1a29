/*
 * ksip_event - what happens to a transaction: a message received, a message to send, or a
 * timer that became due.  An event owns its message until a state-machine handler takes it;
 * an event that never gets queued is its maker's to release with ksip_event_free.
 * Requests are typed by their method in full ("INVITEX" is not an INVITE), the same test
 * that picks the kind of the transaction they create, so the two never disagree.
 */
#pragma once

#include <cstddef>

struct ksip_message;

/* Event types. */
enum {
    EV_TIMER_A     = 0,    /* INVITE client: retransmit the INVITE */
    EV_TIMER_B     = 1,    /* INVITE client: give up */
    EV_TIMER_D     = 2,    /* INVITE client: stop absorbing final responses */
    EV_TIMER_E     = 3,    /* non-INVITE client: retransmit the request */
    EV_TIMER_F     = 4,    /* non-INVITE client: give up */
    EV_TIMER_K     = 5,    /* non-INVITE client: stop absorbing final responses */
    EV_TIMER_G     = 6,    /* INVITE server: retransmit the final response */
    EV_TIMER_H     = 7,    /* INVITE server: no ACK came */
    EV_TIMER_I     = 8,    /* INVITE server: stop absorbing ACKs */
    EV_TIMER_J     = 9,    /* non-INVITE server: stop answering retransmissions */
    EV_RCV_INVITE  = 10,
    EV_RCV_ACK     = 11,
    EV_RCV_REQUEST = 12,   /* any other received request */
    EV_RCV_1XX     = 13,
    EV_RCV_2XX     = 14,
    EV_RCV_3456XX  = 15,   /* every other status */
    EV_SND_INVITE  = 16,
    EV_SND_ACK     = 17,
    EV_SND_REQUEST = 18,
    EV_SND_1XX     = 19,
    EV_SND_2XX     = 20,
    EV_SND_3456XX  = 21,
    EV_KILL        = 22,   /* freed unrun, without its message */
    EV_UNKNOWN     = 23,   /* made by ksip_parse, not yet typed; never queued */
};

struct ksip_event {
    int           type;             /* EV_... */
    int           transaction_id;   /* 0 until the event is tied to a transaction */
    ksip_message *message;          /* owned until a handler takes it; NULL for timers */
};

constexpr bool ksip_event_is_rcv_request(int t)  { return t >= EV_RCV_INVITE && t <= EV_RCV_REQUEST; }
constexpr bool ksip_event_is_rcv_response(int t) { return t >= EV_RCV_1XX && t <= EV_RCV_3456XX; }
constexpr bool ksip_event_is_snd_request(int t)  { return t >= EV_SND_INVITE && t <= EV_SND_REQUEST; }
constexpr bool ksip_event_is_snd_response(int t) { return t >= EV_SND_1XX && t <= EV_SND_3456XX; }
constexpr bool ksip_event_is_timer(int t)        { return t >= EV_TIMER_A && t <= EV_TIMER_J; }

/* An event of type EV_RCV_... owning the message parsed from text, transaction id 0.
 * NULL, after one line on standard output, when the text does not parse, or when it is a
 * request without method or Request-URI (a start line with neither status nor method is
 * such a request). */
ksip_event *ksip_parse(const char *text);
/* The same over exactly length bytes, for a datagram whose body holds NUL bytes. */
ksip_event *ksip_parse2(const char *text, size_t length);

/* An event of type EV_SND_... that takes the message.  NULL, the message staying the
 * caller's, for NULL, for a request without method or Request-URI, or out of memory. */
ksip_event *ksip_new_outgoing_sipmessage(ksip_message *sip);

/* Frees the event and its message; nothing for NULL. */
void ksip_event_free(ksip_event *ev);

/* The type of a message as received (EV_RCV_...) or as sent (EV_SND_...).  A message with
 * neither status nor method gives EV_UNKNOWN. */
int evt_set_type_incoming_sipmessage(const ksip_message *sip);
int evt_set_type_outgoing_sipmessage(const ksip_message *sip);

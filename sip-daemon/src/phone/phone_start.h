/*
 * phone_start - what a phone behind STUN starts once the server has told it its address:
 * what a phone without STUN starts at once (phone_set_timer) waits for the first Binding
 * Response the transport believes.
 */
#pragma once

struct ktimer;
struct phone;

/* The first address is known: the STUN request is re-armed at its slower pace, then the
 * subscriptions (when the phone has mwi), the gateway connections and the registrations
 * start, each over every group in turn, on the timer list.  0, or -1 when a timer cannot be
 * set (nothing is started then, so the next answer tries again). */
int phone_stun_answered(phone *p, ktimer *timer);

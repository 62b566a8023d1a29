/*
 * phone_start - what start-up does once the phone is configured and addressed: it opens the
 * SIP socket and every line's link to the handset, then arms the phone's timers and starts its
 * groups (gateway connections, registration, message-summary subscriptions).  A phone behind
 * STUN starts its groups only once the server has told it its address: what a phone without
 * STUN starts at once (phone_set_timer) waits for the first Binding Response the transport
 * believes (phone_stun_answered).
 */
#pragma once

#include "runtime/klist.h"
#include "runtime/ktimer.h"

struct group;
struct phone;

/* Opens (or takes the relay's) SIP socket, registers it and connects every line's UI; 0, or -1
 * when the socket cannot be made or bound. */
int phone_create_socket(phone *p, klist *socks);
/* Arms the keep-alive, STUN and relay timers and, without STUN, starts the groups; 0, or -1
 * when a timer cannot be armed. */
int phone_set_timer(phone *p, ktimer *timer);

/* Connects the lines' UI sockets in list order, stopping at the first line that fails; 0. */
int group_connect_ui(group *g, klist *socks);
/* Arms every line's gateway connection; 0. */
int group_connect_mg(group *g, ktimer *timer);
/* Starts registration: nothing in peer-to-peer mode with the built-in account; every account
 * with gi_mul_svr; else the first account only; 0. */
int group_register(group *g, ktimer *timer);
/* Arms every account's message-summary subscription; 0. */
int group_subscriber(group *g, ktimer *timer);

/* The first address is known: the STUN request is re-armed at its slower pace, then the
 * subscriptions (when the phone has mwi), the gateway connections and the registrations
 * start, each over every group in turn, on the timer list.  0, or -1 when a timer cannot be
 * set (nothing is started then, so the next answer tries again). */
int phone_stun_answered(phone *p, ktimer *timer);

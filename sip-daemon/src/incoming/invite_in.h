/*
 * invite_in - an INVITE the device receives: a new call (account, group and line chosen,
 * forwarding, replacement, busy and call waiting, the call made with its media and answer,
 * 100 and 180 or 183 sent) or, within a call's dialog, a re-INVITE (hold, retrieve, new media,
 * T.38).
 * Both operations return a status value: above 0 a final status the INVITE callback still has
 * to send, 0 when every response has been handed to the transaction, below 0 when nothing more
 * may be sent.  A new call is left on its line (current or waiting) only on 0; any other
 * result has released it again, media session included.
 */
#pragma once

struct alias;
struct line;
struct call;
struct klist;
struct ksip_message;
struct ksip_transaction;

/* invite_process: every line busy in operation mode 5, which has no call waiting: the caller
 * gets 180, then 486. */
constexpr int INVITE_RING_THEN_BUSY = 0x8000 + 180;
constexpr int INVITE_NO_RESPONSE    = -2;       /* a response could not be built */

int invite_process(ksip_transaction *tr, ksip_message *invite);
int reinvite_process(call *c, ksip_transaction *tr, ksip_message *invite);


/* The first line of the list in IDLE, or NULL. */
line *get_idle_line(klist *lines);

/*
 * hold_steps - steps that several line handlers are made of: taking the dialled number from
 * the input, counting the held calls, the attended transfer of a held call, calling a
 * transfer target, and the texts of a call that went out or ended.  The steps they share
 * with the other handlers (the pending calls, taking a call back, ending and referring a
 * call) are line_steps.
 * A call taken off `pending_calls` belongs to whoever took it: each step below says where
 * the call is when it returns, so that no call is ever both current and pending, or nowhere.
 */
#pragma once

#include "phone/machine/line_steps.h"      /* line_get_phone, the pending calls, ending */

struct call;
struct line;
struct phone;

/* dial_number = a copy of the line's input (the old one freed); -1 without input or memory. */
int line_take_input(line *l);
/* Held calls (pending kind 2) among the pending calls. */
int line_held_count(line *l);

/* The attended transfer: REFERs held (off the pending list) to target with a Replaces naming
 * the current call's dialog, and hands both calls to a new transfer session; the line then
 * has no current call and transfer_flag is cleared.  -1 when the REFER cannot be sent: held
 * is back at the head of pending_calls and the current call stays. */
int line_attended_transfer(line *l, call *held, char *target);

/* Calls dial_number, a transfer target, as a consultation call: transfer_flag stays set, so
 * hanging up once the target answered completes an attended transfer.  When the call cannot
 * be placed, the dialect tells the handset (no usable account, or a line error) and -1 is
 * returned. */
int line_call_target(line *l);
/* What a set of line tables makes of a held call whose peer hung up while the line holds. */
struct held_call_end {
    /* The ended call stands as the line's call while its texts go out, so that they show its
     * number and name (mode 5); otherwise they show the line's own. */
    bool shown_as_line;
    /* The texts of the ended call c; last: no held call is left. */
    void (*texts)(line *l, call *c, bool last);
};
/* LNE_REFRESH while HOLDING.  A BYE of a held call leaves the call in pending_calls with its
 * media closed (gateway session -1); a new waiting call raises the same event.  So the call to
 * end is the one whose media is closed, never simply the first: that may be a live held call
 * whose peer still has its dialog.  No BYE is sent, the peer has ended it.  The row leads to
 * CALL-END, which is right only once no held call is left: then the call-end timer is armed
 * and 0 returned.  Otherwise the pending report goes out and the row is declined (-1) to stay
 * in HOLDING; the engine then sends no state report, so the CCP STATE message goes from here. */
int line_holding_refresh(line *l, const held_call_end *how);

/* The peer took the held call off hold: "ss", the call's state with its duration (the
 * dialect's retrieved texts) and the used report.  -1 without a current call. */
int line_retrieved_texts(line *l);

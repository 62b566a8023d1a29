/*
 * hold_steps - steps that several line handlers are made of: taking the dialled number from
 * the input, taking a held call back, holding the current call, the blind and the attended
 * transfer of a held call, and the texts of a call that ended.
 * A call taken off `pending_calls` belongs to whoever took it: each step below says where
 * the call is when it returns, so that no call is ever both current and pending, or nowhere.
 */
#pragma once

#include "phone/machine/line_steps.h"      /* line_get_phone */

struct call;
struct line;
struct phone;

/* dial_number = a copy of the line's input (the old one freed); -1 without input or memory. */
int line_take_input(line *l);
/* Unless '#' is a digit (--pkey) or several accounts or numbers are in use, a dial_number
 * longer than one character is cut at its last '#' ("123#" dials "123").  Cutting twice cuts
 * twice: run it once per number typed. */
void line_cut_dial_number(line *l);

/* Pending calls: taken from the head (NULL when none), put back at the head, counted. */
call *line_take_first_pending(line *l);
void line_put_back_pending(line *l, call *c);
/* Held calls (pending kind 2) among them. */
int line_held_count(line *l);

/* Makes c, already off the pending list, the current call and takes it back: a waiting call
 * is answered (its start time now), a held one resumed with a re-INVITE.  When the re-INVITE
 * cannot be sent, logs fail_log, puts c back at the head of pending_calls, clears the current
 * call and gives -1. */
int line_resume_call(line *l, call *c, const char *fail_log);
/* REFERs held (already off the pending list) to dial_number without Replaces, and hands it to
 * a new transfer session that waits for the REFER's answer.  -1 when the REFER cannot be
 * sent: held is then back at the head of pending_calls. */
int line_refer_blind(line *l, call *held);
/* The attended transfer: REFERs held (off the pending list) to target with a Replaces naming
 * the current call's dialog, and hands both calls to a new transfer session; the line then
 * has no current call and transfer_flag is cleared.  -1 when the REFER cannot be sent: held
 * is back at the head of pending_calls and the current call stays. */
int line_attended_transfer(line *l, call *held, char *target);

/* Calls dial_number, a transfer target, as a consultation call: transfer_flag stays set, so
 * hanging up once the target answered completes an attended transfer.  When the call cannot
 * be placed, D0 hears "display NOT REGISTERED" (no usable account) or "display LINE ERROR"
 * and "bz", and -1 is returned. */
int line_call_target(line *l);
/* A call to dial_number went out: D0 "ss" and "display CONNECTING %s" (the whole text cut at
 * 127 characters); D2 state_text "number: %s\n". */
void line_connecting_texts(line *l);
/* The texts of a call the network ended, c the call the record is of: D0 "bz", "display CALL
 * END" and the timed record; D2 the timed record; D1 "REASON CALLEND", "hu". */
void line_call_end_texts(line *l, call *c);
/* Ends c, which is off every list but may still be the current call: BYE, or when no BYE can
 * be sent (no dialog yet, say) its media closed and the record destroyed here, so the call
 * never outlives the line's interest in it.  The current call is cleared when it was c. */
void line_end_call(line *l, call *c);
/* The same with CANCEL, for a call whose INVITE has no final answer yet. */
void line_cancel_given(line *l, call *c);

/*
 * line_steps - the steps several line handlers share: where the line's phone and group are,
 * the dialled-number cut, choosing a held or waiting call to take back and taking it, ending
 * the current call, and the transfers that start when the user hangs up.
 * A call taken off `pending_calls` belongs to whoever took it: make it current, give it to a
 * transfer session or put it back, never leave it nowhere.
 */
#pragma once

#include "runtime/switches.h"

struct call;
struct contact;
struct ct_session;
struct group;
struct line;
struct phone;

/* Back on hook with nothing going on: the dialect's idle texts (with the pending report); 0. */
int line_idle_texts(line *l);

/* The phone and the group above the line; NULL when it hangs nowhere (a test's loose line). */
phone *line_get_phone(line *l);
group *line_get_group(line *l);

/* *slot = a copy of text (the old one freed); 0, or -1 when out of memory (*slot is NULL). */
int line_copy_text(char **slot, const char *text);
/* A dialled number ends with the '#' the user pressed to send it: the number is cut at its
 * last '#', unless '#' is a digit here (--pkey) or picks an account or number ("#d" with
 * --mul-svr / --mul-num).  A number of one character ("#" alone) is dialled as it is, and
 * NULL is left alone.  Cutting twice cuts twice: run it once per number typed. */
void dial_cut_pound(char *number);

/* The number the user picked with "hf1".."hf4" or ":retrieve1".. under --pending-lbc: with
 * --mul-svr the first number of the account whose i_id is account_no + 1, otherwise the
 * number with index account_no - 1 of the line's account.  NULL without a pick. */
contact *get_contact_by_id(line *l);
/* Which pending call line_take_pending takes. */
enum pending_pick {
    PENDING_FIRST,    /* the head of the list */
    PENDING_PICKED,   /* the picked number's first pending call (the pick is then cleared),
                       * else the head */
    PENDING_LAST,     /* the tail: the call set aside most recently */
};
/* The pending call to take back, taken out of the list; NULL when there is none. */
call *line_take_pending(line *l, pending_pick pick);
/* Puts c back at the head of the pending calls; out of memory, c is dropped (media closed,
 * record destroyed) rather than left nowhere. */
void line_put_back_pending(line *l, call *c);
/* Pending calls of the list that use number ct. */
int line_pending_count_of(line *l, contact *ct);

constexpr int LINE_CALLER_TEXT = 128;   /* caller text of "ci(...)", cut to 127 characters */

/* The caller of the current call as the UI shows it: its number, with several accounts or
 * numbers prefixed "#<line id>" to tell the UI which one was called. */
void line_caller_text(line *l, char *out, int size);
/* Waiting calls (ringing.cpp).  line_ring_waiting_timer: on an idle line without a call the
 * first waiting call becomes the current one and rings it (LNE_CALL_IN); when the row refuses
 * it is answered 486.  call_arm_waiting_timeout arms call_waiting_timeout(c) after
 * unanswer_exp (0, or -1 without a phone); the timeout answers a call still waiting 408 (180
 * first in mode 5) and drops it.  call_destroy cancels the timeout.  Both timers give 0. */
int line_ring_waiting_timer(void *l);
int call_arm_waiting_timeout(call *c);
int call_waiting_timeout(void *c);

/* The ringing call's end: the no-answer forward timer when may_forward and the account forwards
 * unanswered calls (types 3 and 4) to a number, else the no-response timer. */
void line_ring_timers(line *l, bool may_forward);

/* What becomes of a taken call's pending kind once it is the current call again. */
enum resume_mark {
    RESUME_CLEARS_PENDING,   /* CALL_NOT_PENDING once it goes on */
    RESUME_KEEPS_PENDING,    /* it keeps the kind it had on the list */
};
/* The taken call c (off the pending list) becomes the current call and goes on: a waiting call
 * is answered (its start time now), a held one resumed with a re-INVITE.  When the re-INVITE
 * cannot be sent, c goes back to the head of `pending_calls`, the line has no current call
 * and -1 is returned; else 0. */
int line_resume_call(line *l, call *c, resume_mark mark);
/* The same, then the connected texts, the pending report and the used report. */
int line_take_back_call(line *l, call *c, resume_mark mark);
/* The take-back of DIAL, HOLDING and the call-end states: the pending call of the pick taken
 * back as line_take_back_call does.  A dialect without held-call keys has no take-back;
 * -1 then and without a call. */
int line_take_back(line *l, pending_pick pick, resume_mark mark);

/* The current call is held (re-INVITE) and set aside with pending kind 2, at the end of the
 * pending calls (the oldest stays first) or at their head (the call a transfer will refer);
 * the line has no current call then.  -1 without a call, or when the re-INVITE cannot go
 * (nothing changes). */
int line_hold_current(line *l, bool at_head);

/* Ends c, which is off every list but may still be the current call, with BYE, or with CANCEL
 * for a call whose INVITE has no final answer yet.  When the request cannot be sent (no
 * dialog yet, say) its media are closed and the record destroyed here, so the call never
 * outlives the line's interest in it.  The current call is cleared when it was c; giving up
 * the current call with CANCEL also stops the caller-drop timer.  NULL: nothing happens. */
void line_end_call(line *l, call *c);
void line_cancel_call(line *l, call *c);

/* Refers the held call c (taken off the pending list) to target, with a Replaces value or
 * NULL (a blind transfer), in a new referrer's session holding c and second (the consultation
 * call or NULL), appended to the line's sessions to wait for the REFER's answer.  0; -1 when
 * the REFER cannot be sent or the session made: c is then back at the head of the pending
 * calls and second is the caller's. */
int line_refer_held(line *l, call *c, char *target, const char *replaces, call *second);
/* After the user gave up a call dialled while another was held for transfer: that held call
 * is referred to the number dialled (it stays held when the REFER cannot go).  Clears
 * transfer_flag. */
void line_blind_transfer(line *l);

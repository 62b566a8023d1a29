/*
 * ui_dialect - what the handset hears, one table of operations per UI dialect: the short set
 * (dialect 0, ui_dialect_short.cpp), the older short set (1, ui_dialect_older.cpp) and
 * "CCP/1.0" (2, ui_dialect_ccp.cpp).  Each slot is a moment of a line (a call ended, a call
 * held, a number dialled...) and the dialect's slot sends what that dialect says then: texts
 * queued on the line's UI link, or, in CCP, the line's state_text that the STATE message of the
 * transition carries.  A slot left empty says nothing; call slots through ui_say.  Only
 * log_sent and the *_text slots are always filled and called directly.
 * Texts every dialect shares have slots too, filled alike in each file: a reader of one
 * file sees everything its handset receives from a line.
 * The flags are the words a dialect accepts: the older set has no keys for held calls.
 * The dialect is chosen once at start-up from gi_old_ui (handset_dialect_choose); everything
 * else asks handset() for the chosen table.
 */
#pragma once

#include <ctime>
#include <string>

struct alias;
struct call;
struct contact;
struct line;

struct ui_dialect {
    const char *name;
    /* ---------------------------------------------------------------- the link */
    const char *greeting;        /* sent without NUL when the link opens; NULL none */
    bool        state_messages;  /* every transition is reported as a STATE message */
    bool        held_call_keys;  /* flash and ":transfer" act on held calls, and the
                                  * take-back keys work */
    bool        mode2_states;    /* in mode 2 a line starts in START-IN-PROGRESS and a failed
                                  * registration is LNE_REGISTRY_FAIL, states this dialect
                                  * reports */
    void (*log_sent)(int fd, const char *addr, const char *text, int len);

    /* ---------------------------------------------------------------- reports */
    /* The line's first pending call has this number / the line has no pending call. */
    void (*pending_shown)(line *l, const char *number);
    void (*pending_cleared)(line *l);
    /* A call record: in or out, with start and duration in seconds. */
    void (*record)(line *l, bool in, const char *number, const char *name, time_t start,
                   time_t duration);
    /* A call that rang and was given up by the caller (CANCEL); number and name are the
     * caller's, called the account it was made to (NULL when none matches). */
    void (*missed_call)(line *l, const alias *called, const char *number, const char *name);
    /* The account a came up (ct: the number with --mul-num) or went: the group's text,
     * "" for none. */
    std::string (*registered_text)(const alias *a, const contact *ct);
    /* The group's text when the account a is not registered: its registration starts or went
     * unanswered (ct: the number with --mul-num, NULL for the account's own) / when the server
     * ended its login / an account used without registration counts as registered at once. */
    std::string (*not_registered_text)(const alias *a, const contact *ct);
    std::string (*logged_out_text)(const alias *a);
    std::string (*registered_at_once_text)(const alias *a, const contact *ct);
    /* A message-waiting word ("MWI", "MWI1", "MWI<n>") for account (-1: no account). */
    void (*mail_waiting)(line *l, const char *word, int account);

    /* ---------------------------------------------------------------- the server */
    /* idle: an account registered; registered: the first registered account of the line's
     * group, NULL when none is. */
    void (*server_ready)(line *l, const alias *registered);
    void (*server_ready_dialing)(line *l);   /* the same with the receiver off hook */
    void (*server_lost)(line *l);            /* idle: the registration was lost */
    void (*server_lost_dialing)(line *l);
    void (*not_logged_in)(line *l);          /* off hook without a registered account */
    void (*error_word)(line *l, const char *word);   /* "AUTH" and the like */

    /* ---------------------------------------------------------------- idle and dialling */
    void (*idle)(line *l);                   /* back on hook, with the pending report */
    void (*hung_up)(line *l);                /* the user hung up without a call to end */
    void (*hung_up_held)(line *l);           /* the user hung up while a call was held */
    void (*dial_tone)(line *l);              /* off hook: dialling may start */
    /* The INVITE could not go: not_registered, else a line error. */
    void (*dial_failed)(line *l, bool not_registered);
    /* The INVITE went to the dialled number; ring_back: the local ring-back tone too. */
    void (*connecting)(line *l, bool ring_back);
    void (*remote_ringing)(line *l);

    /* ---------------------------------------------------------------- incoming calls */
    void (*call_in)(line *l, const char *caller, const char *name);
    void (*call_in_dialing)(line *l, const char *caller, const char *name);
    void (*transfer_failed_ring)(line *l);
    /* The waiting call rings again after its caller hung up the other call. */
    void (*reconnect_offer)(line *l, const char *number);
    /* The user answered the ringing call. */
    void (*picked_up)(line *l, const char *number, const char *name);
    /* The ringing call ended without being answered. */
    void (*ring_ended)(line *l);

    /* ---------------------------------------------------------------- during a call */
    /* The call's state: number, name, seconds since it started. */
    void (*call_state)(line *l, const char *number, const char *name, long seconds);
    /* The same on the way back from dialling, with the dial prompt (hold, ringing). */
    void (*call_state_dialing)(line *l, const char *number, const char *name, long seconds);
    void (*call_state_ringing)(line *l, const char *number, const char *name, long seconds);
    /* The call goes on after a change / was just answered by the peer. */
    void (*connected)(line *l, const char *number, const char *name, long seconds);
    void (*answered)(line *l, const char *number, const char *name);
    /* A held call came back, and the retrieve of the held call. */
    void (*retrieved)(line *l, const char *number, const char *name, long seconds);
    void (*retrieve)(line *l, const char *number, const char *name, long seconds);
    void (*held)(line *l);                   /* the user held the call */
    void (*held_by_peer)(line *l);
    void (*flash_held)(line *l);             /* flash: the call is held, dial another */
    void (*flash_holding)(line *l);          /* flash while a call is held */
    void (*transfer_dialing)(line *l);       /* ":transfer": dial the target */
    void (*transfer_failed)(line *l);
    void (*transferred)(line *l);            /* the held call was handed on */
    void (*blind_transfer_wait)(line *l);    /* hang up to hand the held call on */

    /* ---------------------------------------------------------------- the end of a call */
    /* The user hung up the call c (its record written); the record of a call that never
     * connected (out), with the pending report only when report_pending. */
    void (*hung_up_call)(line *l, call *c);
    void (*hung_up_unanswered)(line *l, bool report_pending);
    /* The call c ended by the peer / because its re-INVITE failed. */
    void (*call_ended)(line *l, call *c);
    void (*call_failed)(line *l, call *c);
    /* The outgoing call timed out; in_progress: it had a provisional answer. */
    void (*timed_out)(line *l, bool in_progress);
    /* The outgoing call was refused with busy's text; ccp_format formats it in CCP. */
    void (*busy)(line *l, const char *busy);
    void (*busy_after_progress)(line *l, const char *busy, const char *ccp_format);

    /* ---------------------------------------------------------------- mode 5 */
    void (*mode5_connecting)(line *l);
    void (*mode5_call_state)(line *l, const char *number, const char *name, long seconds);
    void (*mode5_blind_transfer_wait)(line *l);
    /* A held call c ended; last: no held call is left. */
    void (*mode5_held_ended)(line *l, call *c, bool last);
    void (*mode5_held)(line *l);
    void (*mode5_flash_held)(line *l);

    /* ---------------------------------------------------------------- texts every dialect shares */
    /* Each file fills these too, so that it shows all its handset hears. */
    void (*stop_sound)(line *l);             /* the tone or ring-back stops */
    void (*attended_transfer_done)(line *l); /* the held call was handed to the other party */
    /* Hang-up while the transfer target is awaited, with no held call left. */
    void (*nothing_held)(line *l);
    void (*indication_tone)(line *l);        /* the short tone after a call came back */
    /* The two calls joined in a conference / one of them left it, the other goes on. */
    void (*conference)(line *l, const char *first, const char *second);
    void (*conference_left_one)(line *l, const char *number, long seconds);
    void (*call_forwarded)(line *l, const char *info);   /* a gateway call's forward info */
    void (*login_asked)(line *l);            /* the user asked to log in again */
    void (*retrieve_idle)(line *l);          /* retrieve on hook: the held call is dialled back */
    /* Mode 5: a call to the target while one is held / the user hung up on the target
     * before a call was held (the short record of a call that never went). */
    void (*mode5_transfer_offer)(line *l);
    void (*mode5_target_dropped)(line *l);

    /* ---------------------------------------------------------------- received requests */
    void (*dtmf)(line *l, const char *digits);           /* the peer sent digits (INFO) */
    /* INFO's calling number / its empty form. */
    void (*info_caller)(line *l, const char *number);
    void (*info_caller_cleared)(line *l);
    void (*outband_dtmf)(line *l);           /* the peer takes digits as dtmf-relay */
    /* A waiting call for the account (0-based) when calls are dispatched. */
    void (*call_waiting_dispatch)(line *l, int account, const char *number);
    void (*message)(line *l, const char *text);          /* a MESSAGE's text */
    void (*fax)(line *l);                    /* the call switched to T.38 */
    void (*p2p_ready)(line *l);              /* peer to peer: as if the server were there */
};

extern const ui_dialect ui_dialect_short;
extern const ui_dialect ui_dialect_older;
extern const ui_dialect ui_dialect_ccp;

/* Chooses the table of gi_old_ui (0, 1, 2; anything else is the short set): once at start-up,
 * after the command line, and again by a test that changes gi_old_ui.  Until then handset()
 * is the short set, gi_old_ui's initial value.  The choice also sets line_mode2_start, the
 * line record's part of mode2_states. */
void handset_dialect_choose(void);
const ui_dialect *handset(void);

/* Calls a slot with its arguments, nothing for an empty slot. */
template <typename Fn, typename... Args>
inline void ui_say(Fn *slot, Args... args)
{
    if (slot)
        slot(args...);
}

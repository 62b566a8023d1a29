/*
 * ui_dialect_ccp - the "CCP/1.0" dialect (gi_old_ui 2): the line writes what changed into its
 * state_text ("number: ...\n", "reason: ...\n") and the STATE message of the transition carries
 * it (line_send_state); call records, registrations and a few moments of mode 5 go out as
 * messages of their own.  This file is everything such a handset hears from a line, the texts
 * every dialect shares included.
 */
#include "phone/ui/ui_dialect.h"

#include "agent/call.h"
#include "agent/line.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/scratch.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/sip_text.h"
#include "sipstack/ksip_dialog.h"

namespace {

// The length bounds the print, so text needs no terminating NUL.
void ccp_log_sent(int fd, const char *addr, const char *text, int len)
{
    KLOG("send msg to ui socket=%d addr:%s\n%.*s\n", fd, addr, len, text);
}

/* ---------------------------------------------------------------- reports */

void ccp_pending_shown(line *l, const char *number)
{
    // Appended, so the number or reason already set for this transition survives. A slot that sets
    // state_text must therefore do so before the pending report, or it would erase this field.
    line_state_text_append(l, "pending: %s\n", number);
}

void ccp_pending_cleared(line *l)
{
    // The field is sent with an empty value, not left out, which tells the UI that the pending
    // call is gone.
    line_state_text_append(l, "pending: \n");
}

void ccp_record(line *l, bool in, const char *number, const char *name, time_t start,
            time_t duration)
{
    // The record is built in a local buffer and sent on the link as its own message. state_text is
    // not touched, so a record can be written before or after the state text is set.
    char message[UI_CCP_MAX];
    build_cdr(message, in ? "IN" : "OUT", number, name, start, duration);
    line_ui_cmd(l, message);
}

// Written as an incoming record with start and duration 0; the account that was called is not
// passed on.
void ccp_missed_call(line *l, const alias *, const char *number, const char *name)
{
    ccp_record(l, true, number, name, 0, 0);
}

std::string ccp_registered_text(const alias *, const contact *)
{
    // The returned string copies the text out of the local array before that goes away. Neither
    // account nor number enters it: this dialect reports the same LOGIN for all of them.
    char ccp[UI_CCP_MAX];
    build_register_state(ccp, "LOGIN");
    return ccp;
}

/* ---------------------------------------------------------------- the server */

void ccp_not_logged_in(line *l)
{
    // Also fills server_lost_dialing: losing the registration while dialling reads the same as
    // going off hook without one.
    line_state_text_set(l, "reason: NOT LOGIN\n");
}

/* ---------------------------------------------------------------- idle and dialling */

void ccp_idle(line *l)
{
    // Shared by idle, hung_up and hung_up_held. It only adds the pending field, so whatever
    // state_text already holds is kept.
    line_pending_report(l);
}

void ccp_connecting(line *l, bool)
{
    // The ring-back flag is ignored here. dial_number may be null, and a null must not reach %s.
    line_state_text_set(l, "number: %s\n", l->dial_number ? l->dial_number : "");
}

/* ---------------------------------------------------------------- incoming calls */

void ccp_caller(line *l, const char *number, const char *name)
{
    line_state_text_set(l, "number: %s\nname: %s\n", number, name);
}

void ccp_reconnect_offer(line *l, const char *number)
{
    // The number is the caller's argument, while the name is looked up from the line, so the
    // line's call must still be in place.
    ccp_caller(l, number, line_get_display_name(l));
}

void ccp_answered(line *l, const char *number, const char *name)
{
    // The set comes first because the pending report appends. With a pending call from 123 and
    // gi_pending_lbc off, the text becomes "number: 555\nname: Bob\nduration: 0\npending: 123\n".
    // The other order would lose the pending field.
    line_state_text_set(l, "number: %s\nname: %s\nduration: 0\n", number, name);
    line_pending_report(l);
}

void ccp_ring_ended(line *l)
{
    // line_in_record reads number and name from the line, so this slot has to run before the
    // ringing call is released.
    line_in_record(l);
    line_pending_report(l);
}

/* ---------------------------------------------------------------- during a call */

void ccp_call_state(line *l, const char *number, const char *name, long seconds)
{
    // Replaces the whole state text without a pending field; ccp_call_state_reported is the
    // variant that adds one.
    line_state_text_set(l, "number: %s\nname: %s\nduration: %ld\n", number, name, seconds);
}

void ccp_call_state_reported(line *l, const char *number, const char *name, long seconds)
{
    // The fields first, then the appended pending report: ccp_call_state would overwrite a report
    // made before it.
    ccp_call_state(l, number, name, seconds);
    line_pending_report(l);
}

void ccp_retrieved(line *l, const char *number, const char *name, long seconds)
{
    // Sent at once as a message that names its own state and reason, leaving state_text alone.
    // ccp_retrieve puts the same number, name and duration into state_text instead, for the STATE
    // message to carry.
    line_ui_cmdf(l, "CONNECTED\nreason: retrieve\nnumber: %s\nname: %s\nduration: %lu\n",
                 number, name, (unsigned long)seconds);
}

void ccp_retrieve(line *l, const char *number, const char *name, long seconds)
{
    line_state_text_set(l, "number: %s\nname: %s\nduration: %lu\n", number, name,
                        (unsigned long)seconds);
}

void ccp_held(line *l)
{
    line_state_text_set(l, "number: %s", l->dial_number ? l->dial_number : "");
}

void ccp_reason_hold(line *l)
{
    // Serves both flash_held and flash_holding: the UI hears the same reason whether the call is
    // being held now or was held before.
    line_state_text_set(l, "reason: hold\n");
}

void ccp_transfer_dialing(line *l)
{
    line_state_text_set(l, "reason: transfer\n");
}

void ccp_blind_transfer_wait(line *l)
{
    line_state_text_set(l, "message: HANGUP FOR BLIND TRANSFER\n");
}

/* ---------------------------------------------------------------- the end of a call */

void ccp_hung_up_call(line *l, call *c)
{
    // c is passed separately because it may already have been taken off the line; number and name
    // still come from the line. This call also sets c's end time. A null c writes no record, but
    // the pending report follows all the same.
    line_timed_record(l, c);
    line_pending_report(l);
}

void ccp_hung_up_unanswered(line *l, bool report_pending)
{
    // The record is written in either case; report_pending governs only the pending field.
    line_out_record(l);
    if (report_pending)
        line_pending_report(l);
}

void ccp_call_ended(line *l, call *c)
{
    // Unlike ccp_hung_up_call this adds no pending field. It also fills call_failed, so a failed
    // re-INVITE leaves the same record as a call the peer ended.
    line_timed_record(l, c);
}

void ccp_timed_out(line *l, bool)
{
    // The in_progress flag is ignored: the reason is the same with or without a provisional
    // answer. The record travels as a separate message and does not disturb this text.
    line_state_text_set(l, "reason: TIME OUT\n");
    line_out_record(l);
}

void ccp_busy(line *l, const char *busy)
{
    // The busy text is an argument of a fixed format, so a percent sign in it is printed as it
    // stands.
    line_state_text_set(l, "%s\n", busy);
    line_out_record(l);
}

void ccp_busy_after_progress(line *l, const char *busy, const char *ccp_format)
{
    // ccp_format is used as the printf format itself, so it must not be null and may consume at
    // most one string. The compiler cannot check it here. With "reason: %s\n" and NO ANSWER the
    // state text becomes "reason: NO ANSWER\n".
    line_state_text_set(l, ccp_format, busy);
    line_out_record(l);
}

/* ---------------------------------------------------------------- mode 5 */

void ccp_mode5_connecting(line *l)
{
    // The state name and its fields go out on the link directly, so this moment does not depend on
    // a STATE message.
    line_ui_cmd(l, "CONNECTING\nreason: call\n");
}

void ccp_mode5_blind_transfer_wait(line *l)
{
    line_ui_cmd(l, "TRANSFERING\nmessage: HANGUP FOR BLIND TRANSFER\n");
}

/* Mode 5's call record is a bare text rather than an INFO (build_cdr). */
void ccp_mode5_held_ended(line *l, call *c, bool last)
{
    // The end of the last held call is announced before its record; while other held calls remain,
    // only the record goes out.
    if (last)
        line_ui_cmd(l, "CALLEND\n");
    bool in = c->dialog && c->dialog->type == KSIP_DIALOG_CALLEE;
    // end_time is only read here, so the caller must have set it, whereas line_timed_record sets
    // it itself. Start 1000 and end 1060 give 60; a call that never connected has start 0 and
    // gives 0 rather than its end time.
    time_t duration = c->start_time ? c->end_time - c->start_time : 0;
    // Direction and times are those of c, but number and name are what the line shows at this
    // moment.
    line_ui_cmdf(l, "CDR\ndirection: %s\nnumber: %s\nname: %s\nstart: %lu\nduration: %lu\n",
                 in ? "IN" : "OUT", line_get_user_name(l), line_get_display_name(l),
                 (unsigned long)c->start_time, (unsigned long)duration);
}

void ccp_mode5_held(line *l)
{
    line_ui_cmd(l, "IDLE\nreason: hold\n");
}

void ccp_mode5_flash_held(line *l)
{
    line_ui_cmd(l, "DIAL\nreason: hold\n");
}


/* ---------------------------------------------------------------- texts every dialect shares */

void ccp_stop_sound(line *l)
{
    // A plain word on the link, not a state text: the UI gets it at once, whatever state_text
    // holds.
    line_ui_cmd(l, "ss");
}

void ccp_attended_transfer_done(line *l)
{
    line_ui_cmd(l, "idle");
}

void ccp_nothing_held(line *l)
{
    line_ui_cmd(l, "idle");
}

void ccp_indication_tone(line *l)
{
    line_ui_cmd(l, "tonef5");
}

void ccp_conference(line *l, const char *first, const char *second)
{
    line_ui_cmdf(l, "CONF(%s,%s)", first, second);
}

void ccp_conference_left_one(line *l, const char *number, long seconds)
{
    // The name field between the commas is left empty on purpose of the format: number 555 after
    // 42 seconds gives "callstate 555,,42".
    line_ui_cmdf(l, "callstate %s,,%ld", number, seconds);
}

void ccp_call_forwarded(line *l, const char *info)
{
    // The info follows the word directly, without a space.
    line_ui_cmdf(l, "fw%s", info);
}

void ccp_login_asked(line *l)
{
    line_ui_cmd(l, "login");
}

void ccp_retrieve_idle(line *l)
{
    line_ui_cmd(l, "dial");
}

void ccp_mode5_transfer_offer(line *l)
{
    // The sound is stopped before the prompt is shown.
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "display PRESS 'Esc' FOR UNATTENDED TRANSFER");
}

void ccp_mode5_target_dropped(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "idle");
    line_pending_report(l);
    // build_cdr_1 returns -1 without gs_buffer, and then no record is sent. Otherwise gs_buffer
    // holds the text until its next use, so it is sent straight away. If the line has no call with
    // a dialog, the number in it is the dialled one.
    if (build_cdr_1(l, "O", line_get_user_name(l), line_get_display_name(l), 0, 0) >= 0)
        line_ui_cmd(l, gs_buffer);
}

/* ---------------------------------------------------------------- registration, every dialect */

std::string ccp_not_registered_text(const alias *a, const contact *ct)
{
    // Numbers count from i_index + 2, so the first one (i_index 0) gives RSIP2; without a number
    // the account's i_id is used as it is, and i_id 1 gives RSIP1. The account is read only when
    // ct is null, and must then not be null itself.
    return gs_printf("RSIP%d", ct ? ct->i_index + 2 : a->i_id);
}

std::string ccp_logged_out_text(const alias *)
{
    // Carries no index, unlike the other two registration texts here, so the UI cannot tell from
    // it which account was logged out.
    return "LOGOUT";
}

std::string ccp_registered_at_once_text(const alias *a, const contact *ct)
{
    // The same numbering as in ccp_not_registered_text; the two must stay in step for the UI to
    // match an SVRD with the RSIP before it.
    return gs_printf("SVRD%d", ct ? ct->i_index + 2 : a->i_id);
}

/* ---------------------------------------------------------------- received requests */

void ccp_dtmf(line *l, const char *digits)
{
    line_ui_cmdf(l, "DTMF %s", digits);
}

void ccp_info_caller(line *l, const char *number)
{
    line_ui_cmdf(l, "SCRI %s pending", number);
}

void ccp_info_caller_cleared(line *l)
{
    line_ui_cmd(l, "SCRI");
}

void ccp_outband_dtmf(line *l)
{
    line_ui_cmd(l, "T_OB_DTMF 1");
}

void ccp_call_waiting_dispatch(line *l, int account, const char *number)
{
    // The 0-based account and the number are joined without a separator: account 0 and number 555
    // give "PEND0555".
    line_ui_cmdf(l, "PEND%d%s", account, number);
}

void ccp_message(line *l, const char *text)
{
    // The peer's text goes through line_ui_cmd and not in as the format of line_ui_cmdf, where a
    // percent sign would be read as a conversion.
    line_ui_cmd(l, text);
}

void ccp_fax(line *l)
{
    line_ui_cmd(l, "T38");
}

void ccp_p2p_ready(line *l)
{
    // The same text ccp_registered_at_once_text gives for a number with i_index 0 or an account
    // with i_id 2.
    line_ui_cmd(l, "SVRD2");
}

} // namespace

/* An empty slot says nothing besides the STATE message of the transition. */
const ui_dialect ui_dialect_ccp = {
    .name                      = "CCP/1.0",
    .greeting                  = UI_GREETING_CCP,
    .state_messages            = true,
    .held_call_keys            = true,
    .mode2_states              = true,
    .log_sent                  = ccp_log_sent,
    .pending_shown             = ccp_pending_shown,
    .pending_cleared           = ccp_pending_cleared,
    .record                    = ccp_record,
    .missed_call               = ccp_missed_call,
    .registered_text           = ccp_registered_text,
    .not_registered_text       = ccp_not_registered_text,
    .logged_out_text           = ccp_logged_out_text,
    .registered_at_once_text   = ccp_registered_at_once_text,
    .mail_waiting              = nullptr,
    .server_ready              = nullptr,
    .server_ready_dialing      = nullptr,
    .server_lost               = nullptr,
    .server_lost_dialing       = ccp_not_logged_in,
    .not_logged_in             = ccp_not_logged_in,
    .error_word                = nullptr,
    .idle                      = ccp_idle,
    .hung_up                   = ccp_idle,
    .hung_up_held              = ccp_idle,
    .dial_tone                 = nullptr,
    .dial_failed               = nullptr,
    .connecting                = ccp_connecting,
    .remote_ringing            = nullptr,
    .call_in                   = ccp_caller,
    .call_in_dialing           = nullptr,
    .transfer_failed_ring      = nullptr,
    .reconnect_offer           = ccp_reconnect_offer,
    .picked_up                 = ccp_answered,
    .ring_ended                = ccp_ring_ended,
    .call_state                = ccp_call_state,
    .call_state_dialing        = ccp_call_state,
    .call_state_ringing        = ccp_call_state_reported,
    .connected                 = ccp_call_state,
    .answered                  = ccp_answered,
    .retrieved                 = ccp_retrieved,
    .retrieve                  = ccp_retrieve,
    .held                      = ccp_held,
    .held_by_peer              = nullptr,
    .flash_held                = ccp_reason_hold,
    .flash_holding             = ccp_reason_hold,
    .transfer_dialing          = ccp_transfer_dialing,
    .transfer_failed           = nullptr,
    .transferred               = nullptr,
    .blind_transfer_wait       = ccp_blind_transfer_wait,
    .hung_up_call              = ccp_hung_up_call,
    .hung_up_unanswered        = ccp_hung_up_unanswered,
    .call_ended                = ccp_call_ended,
    .call_failed               = ccp_call_ended,
    .timed_out                 = ccp_timed_out,
    .busy                      = ccp_busy,
    .busy_after_progress       = ccp_busy_after_progress,
    .mode5_connecting          = ccp_mode5_connecting,
    .mode5_call_state          = nullptr,
    .mode5_blind_transfer_wait = ccp_mode5_blind_transfer_wait,
    .mode5_held_ended          = ccp_mode5_held_ended,
    .mode5_held                = ccp_mode5_held,
    .mode5_flash_held          = ccp_mode5_flash_held,
    .stop_sound                = ccp_stop_sound,
    .attended_transfer_done    = ccp_attended_transfer_done,
    .nothing_held              = ccp_nothing_held,
    .indication_tone           = ccp_indication_tone,
    .conference                = ccp_conference,
    .conference_left_one       = ccp_conference_left_one,
    .call_forwarded            = ccp_call_forwarded,
    .login_asked               = ccp_login_asked,
    .retrieve_idle             = ccp_retrieve_idle,
    .mode5_transfer_offer      = ccp_mode5_transfer_offer,
    .mode5_target_dropped      = ccp_mode5_target_dropped,
    .dtmf                      = ccp_dtmf,
    .info_caller               = ccp_info_caller,
    .info_caller_cleared       = ccp_info_caller_cleared,
    .outband_dtmf              = ccp_outband_dtmf,
    .call_waiting_dispatch     = ccp_call_waiting_dispatch,
    .message                   = ccp_message,
    .fax                       = ccp_fax,
    .p2p_ready                 = ccp_p2p_ready,
};

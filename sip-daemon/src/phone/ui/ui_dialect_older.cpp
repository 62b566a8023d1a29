/*
 * ui_dialect_older - the older short dialect (gi_old_ui 1): a handset that hears only a few
 * words (the call's arrival, the dial and ring-back tones, the server's state and the end of a
 * call with its reason), keeps no call records and has no keys for held calls.  This file is
 * everything such a handset hears from a line, the texts every dialect shares included.
 */
#include "phone/ui/ui_dialect.h"

#include "phone/ui/line_text.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/scratch.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/sip_text.h"

namespace {

// Called from ui_trans_send just before sendto, and not for a console line. The precision argument
// keeps the print inside len, so the text needs no terminating NUL. A text logged here may still
// fail to go out.
void older_log_sent(int fd, const char *addr, const char *text, int len)
{
    KLOG("send msg:%.*s to ui socket=%d addr:%s", len, text, fd, addr);
}

// Neither argument is read, so each account and contact gets the same result. The numbered SVRD
// text comes only from older_registered_at_once_text.
std::string older_registered_text(const alias *, const contact *)
{
    return "";
}

// The alias is ignored: this handset learns that the server is there, but not which account came
// up.
void older_server_ready(line *l, const alias *)
{
    line_ui_cmd(l, "LOGIN");
}

// Fills server_ready_dialing. It sends the same word as older_server_ready and does not repeat the
// dial tone, so a user in the middle of dialling hears nothing new.
void older_login(line *l)
{
    line_ui_cmd(l, "LOGIN");
}

// Serves both server_lost and server_lost_dialing, so the handset gets one word whether or not a
// number was being dialled.
void older_fail(line *l)
{
    line_ui_cmd(l, "FAIL");
}

// Shared by not_logged_in, hung_up_held and ring_ended, so a change here reaches all three. The
// direction matters: the same two letters coming from the handset are matched by ui_text_rows and
// raise LUE_HOOK_OFF.
void older_hang_up(line *l)
{
    line_ui_cmd(l, "hu");
}

void older_dial_tone(line *l)
{
    line_ui_cmd(l, "dl");
}

void older_remote_ringing(line *l)
{
    line_ui_cmd(l, "wt");
}

// Caller 200 with the name Ann gives "ci(200,Ann)". No ring type follows, unlike in the short
// dialect.
void older_call_in(line *l, const char *caller, const char *name)
{
    line_ui_cmdf(l, "ci(%s,%s)", caller, name);
}

// The reason goes ahead of the hang-up, so the handset already has it when "hu" arrives. Keep this
// order in step with older_busy, which sends its own reason the same way.
void older_call_end(line *l)
{
    line_ui_cmd(l, "REASON CALLEND");
    line_ui_cmd(l, "hu");
}

// Adapts older_call_end to the slots that pass a call, call_ended and call_failed. The call is not
// read because no record is made here.
void older_call_ended(line *l, call *)
{
    older_call_end(l);
}

// The flag for a call in progress is ignored; in the short dialect it changes the order of the
// texts.
void older_timed_out(line *l, bool)
{
    older_call_end(l);
}

// The busy text from the caller is dropped in favour of a fixed reason word.
void older_busy(line *l, const char *)
{
    line_ui_cmd(l, "REASON LINEBUSY");
    line_ui_cmd(l, "hu");
}

// Both texts end up unused: the first is handed to older_busy, which ignores it too. The result is
// the same as for a plain busy.
void older_busy_after_progress(line *l, const char *text, const char *)
{
    older_busy(l, text);
}

void older_mode5_held_ended(line *l, call *, bool last)
{
    // While other held calls remain nothing is sent, since "hu" would tell the handset that
    // everything is over.
    if (last)
        older_call_end(l);
}


/* ---------------------------------------------------------------- texts every dialect shares */

void older_stop_sound(line *l)
{
    line_ui_cmd(l, "ss");
}

void older_attended_transfer_done(line *l)
{
    line_ui_cmd(l, "idle");
}

void older_nothing_held(line *l)
{
    line_ui_cmd(l, "idle");
}

void older_indication_tone(line *l)
{
    line_ui_cmd(l, "tonef5");
}

void older_conference(line *l, const char *first, const char *second)
{
    line_ui_cmdf(l, "CONF(%s,%s)", first, second);
}

// The name field between the two commas stays empty, so the time keeps its third place: number 200
// after 65 seconds gives "callstate 200,,65".
void older_conference_left_one(line *l, const char *number, long seconds)
{
    line_ui_cmdf(l, "callstate %s,,%ld", number, seconds);
}

// The info follows "fw" without a space, so any separator has to be part of info itself.
void older_call_forwarded(line *l, const char *info)
{
    line_ui_cmdf(l, "fw%s", info);
}

// Lower case matters: older_server_ready sends the same word in capitals for a different event.
void older_login_asked(line *l)
{
    line_ui_cmd(l, "login");
}

void older_retrieve_idle(line *l)
{
    line_ui_cmd(l, "dial");
}

void older_mode5_transfer_offer(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "display PRESS 'Esc' FOR UNATTENDED TRANSFER");
}

// Sends a record although the record slot of this dialect is null, because it builds the text
// itself instead of going through that slot.
void older_mode5_target_dropped(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "idle");
    line_pending_report(l);
    // The record is sent from the shared gs_buffer, so nothing that writes there may come between
    // building and sending. A negative result skips the send. Start and duration are both 0.
    if (build_cdr_1(l, "O", line_get_user_name(l), line_get_display_name(l), 0, 0) >= 0)
        line_ui_cmd(l, gs_buffer);
}

/* ---------------------------------------------------------------- registration, every dialect */

std::string older_not_registered_text(const alias *a, const contact *ct)
{
    // A contact decides the number when there is one: index 0 gives "RSIP2", index 1 "RSIP3".
    // Without a contact the account's own id is used, so the alias must not be null then.
    return gs_printf("RSIP%d", ct ? ct->i_index + 2 : a->i_id);
}

std::string older_logged_out_text(const alias *)
{
    return "LOGOUT";
}

// Numbers accounts exactly as older_not_registered_text does, so the SVRD and RSIP texts of one
// contact carry the same number. Change both together.
std::string older_registered_at_once_text(const alias *a, const contact *ct)
{
    return gs_printf("SVRD%d", ct ? ct->i_index + 2 : a->i_id);
}

/* ---------------------------------------------------------------- received requests */

void older_dtmf(line *l, const char *digits)
{
    line_ui_cmdf(l, "DTMF %s", digits);
}

void older_info_caller(line *l, const char *number)
{
    line_ui_cmdf(l, "SCRI %s pending", number);
}

// A bare SCRI with no number withdraws what older_info_caller showed.
void older_info_caller_cleared(line *l)
{
    line_ui_cmd(l, "SCRI");
}

void older_outband_dtmf(line *l)
{
    line_ui_cmd(l, "T_OB_DTMF 1");
}

// Account and number are joined without a separator: account 1 and number 200 give "PEND1200".
void older_call_waiting_dispatch(line *l, int account, const char *number)
{
    line_ui_cmdf(l, "PEND%d%s", account, number);
}

void older_message(line *l, const char *text)
{
    // Goes through line_ui_cmd and not line_ui_cmdf, so a percent sign in the message is not taken
    // as a format.
    line_ui_cmd(l, text);
}

void older_fax(line *l)
{
    line_ui_cmd(l, "T38");
}

// The number is fixed; it equals what older_registered_at_once_text builds for a contact of index
// 0.
void older_p2p_ready(line *l)
{
    line_ui_cmd(l, "SVRD2");
}

} // namespace

/* An empty slot says nothing to this handset. */
const ui_dialect ui_dialect_older = {
    .name                      = "older",
    .greeting                  = nullptr,
    .state_messages            = false,
    .held_call_keys            = false,
    .mode2_states              = false,
    .log_sent                  = older_log_sent,
    .pending_shown             = nullptr,
    .pending_cleared           = nullptr,
    .record                    = nullptr,
    .missed_call               = nullptr,
    .registered_text           = older_registered_text,
    .not_registered_text       = older_not_registered_text,
    .logged_out_text           = older_logged_out_text,
    .registered_at_once_text   = older_registered_at_once_text,
    .mail_waiting              = nullptr,
    .server_ready              = older_server_ready,
    .server_ready_dialing      = older_login,
    .server_lost               = older_fail,
    .server_lost_dialing       = older_fail,
    .not_logged_in             = older_hang_up,
    .error_word                = nullptr,
    .idle                      = nullptr,
    .hung_up                   = nullptr,
    .hung_up_held              = older_hang_up,
    .dial_tone                 = older_dial_tone,
    .dial_failed               = nullptr,
    .connecting                = nullptr,
    .remote_ringing            = older_remote_ringing,
    .call_in                   = older_call_in,
    .call_in_dialing           = nullptr,
    .transfer_failed_ring      = nullptr,
    .reconnect_offer           = nullptr,
    .picked_up                 = nullptr,
    .ring_ended                = older_hang_up,
    .call_state                = nullptr,
    .call_state_dialing        = nullptr,
    .call_state_ringing        = nullptr,
    .connected                 = nullptr,
    .answered                  = nullptr,
    .retrieved                 = nullptr,
    .retrieve                  = nullptr,
    .held                      = nullptr,
    .held_by_peer              = nullptr,
    .flash_held                = nullptr,
    .flash_holding             = nullptr,
    .transfer_dialing          = nullptr,
    .transfer_failed           = nullptr,
    .transferred               = nullptr,
    .blind_transfer_wait       = nullptr,
    .hung_up_call              = nullptr,
    .hung_up_unanswered        = nullptr,
    .call_ended                = older_call_ended,
    .call_failed               = older_call_ended,
    .timed_out                 = older_timed_out,
    .busy                      = older_busy,
    .busy_after_progress       = older_busy_after_progress,
    .mode5_connecting          = nullptr,
    .mode5_call_state          = nullptr,
    .mode5_blind_transfer_wait = nullptr,
    .mode5_held_ended          = older_mode5_held_ended,
    .mode5_held                = nullptr,
    .mode5_flash_held          = nullptr,
    .stop_sound                = older_stop_sound,
    .attended_transfer_done    = older_attended_transfer_done,
    .nothing_held              = older_nothing_held,
    .indication_tone           = older_indication_tone,
    .conference                = older_conference,
    .conference_left_one       = older_conference_left_one,
    .call_forwarded            = older_call_forwarded,
    .login_asked               = older_login_asked,
    .retrieve_idle             = older_retrieve_idle,
    .mode5_transfer_offer      = older_mode5_transfer_offer,
    .mode5_target_dropped      = older_mode5_target_dropped,
    .dtmf                      = older_dtmf,
    .info_caller               = older_info_caller,
    .info_caller_cleared       = older_info_caller_cleared,
    .outband_dtmf              = older_outband_dtmf,
    .call_waiting_dispatch     = older_call_waiting_dispatch,
    .message                   = older_message,
    .fax                       = older_fax,
    .p2p_ready                 = older_p2p_ready,
};

/*
 * ui_dialect_ccp - the "CCP/1.0" dialect (gi_old_ui 2): the line writes what changed into its
 * state_text ("number: ...\n", "reason: ...\n") and the STATE message of the transition carries
 * it (line_send_state); call records, registrations and a few moments of mode 5 go out as
 * messages of their own.  This file is everything such a handset hears from a line besides the
 * texts every dialect shares.
 */
#include "phone/ui/ui_dialect.h"

#include "phone/call.h"
#include "phone/line.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "sipstack/ksip_dialog.h"

namespace {

void log_sent(int fd, const char *addr, const char *text, int len)
{
    KLOG("send msg to ui socket=%d addr:%s\n%.*s\n", fd, addr, len, text);
}

/* ---------------------------------------------------------------- reports */

void pending_shown(line *l, const char *number)
{
    line_state_text_append(l, "pending: %s\n", number);
}

void pending_cleared(line *l)
{
    line_state_text_append(l, "pending: \n");
}

void record(line *l, bool in, const char *number, const char *name, time_t start,
            time_t duration)
{
    char message[UI_CCP_MAX];
    build_cdr(message, in ? "IN" : "OUT", number, name, start, duration);
    line_ui_cmd(l, message);
}

void missed_call(line *l, const alias *, const char *number, const char *name)
{
    record(l, true, number, name, 0, 0);
}

std::string registered_text(const alias *, const contact *)
{
    char ccp[UI_CCP_MAX];
    build_register_state(ccp, "LOGIN");
    return ccp;
}

/* ---------------------------------------------------------------- the server */

void not_logged_in(line *l)
{
    line_state_text_set(l, "reason: NOT LOGIN\n");
}

/* ---------------------------------------------------------------- idle and dialling */

void idle(line *l)
{
    line_pending_report(l);
}

void connecting(line *l, bool)
{
    line_state_text_set(l, "number: %s\n", l->dial_number ? l->dial_number : "");
}

/* ---------------------------------------------------------------- incoming calls */

void caller(line *l, const char *number, const char *name)
{
    line_state_text_set(l, "number: %s\nname: %s\n", number, name);
}

void reconnect_offer(line *l, const char *number)
{
    caller(l, number, line_get_display_name(l));
}

void answered(line *l, const char *number, const char *name)
{
    line_state_text_set(l, "number: %s\nname: %s\nduration: 0\n", number, name);
    line_pending_report(l);
}

void ring_ended(line *l)
{
    line_in_record(l);
    line_pending_report(l);
}

/* ---------------------------------------------------------------- during a call */

void call_state(line *l, const char *number, const char *name, long seconds)
{
    line_state_text_set(l, "number: %s\nname: %s\nduration: %ld\n", number, name, seconds);
}

void call_state_reported(line *l, const char *number, const char *name, long seconds)
{
    call_state(l, number, name, seconds);
    line_pending_report(l);
}

void retrieved(line *l, const char *number, const char *name, long seconds)
{
    line_ui_cmdf(l, "CONNECTED\nreason: retrieve\nnumber: %s\nname: %s\nduration: %lu\n",
                 number, name, (unsigned long)seconds);
}

void retrieve(line *l, const char *number, const char *name, long seconds)
{
    line_state_text_set(l, "number: %s\nname: %s\nduration: %lu\n", number, name,
                        (unsigned long)seconds);
}

void held(line *l)
{
    line_state_text_set(l, "number: %s", l->dial_number ? l->dial_number : "");
}

void reason_hold(line *l)
{
    line_state_text_set(l, "reason: hold\n");
}

void transfer_dialing(line *l)
{
    line_state_text_set(l, "reason: transfer\n");
}

void blind_transfer_wait(line *l)
{
    line_state_text_set(l, "message: HANGUP FOR BLIND TRANSFER\n");
}

/* ---------------------------------------------------------------- the end of a call */

void hung_up_call(line *l, call *c)
{
    line_timed_record(l, c);
    line_pending_report(l);
}

void hung_up_unanswered(line *l, bool report_pending)
{
    line_out_record(l);
    if (report_pending)
        line_pending_report(l);
}

void call_ended(line *l, call *c)
{
    line_timed_record(l, c);
}

void timed_out(line *l, bool)
{
    line_state_text_set(l, "reason: TIME OUT\n");
    line_out_record(l);
}

void busy(line *l, const char *busy)
{
    line_state_text_set(l, "%s\n", busy);
    line_out_record(l);
}

void busy_after_progress(line *l, const char *busy, const char *ccp_format)
{
    line_state_text_set(l, ccp_format, busy);
    line_out_record(l);
}

/* ---------------------------------------------------------------- mode 5 */

void mode5_connecting(line *l)
{
    line_ui_cmd(l, "CONNECTING\nreason: call\n");
}

void mode5_blind_transfer_wait(line *l)
{
    line_ui_cmd(l, "TRANSFERING\nmessage: HANGUP FOR BLIND TRANSFER\n");
}

/* Mode 5's call record is a bare text rather than an INFO (build_cdr). */
void mode5_held_ended(line *l, call *c, bool last)
{
    if (last)
        line_ui_cmd(l, "CALLEND\n");
    bool in = c->dialog && c->dialog->type == KSIP_DIALOG_CALLEE;
    time_t duration = c->start_time ? c->end_time - c->start_time : 0;
    line_ui_cmdf(l, "CDR\ndirection: %s\nnumber: %s\nname: %s\nstart: %lu\nduration: %lu\n",
                 in ? "IN" : "OUT", line_get_user_name(l), line_get_display_name(l),
                 (unsigned long)c->start_time, (unsigned long)duration);
}

void mode5_held(line *l)
{
    line_ui_cmd(l, "IDLE\nreason: hold\n");
}

void mode5_flash_held(line *l)
{
    line_ui_cmd(l, "DIAL\nreason: hold\n");
}

} // namespace

/* An empty slot says nothing besides the STATE message of the transition. */
const ui_dialect ui_dialect_ccp = {
    .name                      = "CCP/1.0",
    .greeting                  = UI_GREETING_CCP,
    .state_messages            = true,
    .held_call_keys            = true,
    .registry_fail             = true,
    .log_sent                  = log_sent,
    .pending_shown             = pending_shown,
    .pending_cleared           = pending_cleared,
    .record                    = record,
    .missed_call               = missed_call,
    .registered_text           = registered_text,
    .mail_waiting              = nullptr,
    .server_ready              = nullptr,
    .server_ready_dialing      = nullptr,
    .server_lost               = nullptr,
    .server_lost_dialing       = not_logged_in,
    .not_logged_in             = not_logged_in,
    .error_word                = nullptr,
    .idle                      = idle,
    .hung_up                   = idle,
    .hung_up_held              = idle,
    .dial_tone                 = nullptr,
    .dial_failed               = nullptr,
    .connecting                = connecting,
    .remote_ringing            = nullptr,
    .call_in                   = caller,
    .call_in_dialing           = nullptr,
    .transfer_failed_ring      = nullptr,
    .reconnect_offer           = reconnect_offer,
    .picked_up                 = answered,
    .ring_ended                = ring_ended,
    .call_state                = call_state,
    .call_state_dialing        = call_state,
    .call_state_ringing        = call_state_reported,
    .connected                 = call_state,
    .answered                  = answered,
    .retrieved                 = retrieved,
    .retrieve                  = retrieve,
    .held                      = held,
    .held_by_peer              = nullptr,
    .flash_held                = reason_hold,
    .flash_holding             = reason_hold,
    .transfer_dialing          = transfer_dialing,
    .transfer_failed           = nullptr,
    .transferred               = nullptr,
    .blind_transfer_wait       = blind_transfer_wait,
    .hung_up_call              = hung_up_call,
    .hung_up_unanswered        = hung_up_unanswered,
    .call_ended                = call_ended,
    .call_failed               = call_ended,
    .timed_out                 = timed_out,
    .busy                      = busy,
    .busy_after_progress       = busy_after_progress,
    .mode5_connecting          = mode5_connecting,
    .mode5_call_state          = nullptr,
    .mode5_blind_transfer_wait = mode5_blind_transfer_wait,
    .mode5_held_ended          = mode5_held_ended,
    .mode5_held                = mode5_held,
    .mode5_flash_held          = mode5_flash_held,
};

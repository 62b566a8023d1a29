/*
 * ui_dialect_older - the older short dialect (gi_old_ui 1): a handset that hears only a few
 * words (the call's arrival, the dial and ring-back tones, the server's state and the end of a
 * call with its reason), keeps no call records and has no keys for held calls.  This file is
 * everything such a handset hears from a line besides the texts every dialect shares.
 */
#include "phone/ui/ui_dialect.h"

#include "phone/ui/ui_link.h"
#include "runtime/klog.h"

namespace {

void log_sent(int fd, const char *addr, const char *text, int len)
{
    KLOG("send msg:%.*s to ui socket=%d addr:%s", len, text, fd, addr);
}

std::string registered_text(const alias *, const contact *)
{
    return "";
}

void server_ready(line *l, const alias *)
{
    line_ui_cmd(l, "LOGIN");
}

void login(line *l)
{
    line_ui_cmd(l, "LOGIN");
}

void fail(line *l)
{
    line_ui_cmd(l, "FAIL");
}

void hang_up(line *l)
{
    line_ui_cmd(l, "hu");
}

void dial_tone(line *l)
{
    line_ui_cmd(l, "dl");
}

void remote_ringing(line *l)
{
    line_ui_cmd(l, "wt");
}

void call_in(line *l, const char *caller, const char *name)
{
    line_ui_cmdf(l, "ci(%s,%s)", caller, name);
}

void call_end(line *l)
{
    line_ui_cmd(l, "REASON CALLEND");
    line_ui_cmd(l, "hu");
}

void call_ended(line *l, call *)
{
    call_end(l);
}

void timed_out(line *l, bool)
{
    call_end(l);
}

void busy(line *l, const char *)
{
    line_ui_cmd(l, "REASON LINEBUSY");
    line_ui_cmd(l, "hu");
}

void busy_after_progress(line *l, const char *text, const char *)
{
    busy(l, text);
}

void mode5_held_ended(line *l, call *, bool last)
{
    if (last)
        call_end(l);
}

} // namespace

/* An empty slot says nothing to this handset. */
const ui_dialect ui_dialect_older = {
    .name                      = "older",
    .greeting                  = nullptr,
    .state_messages            = false,
    .held_call_keys            = false,
    .registry_fail             = false,
    .log_sent                  = log_sent,
    .pending_shown             = nullptr,
    .pending_cleared           = nullptr,
    .record                    = nullptr,
    .missed_call               = nullptr,
    .registered_text           = registered_text,
    .mail_waiting              = nullptr,
    .server_ready              = server_ready,
    .server_ready_dialing      = login,
    .server_lost               = fail,
    .server_lost_dialing       = fail,
    .not_logged_in             = hang_up,
    .error_word                = nullptr,
    .idle                      = nullptr,
    .hung_up                   = nullptr,
    .hung_up_held              = hang_up,
    .dial_tone                 = dial_tone,
    .dial_failed               = nullptr,
    .connecting                = nullptr,
    .remote_ringing            = remote_ringing,
    .call_in                   = call_in,
    .call_in_dialing           = nullptr,
    .transfer_failed_ring      = nullptr,
    .reconnect_offer           = nullptr,
    .picked_up                 = nullptr,
    .ring_ended                = hang_up,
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
    .call_ended                = call_ended,
    .call_failed               = call_ended,
    .timed_out                 = timed_out,
    .busy                      = busy,
    .busy_after_progress       = busy_after_progress,
    .mode5_connecting          = nullptr,
    .mode5_call_state          = nullptr,
    .mode5_blind_transfer_wait = nullptr,
    .mode5_held_ended          = mode5_held_ended,
    .mode5_held                = nullptr,
    .mode5_flash_held          = nullptr,
};

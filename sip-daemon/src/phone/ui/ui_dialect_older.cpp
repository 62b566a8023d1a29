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

void older_log_sent(int fd, const char *addr, const char *text, int len)
{
    KLOG("send msg:%.*s to ui socket=%d addr:%s", len, text, fd, addr);
}

std::string older_registered_text(const alias *, const contact *)
{
    return "";
}

void older_server_ready(line *l, const alias *)
{
    line_ui_cmd(l, "LOGIN");
}

void older_login(line *l)
{
    line_ui_cmd(l, "LOGIN");
}

void older_fail(line *l)
{
    line_ui_cmd(l, "FAIL");
}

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

void older_call_in(line *l, const char *caller, const char *name)
{
    line_ui_cmdf(l, "ci(%s,%s)", caller, name);
}

void older_call_end(line *l)
{
    line_ui_cmd(l, "REASON CALLEND");
    line_ui_cmd(l, "hu");
}

void older_call_ended(line *l, call *)
{
    older_call_end(l);
}

void older_timed_out(line *l, bool)
{
    older_call_end(l);
}

void older_busy(line *l, const char *)
{
    line_ui_cmd(l, "REASON LINEBUSY");
    line_ui_cmd(l, "hu");
}

void older_busy_after_progress(line *l, const char *text, const char *)
{
    older_busy(l, text);
}

void older_mode5_held_ended(line *l, call *, bool last)
{
    if (last)
        older_call_end(l);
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
};

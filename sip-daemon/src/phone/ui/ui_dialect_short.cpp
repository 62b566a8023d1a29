/*
 * ui_dialect_short - the short dialect (gi_old_ui 0): every text goes to the handset as it
 * happens, one short word or "display ..." line each.  This file is everything such a handset
 * hears from a line besides the texts every dialect shares.
 */
#include "phone/ui/ui_dialect.h"

#include "phone/call.h"
#include "phone/line.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "signalling/alias.h"
#include "signalling/contact.h"
#include "signalling/sip_text.h"

#include <cstdio>

namespace {

constexpr int SHORT_DISPLAY_TEXT = 128;   /* "display CONNECTING ...", cut to 127 characters */

void log_sent(int fd, const char *addr, const char *text, int len)
{
    KLOG("send msg:%.*s to ui socket=%d addr:%s", len, text, fd, addr);
}

/* ---------------------------------------------------------------- reports */

void pending_shown(line *l, const char *number)
{
    line_ui_cmdf(l, "SCRI %s pending", number);
    line_ui_cmd(l, "LED:ON");
}

void pending_cleared(line *l)
{
    line_ui_cmd(l, "SCRI");
    line_ui_cmd(l, "LED:OFF");
}

void record(line *l, bool in, const char *number, const char *name, time_t start,
            time_t duration)
{
    if (build_cdr_1(l, in ? "I" : "O", number, name, start, duration) >= 0)
        line_ui_cmd(l, gs_buffer);
}

void missed_call(line *l, const alias *called, const char *number, const char *name)
{
    if (!called)
        return;
    if (gi_mul_svr)
        line_ui_cmdf(l, "CDR I #%d%s \"%s\" %d %d", called->i_id - 1, number, name, 0, 0);
    else
        line_ui_cmdf(l, "CDR I %s \"%s\" %d %d", number, name, 0, 0);
}

std::string registered_text(const alias *a, const contact *ct)
{
    if (a->i_state == ALIAS_UNREGISTERED)
        return "logout";
    return gs_printf("SVRD%d", gi_mul_num && ct ? ct->i_index + 2 : a->i_id);
}

void mail_waiting(line *l, const char *word, int account)
{
    if (account < 0)
        line_ui_cmd(l, word);
    else
        line_ui_cmdf(l, "LINE%d %s", account, word);
}

/* ---------------------------------------------------------------- the server */

/* Which account came up ("SVRD<id>"), or only that one did. */
void server_ready(line *l, const alias *registered)
{
    if (registered)
        line_ui_cmdf(l, "SVRD%d", registered->i_id);
    else
        line_ui_cmd(l, "SVRD");
}

void server_ready_dialing(line *l)
{
    line_ui_cmd(l, "SVRD");
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "dl");
}

void server_lost(line *l)
{
    line_ui_cmd(l, "RSIP");
}

void server_lost_dialing(line *l)
{
    line_ui_cmd(l, "RSIP");
    line_ui_cmd(l, "idle");
    line_ui_cmd(l, "bz");
}

void not_logged_in(line *l)
{
    line_ui_cmd(l, "idle");
    line_ui_cmd(l, "bz");
}

void error_word(line *l, const char *word)
{
    line_ui_cmd(l, word);
}

/* ---------------------------------------------------------------- idle and dialling */

void idle(line *l)
{
    line_ui_cmd(l, "idle");
    line_pending_report(l);
}

void hung_up(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "idle");
    line_pending_report(l);
}

void dial_tone(line *l)
{
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "dl");
}

void dial_failed(line *l, bool not_registered)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, not_registered ? "display NOT REGISTERED" : "display LINE ERROR");
    line_ui_cmd(l, "bz");
}

void connecting(line *l, bool ring_back)
{
    char text[SHORT_DISPLAY_TEXT];
    snprintf(text, sizeof text, "display CONNECTING %s", l->dial_number ? l->dial_number : "");
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, text);
    if (ring_back)
        line_ui_cmd(l, "wt");
}

void remote_ringing(line *l)
{
    line_ui_cmd(l, "wt");
}

/* ---------------------------------------------------------------- incoming calls */

void call_in(line *l, const char *caller, const char *name)
{
    line_ui_cmdf(l, "ci(%s,%s)", caller, name);
    line_ui_cmdf(l, "rg%d", l->ring_type);
}

void call_in_dialing(line *l, const char *caller, const char *name)
{
    line_ui_cmd(l, "idle");
    call_in(l, caller, name);
}

void transfer_failed_ring(line *l)
{
    line_ui_cmd(l, "rg1");
    line_ui_cmd(l, "display TRANSFER FAILED");
}

void reconnect_offer(line *l, const char *number)
{
    line_ui_cmdf(l, "SCRI PICK UP TO RECONNECT %s", number);
    line_ui_cmd(l, "lchold");
}

void picked_up(line *l, const char *number, const char *name)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "CONNECTED");
    line_ui_cmdf(l, "callstate %s,%s,0", number, name);
    line_pending_report(l);
}

void ring_ended(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "idle");
    line_pending_report(l);
    line_in_record(l);
}

/* ---------------------------------------------------------------- during a call */

void call_state(line *l, const char *number, const char *name, long seconds)
{
    line_ui_cmdf(l, "callstate %s,%s,%ld", number, name, seconds);
}

void call_state_dialing(line *l, const char *number, const char *name, long seconds)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "dial");
    call_state(l, number, name, seconds);
}

void call_state_ringing(line *l, const char *number, const char *name, long seconds)
{
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "ss");
    call_state(l, number, name, seconds);
    line_pending_report(l);
}

void connected(line *l, const char *number, const char *name, long seconds)
{
    line_ui_cmd(l, "ss");
    call_state(l, number, name, seconds);
}

void answered(line *l, const char *number, const char *name)
{
    line_ui_cmd(l, "ss");
    line_ui_cmdf(l, "callstate %s,%s,0", number, name);
    line_pending_report(l);
    line_ui_cmd(l, "CONNECTED");
}

void retrieve(line *l, const char *, const char *, long)
{
    line_ui_cmd(l, "ss");
}

void held(line *l)
{
    line_ui_cmd(l, "LED:ON");
    line_ui_cmd(l, "display HOLDING");
    line_ui_cmd(l, "ss");
}

void held_by_peer(line *l)
{
    if (gi_lc_music_on_hold)
        line_ui_cmd(l, "music");
}

/* The call is held and a second one may be dialled. */
void dial_again(line *l)
{
    line_ui_cmd(l, "LED:ON");
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "dl");
}

void transfer_failed(line *l)
{
    line_ui_cmd(l, "display TRANSFER FAILED");
}

void transferred(line *l)
{
    line_ui_cmd(l, "idle");
}

void blind_transfer_wait(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "display HANGUP FOR BLNDXFR");
}

/* ---------------------------------------------------------------- the end of a call */

void hung_up_call(line *l, call *c)
{
    idle(l);
    line_timed_record(l, c);
}

void hung_up_unanswered(line *l, bool)
{
    idle(l);
    line_out_record(l);
}

void call_ended(line *l, call *c)
{
    line_ui_cmd(l, "bz");
    line_ui_cmd(l, "display CALL END");
    line_timed_record(l, c);
}

void call_failed(line *l, call *c)
{
    line_ui_cmd(l, "display CALL END");
    line_timed_record(l, c);
    line_ui_cmd(l, "bz");
}

void timed_out(line *l, bool in_progress)
{
    if (in_progress)
        line_ui_cmd(l, "bz");
    line_ui_cmd(l, "display CALL END");
    if (!in_progress)
        line_ui_cmd(l, "bz");
    line_out_record(l);
}

void busy(line *l, const char *busy)
{
    line_ui_cmdf(l, "display %s", busy);
    line_ui_cmd(l, "bz");
    if (*line_get_user_name(l))
        line_out_record(l);
}

void busy_after_progress(line *l, const char *busy, const char *)
{
    line_ui_cmd(l, "bz");
    line_ui_cmdf(l, "display %s", busy);
    line_out_record(l);
}

/* ---------------------------------------------------------------- mode 5 */

void mode5_connecting(line *l)
{
    connecting(l, false);
}

void mode5_held_ended(line *l, call *c, bool last)
{
    if (last) {
        line_ui_cmd(l, "bz");
        line_ui_cmd(l, "display CALL END");
    }
    line_timed_record(l, c);
}

} // namespace

const ui_dialect ui_dialect_short = {
    .name                      = "short",
    .greeting                  = UI_GREETING_SHORT,
    .state_messages            = false,
    .held_call_keys            = true,
    .registry_fail             = false,
    .log_sent                  = log_sent,
    .pending_shown             = pending_shown,
    .pending_cleared           = pending_cleared,
    .record                    = record,
    .missed_call               = missed_call,
    .registered_text           = registered_text,
    .mail_waiting              = mail_waiting,
    .server_ready              = server_ready,
    .server_ready_dialing      = server_ready_dialing,
    .server_lost               = server_lost,
    .server_lost_dialing       = server_lost_dialing,
    .not_logged_in             = not_logged_in,
    .error_word                = error_word,
    .idle                      = idle,
    .hung_up                   = hung_up,
    .hung_up_held              = hung_up,
    .dial_tone                 = dial_tone,
    .dial_failed               = dial_failed,
    .connecting                = connecting,
    .remote_ringing            = remote_ringing,
    .call_in                   = call_in,
    .call_in_dialing           = call_in_dialing,
    .transfer_failed_ring      = transfer_failed_ring,
    .reconnect_offer           = reconnect_offer,
    .picked_up                 = picked_up,
    .ring_ended                = ring_ended,
    .call_state                = call_state,
    .call_state_dialing        = call_state_dialing,
    .call_state_ringing        = call_state_ringing,
    .connected                 = connected,
    .answered                  = answered,
    .retrieved                 = call_state,
    .retrieve                  = retrieve,
    .held                      = held,
    .held_by_peer              = held_by_peer,
    .flash_held                = dial_again,
    .flash_holding             = dial_tone,
    .transfer_dialing          = dial_again,
    .transfer_failed           = transfer_failed,
    .transferred               = transferred,
    .blind_transfer_wait       = blind_transfer_wait,
    .hung_up_call              = hung_up_call,
    .hung_up_unanswered        = hung_up_unanswered,
    .call_ended                = call_ended,
    .call_failed               = call_failed,
    .timed_out                 = timed_out,
    .busy                      = busy,
    .busy_after_progress       = busy_after_progress,
    .mode5_connecting          = mode5_connecting,
    .mode5_call_state          = call_state,
    .mode5_blind_transfer_wait = blind_transfer_wait,
    .mode5_held_ended          = mode5_held_ended,
    .mode5_held                = held,
    .mode5_flash_held          = dial_again,
};

/*
 * ui_dialect_short - the short dialect (gi_old_ui 0): every text goes to the handset as it
 * happens, one short word or "display ..." line each.  This file is everything such a handset
 * hears from a line, the texts every dialect shares included.
 */
#include "phone/ui/ui_dialect.h"

#include "agent/call.h"
#include "agent/line.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/sip_text.h"

#include <cstdio>

namespace {

constexpr int SHORT_DISPLAY_TEXT = 128;   /* "display CONNECTING ...", cut to 127 characters */

void short_log_sent(int fd, const char *addr, const char *text, int len)
{
    KLOG("send msg:%.*s to ui socket=%d addr:%s", len, text, fd, addr);
}

/* ---------------------------------------------------------------- reports */

void short_pending_shown(line *l, const char *number)
{
    line_ui_cmdf(l, "SCRI %s pending", number);
    // The lamp is shared with holding: short_held and short_dial_again switch it on with the same
    // text.
    line_ui_cmd(l, "LED:ON");
}

void short_pending_cleared(line *l)
{
    // Undoes both halves of short_pending_shown. The lamp goes off whichever function switched it
    // on.
    line_ui_cmd(l, "SCRI");
    line_ui_cmd(l, "LED:OFF");
}

// The flag in picks the direction letter, "I" for incoming and "O" for outgoing.
void short_record(line *l, bool in, const char *number, const char *name, time_t start,
            time_t duration)
{
    // The record is sent from the shared gs_buffer, so nothing else may write there between
    // building and sending. When building gives a negative result, no record goes out.
    if (build_cdr_1(l, in ? "I" : "O", number, name, start, duration) >= 0)
        line_ui_cmd(l, gs_buffer);
}

void short_missed_call(line *l, const alias *called, const char *number, const char *name)
{
    // Without a called account nothing is sent, even in the form below that does not use it.
    if (!called)
        return;
    // With gi_mul_svr set, the account goes in front of the number as its id less one: id 3,
    // number 200 and name Ann give CDR I #2200 "Ann" 0 0. Both zeros are fixed, as a missed call
    // has no talking time.
    if (gi_mul_svr)
        line_ui_cmdf(l, "CDR I #%d%s \"%s\" %d %d", called->i_id - 1, number, name, 0, 0);
    else
        line_ui_cmdf(l, "CDR I %s \"%s\" %d %d", number, name, 0, 0);
}

std::string short_registered_text(const alias *a, const contact *ct)
{
    // Checked first, so an unregistered account never gets an SVRD number, whatever contact is
    // passed.
    if (a->i_state == ALIAS_UNREGISTERED)
        return "logout";
    // The condition reads as (gi_mul_num && ct): only with both is the contact's index used, index
    // 0 giving "SVRD2". Otherwise the account's id is the number, id 1 giving "SVRD1".
    return gs_printf("SVRD%d", gi_mul_num && ct ? ct->i_index + 2 : a->i_id);
}

// A negative account means that the word belongs to no particular account and goes out bare.
// Account 0 already counts as one and gets the prefix "LINE0 ".
void short_mail_waiting(line *l, const char *word, int account)
{
    if (account < 0)
        line_ui_cmd(l, word);
    else
        line_ui_cmdf(l, "LINE%d %s", account, word);
}

/* ---------------------------------------------------------------- the server */

/* Which account came up ("SVRD<id>"), or only that one did. */
void short_server_ready(line *l, const alias *registered)
{
    if (registered)
        line_ui_cmdf(l, "SVRD%d", registered->i_id);
    else
        line_ui_cmd(l, "SVRD");
}

// After the bare SVRD it sends the same pair as short_dial_tone, which puts the user back where
// dialling can go on.
void short_server_ready_dialing(line *l)
{
    line_ui_cmd(l, "SVRD");
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "dl");
}

void short_server_lost(line *l)
{
    line_ui_cmd(l, "RSIP");
}

// Dialling is given up here: after the RSIP of short_server_lost come the idle text and then the
// busy tone.
void short_server_lost_dialing(line *l)
{
    line_ui_cmd(l, "RSIP");
    line_ui_cmd(l, "idle");
    line_ui_cmd(l, "bz");
}

void short_not_logged_in(line *l)
{
    line_ui_cmd(l, "idle");
    line_ui_cmd(l, "bz");
}

// The word is passed on unchanged, so the caller is responsible for choosing one the handset
// knows.
void short_error_word(line *l, const char *word)
{
    line_ui_cmd(l, word);
}

/* ---------------------------------------------------------------- idle and dialling */

void short_idle(line *l)
{
    line_ui_cmd(l, "idle");
    // Follows the idle text, so that a pending caller is shown on top of the idle state and not
    // replaced by it.
    line_pending_report(l);
}

// As short_idle, but sound is stopped first. It fills both hung_up and hung_up_held.
void short_hung_up(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "idle");
    line_pending_report(l);
}

// Also fills flash_holding, so a flash while holding gives a plain dial tone without touching the
// lamp.
void short_dial_tone(line *l)
{
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "dl");
}

// The tone has to come last: an "ss" after it would silence it again.
void short_dial_failed(line *l, bool not_registered)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, not_registered ? "display NOT REGISTERED" : "display LINE ERROR");
    line_ui_cmd(l, "bz");
}

void short_connecting(line *l, bool ring_back)
{
    char text[SHORT_DISPLAY_TEXT];
    // A null dial_number becomes an empty text. The fixed part takes 19 characters, so up to 108
    // characters of the number fit before snprintf cuts it.
    snprintf(text, sizeof text, "display CONNECTING %s", l->dial_number ? l->dial_number : "");
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, text);
    // Must stay behind the "ss" above, which would otherwise stop the ring-back tone just started.
    if (ring_back)
        line_ui_cmd(l, "wt");
}

void short_remote_ringing(line *l)
{
    line_ui_cmd(l, "wt");
}

/* ---------------------------------------------------------------- incoming calls */

void short_call_in(line *l, const char *caller, const char *name)
{
    line_ui_cmdf(l, "ci(%s,%s)", caller, name);
    // The line's ring_type is appended as a number, so type 2 gives "rg2".
    line_ui_cmdf(l, "rg%d", l->ring_type);
}

// The handset is taken out of dialling before the call is announced; after that it is an ordinary
// incoming call.
void short_call_in_dialing(line *l, const char *caller, const char *name)
{
    line_ui_cmd(l, "idle");
    short_call_in(l, caller, name);
}

// Rings with a fixed type 1 and does not look at the line's ring_type.
void short_transfer_failed_ring(line *l)
{
    line_ui_cmd(l, "rg1");
    line_ui_cmd(l, "display TRANSFER FAILED");
}

void short_reconnect_offer(line *l, const char *number)
{
    line_ui_cmdf(l, "SCRI PICK UP TO RECONNECT %s", number);
    line_ui_cmd(l, "lchold");
}

// Sends the same texts as short_answered, but with CONNECTED ahead of the call state. The time is
// a literal 0 because the call has only just begun.
void short_picked_up(line *l, const char *number, const char *name)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "CONNECTED");
    line_ui_cmdf(l, "callstate %s,%s,0", number, name);
    line_pending_report(l);
}

// The record of the incoming call comes last, once the handset is back to idle and the pending
// report is done.
void short_ring_ended(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "idle");
    line_pending_report(l);
    line_in_record(l);
}

/* ---------------------------------------------------------------- during a call */

void short_call_state(line *l, const char *number, const char *name, long seconds)
{
    // Number 200, name Ann and 65 seconds give "callstate 200,Ann,65". This also fills retrieved
    // and mode5_call_state, so the format is common to all of them.
    line_ui_cmdf(l, "callstate %s,%s,%ld", number, name, seconds);
}

void short_call_state_dialing(line *l, const char *number, const char *name, long seconds)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "dial");
    short_call_state(l, number, name, seconds);
}

// Differs from short_call_state_dialing in two ways: "dial" goes before "ss", and a pending report
// follows the call state.
void short_call_state_ringing(line *l, const char *number, const char *name, long seconds)
{
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "ss");
    short_call_state(l, number, name, seconds);
    line_pending_report(l);
}

// Passes on the time it is given, where short_answered starts the call at 0.
void short_connected(line *l, const char *number, const char *name, long seconds)
{
    line_ui_cmd(l, "ss");
    short_call_state(l, number, name, seconds);
}

void short_answered(line *l, const char *number, const char *name)
{
    line_ui_cmd(l, "ss");
    line_ui_cmdf(l, "callstate %s,%s,0", number, name);
    line_pending_report(l);
    // Comes after the pending report here, the reverse of short_picked_up, so the two cannot
    // simply be merged.
    line_ui_cmd(l, "CONNECTED");
}

// Only stops the sound. Number, name and time are ignored here; the retrieved slot, filled by
// short_call_state, is what shows them.
void short_retrieve(line *l, const char *, const char *, long)
{
    line_ui_cmd(l, "ss");
}

void short_held(line *l)
{
    line_ui_cmd(l, "LED:ON");
    line_ui_cmd(l, "display HOLDING");
    line_ui_cmd(l, "ss");
}

void short_held_by_peer(line *l)
{
    // With the switch off, the handset gets no text at all about being held by the other side.
    if (gi_lc_music_on_hold)
        line_ui_cmd(l, "music");
}

/* The call is held and a second one may be dialled. */
void short_dial_again(line *l)
{
    // Shared by flash_held, transfer_dialing and mode5_flash_held. Unlike short_held it shows no
    // HOLDING text, as the handset goes on to dialling.
    line_ui_cmd(l, "LED:ON");
    line_ui_cmd(l, "dial");
    line_ui_cmd(l, "dl");
}

void short_transfer_failed(line *l)
{
    line_ui_cmd(l, "display TRANSFER FAILED");
}

void short_transferred(line *l)
{
    line_ui_cmd(l, "idle");
}

void short_blind_transfer_wait(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "display HANGUP FOR BLNDXFR");
}

/* ---------------------------------------------------------------- the end of a call */

void short_hung_up_call(line *l, call *c)
{
    // The handset goes idle before the record is sent. The call is still handed on to
    // line_timed_record afterwards, so it must stay valid until this returns.
    short_idle(l);
    line_timed_record(l, c);
}

// Uses line_out_record, which takes no call, where short_hung_up_call hands its call to
// line_timed_record. The flag is not read.
void short_hung_up_unanswered(line *l, bool)
{
    short_idle(l);
    line_out_record(l);
}

void short_call_ended(line *l, call *c)
{
    line_ui_cmd(l, "bz");
    line_ui_cmd(l, "display CALL END");
    line_timed_record(l, c);
}

// The same three steps as short_call_ended in another order: here the busy tone waits until the
// record has been handled.
void short_call_failed(line *l, call *c)
{
    line_ui_cmd(l, "display CALL END");
    line_timed_record(l, c);
    line_ui_cmd(l, "bz");
}

// Exactly one busy tone goes out either way; in_progress only decides its place. True gives "bz"
// and then the display text, false the display text and then "bz". The record is last in both
// cases.
void short_timed_out(line *l, bool in_progress)
{
    if (in_progress)
        line_ui_cmd(l, "bz");
    line_ui_cmd(l, "display CALL END");
    if (!in_progress)
        line_ui_cmd(l, "bz");
    line_out_record(l);
}

void short_busy(line *l, const char *busy)
{
    line_ui_cmdf(l, "display %s", busy);
    line_ui_cmd(l, "bz");
    // An empty user name means there is no number to record. The result is dereferenced at once,
    // so line_get_user_name must not return null.
    if (*line_get_user_name(l))
        line_out_record(l);
}

// The tone comes before the text here, and the record is made without the user name check of
// short_busy. The last argument is ignored.
void short_busy_after_progress(line *l, const char *busy, const char *)
{
    line_ui_cmd(l, "bz");
    line_ui_cmdf(l, "display %s", busy);
    line_out_record(l);
}

/* ---------------------------------------------------------------- mode 5 */

void short_mode5_connecting(line *l)
{
    // False leaves out the ring-back tone, so mode 5 gets only the "ss" and the CONNECTING text.
    short_connecting(l, false);
}

void short_mode5_held_ended(line *l, call *c, bool last)
{
    // While other held calls remain, the tone and CALL END are left out; they would suggest that
    // all calls are over.
    if (last) {
        line_ui_cmd(l, "bz");
        line_ui_cmd(l, "display CALL END");
    }
    // Outside the condition, so each held call that ends is recorded, not just the last.
    line_timed_record(l, c);
}


/* ---------------------------------------------------------------- texts every dialect shares */

void short_stop_sound(line *l)
{
    line_ui_cmd(l, "ss");
}

// Sends the bare idle text; short_idle would add a pending report.
void short_attended_transfer_done(line *l)
{
    line_ui_cmd(l, "idle");
}

void short_nothing_held(line *l)
{
    line_ui_cmd(l, "idle");
}

void short_indication_tone(line *l)
{
    line_ui_cmd(l, "tonef5");
}

void short_conference(line *l, const char *first, const char *second)
{
    line_ui_cmdf(l, "CONF(%s,%s)", first, second);
}

// Uses the layout of short_call_state with the name left empty: number 200 after 65 seconds gives
// "callstate 200,,65".
void short_conference_left_one(line *l, const char *number, long seconds)
{
    line_ui_cmdf(l, "callstate %s,,%ld", number, seconds);
}

void short_call_forwarded(line *l, const char *info)
{
    line_ui_cmdf(l, "fw%s", info);
}

void short_login_asked(line *l)
{
    line_ui_cmd(l, "login");
}

// Only "dial" is sent, without the "dl" tone that short_dial_tone adds.
void short_retrieve_idle(line *l)
{
    line_ui_cmd(l, "dial");
}

void short_mode5_transfer_offer(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "display PRESS 'Esc' FOR UNATTENDED TRANSFER");
}

void short_mode5_target_dropped(line *l)
{
    line_ui_cmd(l, "ss");
    line_ui_cmd(l, "idle");
    line_pending_report(l);
    // Built here directly as an outgoing record with start and duration 0. It must follow the
    // pending report closely, since gs_buffer is shared and has to hold the record when it is
    // sent.
    if (build_cdr_1(l, "O", line_get_user_name(l), line_get_display_name(l), 0, 0) >= 0)
        line_ui_cmd(l, gs_buffer);
}

/* ---------------------------------------------------------------- registration, every dialect */

std::string short_not_registered_text(const alias *a, const contact *ct)
{
    // The contact wins over the account when present: index 3 gives "RSIP5". With no contact the
    // alias is read, so it must not be null then.
    return gs_printf("RSIP%d", ct ? ct->i_index + 2 : a->i_id);
}

// In capitals, unlike the "logout" that short_registered_text returns for an unregistered account.
std::string short_logged_out_text(const alias *)
{
    return "LOGOUT";
}

// Does not ask gi_mul_num, unlike short_registered_text. With that switch off, id 1 and a contact
// of index 1 give "SVRD3" here but "SVRD1" there.
std::string short_registered_at_once_text(const alias *a, const contact *ct)
{
    return gs_printf("SVRD%d", ct ? ct->i_index + 2 : a->i_id);
}

/* ---------------------------------------------------------------- received requests */

void short_dtmf(line *l, const char *digits)
{
    line_ui_cmdf(l, "DTMF %s", digits);
}

// The same text as short_pending_shown, but the lamp is left alone; short_info_caller_cleared
// accordingly does not switch it off.
void short_info_caller(line *l, const char *number)
{
    line_ui_cmdf(l, "SCRI %s pending", number);
}

void short_info_caller_cleared(line *l)
{
    line_ui_cmd(l, "SCRI");
}

void short_outband_dtmf(line *l)
{
    line_ui_cmd(l, "T_OB_DTMF 1");
}

// Nothing separates the two values: account 2 and number 100 give "PEND2100".
void short_call_waiting_dispatch(line *l, int account, const char *number)
{
    line_ui_cmdf(l, "PEND%d%s", account, number);
}

void short_message(line *l, const char *text)
{
    // Sent as plain text and not as a format, so percent signs in the message stay as they are.
    line_ui_cmd(l, text);
}

void short_fax(line *l)
{
    line_ui_cmd(l, "T38");
}

void short_p2p_ready(line *l)
{
    line_ui_cmd(l, "SVRD2");
}

} // namespace

// The functions above have internal linkage, so other files reach them only through this table.
// Designated initializers must follow the order in which ui_dialect declares its members. The
// greeting is queued by line_connect_ui for a line with a UI address, and state_messages being
// false makes line_send_state return without sending. Several slots share one function, so look
// for other uses before changing one.
const ui_dialect ui_dialect_short = {
    .name                      = "short",
    .greeting                  = UI_GREETING_SHORT,
    .state_messages            = false,
    .held_call_keys            = true,
    .mode2_states              = false,
    .log_sent                  = short_log_sent,
    .pending_shown             = short_pending_shown,
    .pending_cleared           = short_pending_cleared,
    .record                    = short_record,
    .missed_call               = short_missed_call,
    .registered_text           = short_registered_text,
    .not_registered_text       = short_not_registered_text,
    .logged_out_text           = short_logged_out_text,
    .registered_at_once_text   = short_registered_at_once_text,
    .mail_waiting              = short_mail_waiting,
    .server_ready              = short_server_ready,
    .server_ready_dialing      = short_server_ready_dialing,
    .server_lost               = short_server_lost,
    .server_lost_dialing       = short_server_lost_dialing,
    .not_logged_in             = short_not_logged_in,
    .error_word                = short_error_word,
    .idle                      = short_idle,
    .hung_up                   = short_hung_up,
    .hung_up_held              = short_hung_up,
    .dial_tone                 = short_dial_tone,
    .dial_failed               = short_dial_failed,
    .connecting                = short_connecting,
    .remote_ringing            = short_remote_ringing,
    .call_in                   = short_call_in,
    .call_in_dialing           = short_call_in_dialing,
    .transfer_failed_ring      = short_transfer_failed_ring,
    .reconnect_offer           = short_reconnect_offer,
    .picked_up                 = short_picked_up,
    .ring_ended                = short_ring_ended,
    .call_state                = short_call_state,
    .call_state_dialing        = short_call_state_dialing,
    .call_state_ringing        = short_call_state_ringing,
    .connected                 = short_connected,
    .answered                  = short_answered,
    .retrieved                 = short_call_state,
    .retrieve                  = short_retrieve,
    .held                      = short_held,
    .held_by_peer              = short_held_by_peer,
    .flash_held                = short_dial_again,
    .flash_holding             = short_dial_tone,
    .transfer_dialing          = short_dial_again,
    .transfer_failed           = short_transfer_failed,
    .transferred               = short_transferred,
    .blind_transfer_wait       = short_blind_transfer_wait,
    .hung_up_call              = short_hung_up_call,
    .hung_up_unanswered        = short_hung_up_unanswered,
    .call_ended                = short_call_ended,
    .call_failed               = short_call_failed,
    .timed_out                 = short_timed_out,
    .busy                      = short_busy,
    .busy_after_progress       = short_busy_after_progress,
    .mode5_connecting          = short_mode5_connecting,
    .mode5_call_state          = short_call_state,
    .mode5_blind_transfer_wait = short_blind_transfer_wait,
    .mode5_held_ended          = short_mode5_held_ended,
    .mode5_held                = short_held,
    .mode5_flash_held          = short_dial_again,
    .stop_sound                = short_stop_sound,
    .attended_transfer_done    = short_attended_transfer_done,
    .nothing_held              = short_nothing_held,
    .indication_tone           = short_indication_tone,
    .conference                = short_conference,
    .conference_left_one       = short_conference_left_one,
    .call_forwarded            = short_call_forwarded,
    .login_asked               = short_login_asked,
    .retrieve_idle             = short_retrieve_idle,
    .mode5_transfer_offer      = short_mode5_transfer_offer,
    .mode5_target_dropped      = short_mode5_target_dropped,
    .dtmf                      = short_dtmf,
    .info_caller               = short_info_caller,
    .info_caller_cleared       = short_info_caller_cleared,
    .outband_dtmf              = short_outband_dtmf,
    .call_waiting_dispatch     = short_call_waiting_dispatch,
    .message                   = short_message,
    .fax                       = short_fax,
    .p2p_ready                 = short_p2p_ready,
};

/*
 * line_text - the texts a line shows the UI, and the named steps of the line handlers.
 * What each handset dialect makes of the reports and records is its table's (ui_dialect.h).
 */
#include "phone/ui/line_text.h"

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/line.h"
#include "phone/media/call_media.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "runtime/klist.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_uri.h"
#include "sipstack/ksip_dialog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Two buffers, because line_get_display_name copies the text call_get_display_name returns.
// name_copy clears its target first, so with one shared buffer the name would be wiped before it
// was copied. Both are shared by the calls and lines of the whole process: a name fetched for one
// line is overwritten when the same function runs for another.
static char call_display_name_buf[LINE_TEXT_NAME_MAX];
static char line_display_name_buf[LINE_TEXT_NAME_MAX];

struct status_text {
    int         code;
    const char *text;
};

// Searched by busy_display, which stops at the entry with code 0. New codes go before that entry;
// one placed after it would not be found.
static const status_text ict_4xx_err[] = {
    { 404, "VACANT NUMBER" },
    { 408, "NO ANSWER" },
    { 484, "PARTIAL DIAL" },
    { 0,   nullptr },
};

static void name_copy(char *buf, const char *from, size_t len);
static bool line_multi(void);
static void line_record(line *l, bool in, time_t start, time_t duration);
static void line_state_text_vadd(line *l, size_t at, const char *fmt, va_list ap);

/* ================================================================ names and numbers */

static void name_copy(char *buf, const char *from, size_t len)
{
    // buf must hold LINE_TEXT_NAME_MAX bytes, whatever len is. Clearing all of it and copying at
    // most 255 characters leaves the last byte 0, so the result is terminated even when the name
    // is cut. The source must not lie in buf.
    memset(buf, 0, LINE_TEXT_NAME_MAX);
    if (len > LINE_TEXT_NAME_MAX - 1)
        len = LINE_TEXT_NAME_MAX - 1;
    memcpy(buf, from, len);
}

/* A display name arrives quoted or not, and sometimes with text around the quotes: the quoted
 * part is the name. */
const char *call_get_display_name(call *c)
{
    // Cleared before the checks, so the early return hands out an empty string and not the name of
    // an earlier call.
    memset(call_display_name_buf, 0, sizeof call_display_name_buf);
    if (!c || !c->dialog || !c->dialog->remote_uri || !c->dialog->remote_uri->displayname)
        return call_display_name_buf;
    const char *name = c->dialog->remote_uri->displayname;
    const char *open = strchr(name, '"');
    if (!open) {
        name_copy(call_display_name_buf, name, strlen(name));
        return call_display_name_buf;
    }
    const char *close = strchr(open + 1, '"');
    // For "Bob" <x> the quotes stand at 0 and 4, so 4 - 0 - 1 = 3 characters are copied from
    // position 1. Without a closing quote the rest of the text is taken; an empty pair of quotes
    // gives length 0 and so an empty name.
    size_t len = close ? (size_t)(close - open - 1) : strlen(open + 1);
    name_copy(call_display_name_buf, open + 1, len);
    return call_display_name_buf;
}

const char *call_get_user_name(call *c)
{
    // Each pointer on the way to the user part is checked, so a null call or a half-filled dialog
    // gives "" and the result can go straight to a %s.
    if (!c || !c->dialog || !c->dialog->remote_uri || !c->dialog->remote_uri->url ||
        !c->dialog->remote_uri->url->username)
        return "";
    return c->dialog->remote_uri->url->username;
}

const char *line_get_display_name(line *l)
{
    memset(line_display_name_buf, 0, sizeof line_display_name_buf);
    call *c = l->call;
    if (!c || !c->dialog)
        return line_display_name_buf;
    // An asserted name is copied as it is; only the name from the dialog goes through the quote
    // handling of call_get_display_name.
    const char *name = c->asserted_name ? c->asserted_name : call_get_display_name(c);
    name_copy(line_display_name_buf, name, strlen(name));
    return line_display_name_buf;
}

const char *line_get_user_name(line *l)
{
    call *c = l->call;
    // Once the call has a dialog, the dialled number is no longer consulted: a remote URI without
    // a user part gives "", not dial_number.
    if (c && c->dialog) {
        if (c->asserted_user)
            return c->asserted_user;
        if (c->rpid_number)
            return c->rpid_number;
        return call_get_user_name(c);
    }
    return l->dial_number ? l->dial_number : "";
}

static bool line_multi(void)
{
    return gi_mul_svr || gi_mul_num;
}

int get_line_id(line *l)
{
    // gi_mul_svr is tested first and decides alone: without an account the result is -1 even if
    // gi_mul_num is set too. The offsets differ: an account with i_id 3 gives 2, a number with
    // i_index 0 gives 1.
    if (gi_mul_svr)
        return l->alias ? l->alias->i_id - 1 : -1;
    if (gi_mul_num)
        return l->call && l->call->contact ? l->call->contact->i_index + 1 : -1;
    return -1;
}

/* ================================================================ call records and busy texts */

int build_cdr_1(line *l, const char *direction, const char *number, const char *name,
                time_t start, time_t duration)
{
    if (!gs_buffer)
        return -1;
    int id = get_line_id(l);
    // Index and number stand together without a space: index 2 and number 555 give CDR O #2555
    // "Bob" 0 0. An index of -1 falls back to the form without #. The value returned is
    // snprintf's, the length of the full text even if the buffer cut it.
    if (line_multi() && id != -1)
        return snprintf(gs_buffer, GS_BUFFER_SIZE, "CDR %s #%d%s \"%s\" %ld %ld", direction, id,
                        number, name, (long)start, (long)duration);
    return snprintf(gs_buffer, GS_BUFFER_SIZE, "CDR %s %s \"%s\" %ld %ld", direction, number,
                    name, (long)start, (long)duration);
}

void report_used_alias_state(line *l, const char *word, const char *number)
{
    if (!line_multi())
        return;
    // The account here is the call's, where get_line_id takes the line's. A call without an
    // account can still be reported by its number's index when gi_mul_num is set; if neither
    // matches, nothing is sent.
    call *c = l->call;
    if (gi_mul_svr && c && c->alias)
        line_ui_cmdf(l, "LINE%d %s %s", c->alias->i_id - 1, word, number);
    else if (gi_mul_num && c && c->contact)
        line_ui_cmdf(l, "LINE%d %s %s", c->contact->i_index + 1, word, number);
}

const char *busy_display(line *l)
{
    for (const status_text *s = ict_4xx_err; s->code; s++)
        if (s->code == l->last_status)
            return s->text;
    return "LINE BUSY";
}

/* ================================================================ the pending-call report */

void line_show_pending_call(line *l)
{
    if (l->pending_calls.count > 0) {
        // With gi_pending_lbc the UI is first told that nothing is pending and then hears of the
        // calls one by one, so entries of calls that are gone do not linger. Otherwise the
        // dialect's slot gets just the first call's number.
        if (gi_pending_lbc) {
            line_ui_cmd(l, "LINEX NOPEND");
            klist_do(&l->pending_calls, l, show_pending_call);
            return;
        }
        const char *number = call_get_user_name(static_cast<call *>(klist_first(&l->pending_calls)));
        ui_say(handset()->pending_shown, l, number);
        return;
    }
    ui_say(handset()->pending_cleared, l);
    // Sent in addition to whatever the dialect's own slot said.
    if (line_multi())
        line_ui_cmd(l, "LINEX NOPEND");
}

int show_pending_call(void *obj, void *line_obj)
{
    auto *c = static_cast<call *>(obj);
    auto *l = static_cast<line *>(line_obj);
    // Only CALL_WAITING counts as INCOMING; any other pending value, such as that of a held call,
    // is reported as PENDING.
    const char *word = c->pending == CALL_WAITING ? "INCOMING" : "PENDING";
    const char *number = call_get_user_name(c);
    if (gi_mul_svr && c->alias)
        line_ui_cmdf(l, "LINE%d %s %s", c->alias->i_id - 1, word, number);
    else if (gi_mul_num && c->contact)
        line_ui_cmdf(l, "LINE%d %s %s", c->contact->i_index + 1, word, number);
    else if (gi_p2p && !c->alias)
        line_ui_cmdf(l, "LINE1 %s P2P", word);
    return 0;
}

/* ================================================================ the handlers' named steps */

static void line_state_text_vadd(line *l, size_t at, const char *fmt, va_list ap)
{
    // The size passed below is an unsigned difference, which would wrap to a huge number if at
    // were past the end. at equals the full size when strnlen finds no terminator.
    if (at >= sizeof l->state_text)
        return;
    vsnprintf(l->state_text + at, sizeof l->state_text - at, fmt, ap);
}

void line_state_text_set(line *l, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Offset 0 overwrites the old text. The arguments must not point into state_text, since it is
    // being written while they are read.
    line_state_text_vadd(l, 0, fmt, ap);
    va_end(ap);
}

void line_state_text_append(line *l, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Ten characters already there leave 502 of the 512 bytes, terminator included. With 511
    // there, one byte is left and the text stays as it was.
    line_state_text_vadd(l, strnlen(l->state_text, sizeof l->state_text), fmt, ap);
    va_end(ap);
}

void line_pending_report(line *l)
{
    line_show_pending_call(l);
}

void line_used_report(line *l)
{
    report_used_alias_state(l, "USED", line_get_user_name(l));
}

/* The line's number and name are taken before gs_buffer is written: neither lives in it. */
static void line_record(line *l, bool in, time_t start, time_t duration)
{
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    ui_say(handset()->record, l, in, number, name, start, duration);
}

void line_out_record(line *l)
{
    line_record(l, false, 0, 0);
}

void line_in_record(line *l)
{
    line_record(l, true, 0, 0);
}

/* A call that never connected has no start time: its record says 0 seconds rather than the
 * time since 1970. */
void line_timed_record(line *l, call *c)
{
    if (!c)
        return;
    // Stored in the call as well as used here, so later readers of end_time see the moment of the
    // record.
    c->end_time = ptime_seconds();
    bool in = c->dialog && c->dialog->type == KSIP_DIALOG_CALLEE;
    time_t duration = c->start_time ? c->end_time - c->start_time : 0;
    line_record(l, in, c->start_time, duration);
}

long line_call_seconds(line *l)
{
    if (!l->call || !l->call->start_time)
        return 0;
    return (long)(ptime_seconds() - l->call->start_time);
}

void line_connected_texts(line *l, long d)
{
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    ui_say(handset()->connected, l, number, name, d);
}

void line_answered_texts(line *l)
{
    const char *number = line_get_user_name(l);
    const char *name = line_get_display_name(l);
    ui_say(handset()->answered, l, number, name);
}

void line_release_call(line *l)
{
    if (!l->call)
        return;
    // The media is closed while the call still exists, and the pointer is cleared last so that the
    // line does not keep a destroyed call. From then on line_get_user_name answers with the
    // dialled number, which is why records and texts are made before the release.
    call_close_media(l->call);
    call_destroy(l->call);
    l->call = nullptr;
}

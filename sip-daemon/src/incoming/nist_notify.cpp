/*
 * nist_notify - incoming NOTIFY.
 * Only the two events the device subscribes to are taken: "message-summary" (its MWI
 * subscription) and "refer" (the REFER it sent).  Both are answered 200 before their body is
 * read, so a body the device cannot use never makes the notifier send it again; any other
 * event is refused with 489, since a NOTIFY left unanswered holds its transaction and has the
 * notifier retry it.
 *
 * Sections: the event; the answer; message summaries; transfer progress.
 */
#include "incoming/nist_notify.h"

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "agent/phone.h"
#include "agent/phone_search.h"
#include "phone/ui/ui_dialect.h"
#include "phone/ui/ui_link.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/in_reply.h"
#include "incoming/nist_in.h"
#include "incoming/sip_callbacks.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

constexpr int NOTIFY_DATE_TEXT = 64;               /* "Sat,  01  Jan  2000  00:00:00 GMT" + room */
constexpr const char *NOTIFY_EVENTS = "refer, message-summary";

static int         notify_answer(phone *p, ksip_transaction *tr, ksip_message *notify, int kind);
static const char *line_start(const char *line, const char *word);
static int         summary_text(phone *p, const ksip_message *notify, const mwi_summary *sum);
static void        transfer_progress(phone *p, ksip_message *notify, int kind);
static int         sipfrag_status(const char *text);
static void        transfer_outcome(ct_session *s, const ksip_body *body);

/* ================================================================ the event */

void nist_notify_received(int slot, ksip_transaction *tr, ksip_message *notify)
{
    phone *p = callback_phone(tr);
    if (!p || !notify)
        return;
    int kind = get_header_byname(notify, "event");
    if (kind == HEADER_EVENT_OTHER) {
        KLOG("NOTIFY of an event not subscribed to: 489");
        ksip_message *sip = in_reply_tagged(p, notify, 489);
        if (sip && ksip_message_set_header(sip, "Allow-Events", NOTIFY_EVENTS) == 0)
            in_reply_queue(tr, sip);
        else
            ksip_message_free(sip);
        return;
    }
    if (notify_answer(p, tr, notify, kind) < 0)
        return;
    if (kind == HEADER_EVENT_MESSAGE_SUMMARY &&
        process_notify_for_message_summary(slot, tr, notify) == 0)
        return;
    transfer_progress(p, notify, kind);
}

/* ================================================================ the answer */

/* A summary's 200 carries the time, in the form the servers this talks to send; a refer
 * NOTIFY's 200 gets a To tag when its To has none. */
static int notify_answer(phone *p, ksip_transaction *tr, ksip_message *notify, int kind)
{
    ksip_message *sip = kind == HEADER_EVENT_REFER ? in_reply_tagged(p, notify, 200)
                                                   : in_reply_build(p, notify, 200);
    if (!sip) {
        KLOG("build options response error!");
        return -1;
    }
    if (kind == HEADER_EVENT_MESSAGE_SUMMARY) {
        time_t now = ptime_seconds();
        struct tm local {};
        char date[NOTIFY_DATE_TEXT];
        localtime_r(&now, &local);
        strftime(date, sizeof date, "%a,  %d  %b  %Y  %H:%M:%S GMT", &local);
        if (ksip_message_set_header(sip, "Date", date) < 0) {
            KLOG("build options response error!");
            ksip_message_free(sip);
            return -1;
        }
    }
    return in_reply_queue(tr, sip);
}

/* ================================================================ message summaries */

/* The rest of the line after word, compared without regard to case; NULL when the line
 * does not begin with it. */
static const char *line_start(const char *line, const char *word)
{
    size_t n = strlen(word);
    return strncasecmp(line, word, n) == 0 ? line + n : nullptr;
}

int mwi_scan_body(const char *text, mwi_summary *out)
{
    out->count = -1;
    out->waiting = -1;
    if (!text)
        return -1;
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    for (const char *nl; (nl = strchr(text, '\n')); text = nl + 1) {
        const char *rest = line_start(text, "Voice-Message");
        if (!rest)
            rest = line_start(text, "Voicemail");
        if (rest) {
            const char *colon = static_cast<const char *>(memchr(rest, ':', nl - rest));
            const char *slash = colon ? static_cast<const char *>(memchr(colon, '/', nl - colon))
                                      : nullptr;
            if (!slash)
                return -1;
            long n = strtol(colon + 1, nullptr, 10);     /* blanks before it are fine */
            out->count = n < 0 ? 0 : n > INT_MAX ? INT_MAX : static_cast<int>(n);
            return 0;
        }
        if ((rest = line_start(text, "Messages-Waiting"))) {
            const char *colon = static_cast<const char *>(memchr(rest, ':', nl - rest));
            if (!colon)
                return -1;
            const char *v = colon + 1;
            while (v < nl && isspace(static_cast<unsigned char>(*v)))
                v++;
            out->waiting = nl - v >= 3 && strncasecmp(v, "yes", 3) == 0 ? 1 : 0;
        }
    }
    return 0;
}

int process_notify_for_message_summary(int, ksip_transaction *tr, ksip_message *notify)
{
    phone *p = callback_phone(tr);
    ksip_body *body = nullptr;
    if (!p || ksip_message_get_body(notify, 0, &body) < 0 || !body || !body->body)
        return -1;
    KLOG("body:\n%s", body->body);
    mwi_summary sum{};
    if (mwi_scan_body(body->body, &sum) < 0)
        return -1;
    KLOG("msg count: %d", sum.count);
    return summary_text(p, notify, &sum);
}

/* The text for the first line of the group of the account the summary is for. */
static int summary_text(phone *p, const ksip_message *notify, const mwi_summary *sum)
{
    const char *user = notify->req_uri ? notify->req_uri->username : nullptr;
    if (!user) {
        KLOG("user name not found!");
        return -1;
    }
    KLOG("user name = %s", user);
    auto *g = static_cast<group *>(klist_search_ex(&p->group_list, const_cast<char *>(user),
                                                    group_search_by_alias));
    if (!g) {
        KLOG("no group match the user name!");
        return -1;
    }
    auto *l = static_cast<line *>(klist_first(&g->lines));
    if (!l)
        return 0;
    char word[16];
    if (sum->waiting == 1 && sum->count < 0)
        snprintf(word, sizeof word, "MWI1");
    else if ((sum->waiting == 0 && sum->count < 0) || sum->count == 0)
        snprintf(word, sizeof word, "MWI");
    else if (sum->count > 0 && p->mwi)
        snprintf(word, sizeof word, "MWI%d", sum->count);
    else
        return 0;
    if (!gi_mul_svr) {
        ui_say(handset()->mail_waiting, l, word, -1);
        return 0;
    }
    auto *a = static_cast<alias *>(klist_search_ex(&g->aliases, const_cast<char *>(user),
                                                    alias_search_by_dial_digits));
    if (a)
        ui_say(handset()->mail_waiting, l, word, a->i_id - 1);
    return 0;
}

/* ================================================================ transfer progress */

/* Only the session whose REFER this side sent in its first call hears how it went. */
static void transfer_progress(phone *p, ksip_message *notify, int kind)
{
    if (kind != HEADER_EVENT_REFER) {
        KLOG("event is not refer");
        return;
    }
    ct_session *s = phone_search_ct_session_by_dialog_uas(p, notify);
    if (!s) {
        KLOG("no transfer session found!");
        return;
    }
    KLOG("NOTIFY method find ct_session!");
    call *first = s->first_call;
    if (s->role != CT_ROLE_REFERRER || !first || !first->dialog ||
        ksip_dialog_match_as_uas(first->dialog, notify) != 0)
        return;
    KLOG("NOTIFY method match dialog!");
    ksip_body *body = nullptr;
    if (ksip_message_get_body(notify, 0, &body) < 0 || !body || !body->body) {
        KLOG("no body!");
        return;
    }
    transfer_outcome(s, body);
}

/* The status of a fragment of the target's answer ("SIP/2.0 486 Busy Here"), read from its
 * status line alone: the fragment may carry no header at all, which a whole-message parse
 * refuses.  0 when the body does not begin with a status line. */
static int sipfrag_status(const char *text)
{
    if (strncmp(text, "SIP/2.0 ", 8) != 0)
        return 0;
    const char *d = text + 8;
    for (int i = 0; i < 3; i++)
        if (!isdigit(static_cast<unsigned char>(d[i])))
            return 0;
    if (d[3] && d[3] != ' ' && d[3] != '\r' && d[3] != '\n')
        return 0;
    return (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
}

/* Progress says nothing yet; 200 is success; any final failure (4xx, 5xx, 6xx) is failure,
 * so the session does not wait for an outcome that has come. */
static void transfer_outcome(ct_session *s, const ksip_body *body)
{
    int status = sipfrag_status(body->body);
    if (status == 200) {
        KLOG("status code is 200! transfer success!");
        state_proc_event(&ct_session_state_handle, CTE_NOTIFY_SUCCESS, &s->state, s);
    } else if (status >= 400 && status <= 699) {
        KLOG("status code is %dxx! transfer failed!", status / 100);
        state_proc_event(&ct_session_state_handle, CTE_NOTIFY_FAILED, &s->state, s);
    }
}

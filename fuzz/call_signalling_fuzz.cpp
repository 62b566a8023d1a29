/*
 * call_signalling_fuzz - what a peer sends about calls, handed to the signalling as the stack
 * would hand it: a request outside the phone's own routine (NOTIFY, MESSAGE, REFER, any other
 * method) to the non-INVITE server callbacks, or a response to the line's INVITE or re-INVITE
 * to the INVITE client callbacks.  The first byte picks the direction and the switches the
 * handlers read (message waiting, UI dialect, several accounts or numbers, the re-INVITE);
 * the rest is the message text.  The line talks in a call, or (the top bit) has a transfer
 * session: one this side started for a request, one calling a transfer target for a
 * response, so in-dialog requests, sipfrag NOTIFYs, challenges, redirects and answers all
 * find something.  Nothing goes on a wire: the phone has no transport.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher_fuzz_quiet.h"      /* the signalling logs every step */
#include "fuzz_phone.h"
#include "agent/call.h"
#include "agent/ct_session.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "agent/phone.h"
#include "agent/phone_search.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "incoming/sip_callbacks.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_transaction.h"

static const char *const INVITE =
    "INVITE sip:2002@10.0.0.3 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKfuzzinv\r\n"
    "From: <sip:1001@10.0.0.3>;tag=ours\r\nTo: <sip:2002@10.0.0.3>\r\n"
    "Call-ID: call1@192.0.2.1\r\nCSeq: 2 INVITE\r\nContact: <sip:1001@192.0.2.1:5062>\r\n"
    "replaces: a@h;to-tag=1;from-tag=2\r\nContent-Length: 0\r\n\r\n";
static const char *const ANSWER =                 /* makes the call's dialog */
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKfuzzinv\r\n"
    "From: <sip:1001@10.0.0.3>;tag=ours\r\nTo: <sip:2002@10.0.0.3>;tag=theirs\r\n"
    "Call-ID: call1@192.0.2.1\r\nCSeq: 2 INVITE\r\nContact: <sip:2002@10.0.0.9>\r\n"
    "Content-Length: 0\r\n\r\n";
static const char *const OFFER =
    "v=0\r\no=ZOV 1 1 IN IP4 192.0.2.1\r\ns=ZOV Session\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
    "m=audio 10000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";

struct world {
    phone   ph{};
    ktimer  timers{};
    group  *g = nullptr;
    line   *l = nullptr;
    alias  *a = nullptr;
    int     app = 0;              /* stands for the application record */
};

static world *setup()
{
    auto *w = new world;
    w->g = fuzz_phone_init(&w->ph, &w->timers, &w->app);
    alias *a = w->a = alias_create(w->g);
    a->i_id = 2;
    a->i_state = ALIAS_REGISTERED;
    a->s_server = strdup("10.0.0.3");
    a->s_proxy = strdup("10.0.0.3");
    a->s_home_domain = strdup("");
    a->s_outbound_proxy = strdup("");
    a->s_forward_number = strdup("");
    for (const char *n : { "1001", "1002" }) {
        contact *c = contact_create(a);
        c->i_index = a->contacts.count;
        c->s_dial_digits = strdup(n);
        c->s_login = strdup(n);
        c->s_password = strdup("pw");
        c->s_display_name = strdup("");
        klist_push_back(&a->contacts, c);
        if (!a->main_contact)
            a->main_contact = c;
    }
    klist_push_back(&w->g->aliases, a);
    w->l = line_create(w->g);
    w->l->id = 1;
    w->l->alias = a;
    klist_push_back(&w->g->lines, w->l);
    return w;
}

static call *new_call(world *w, bool with_dialog)
{
    call *c = call_create(w->l);
    c->alias = w->a;
    c->contact = w->a->main_contact;
    c->contact->i_call++;
    sdp_message_init(&c->local_sdp);
    sdp_message_parse(c->local_sdp, OFFER);
    if (with_dialog) {
        ksip_message *ok = fuzz_parsed(ANSWER);
        ksip_dialog_init_as_uac(&c->dialog, ok);
        ksip_message_free(ok);
    }
    return c;
}

static ct_session *new_session(world *w, int role, call *first, call *second, int state)
{
    ct_session *s = ct_session_create(w->l);
    s->role = role;
    s->first_call = first;
    s->second_call = second;
    s->state = state;
    klist_push_back(&w->l->ct_sessions, s);
    return s;
}

/* Requests: the line talks in a call with the dialog ANSWER makes, or (in_session) that call
 * is held by a transfer this side started and waits for its outcome. */
static void arrange_request(world *w, bool in_session)
{
    call *c = new_call(w, true);
    if (in_session)
        new_session(w, CT_ROLE_REFERRER, c, nullptr, CTS_WAITING_NOTIFY);
    else
        w->l->call = c;
}

/* Responses: to the line's call's INVITE or re-INVITE, or (in_session) to the INVITE towards a
 * transfer target while the line talks to the transferor. */
static ksip_transaction *arrange_response(world *w, bool reinvite, bool in_session)
{
    ksip_message *inv = fuzz_parsed(INVITE);
    ksip_transaction *tr = nullptr;
    if (ksip_transaction_init(&tr, KSIP_ICT, w->ph.ksip, inv) < 0)
        abort();
    tr->orig_request = inv;
    ksip_transaction_set_your_instance(tr, &w->app);
    call *c = new_call(w, reinvite);
    if (in_session) {
        w->l->call = new_call(w, true);
        new_session(w, CT_ROLE_REFERRED, w->l->call, c, CTS_CONNECTING);
    } else {
        w->l->call = c;
    }
    if (reinvite && !in_session) {
        c->reinv_trans = tr;
        c->reinvite_pending = 1;
    } else {
        c->inv_trans = tr;
        c->inv_msg = inv;
    }
    w->a->last_inv_trans = tr;
    return tr;
}

/* The next input starts from the same line: calls, sessions, kept messages and every
 * transaction go.  A session's call that is also the line's is destroyed once. */
static int forget_line_call(void *session, void *line_call)
{
    auto *s = static_cast<ct_session *>(session);
    if (s->first_call == line_call)
        s->first_call = nullptr;
    if (s->second_call == line_call)
        s->second_call = nullptr;
    return 0;
}

static void reset(world *w)
{
    line *l = w->l;
    if (l->call) {
        klist_do(&l->ct_sessions, l->call, forget_line_call);
        call_destroy(l->call);
        l->call = nullptr;
    }
    klist_destroy(&l->ct_sessions);
    klist_destroy(&l->pending_calls);
    klist_destroy(&w->ph.rerecv_list);
    klist_destroy(&w->ph.resend_list);
    for (ksip_list *list : { w->ph.ksip->ict_transactions, w->ph.ksip->ist_transactions,
                             w->ph.ksip->nict_transactions, w->ph.ksip->nist_transactions })
        while (ksip_list_size(list) > 0) {
            trans_finished(&w->ph, static_cast<ksip_transaction *>(ksip_list_get(list, 0)));
            phone_trans_remove(&w->ph);
        }
    ktimer_destroy(&w->timers);
    l->state = LS_IDLE;
    l->last_status = 0;
}

static void response_in(world *w, const std::string &text, bool reinvite, bool in_session)
{
    ksip_transaction *tr = arrange_response(w, reinvite, in_session);
    ksip_message *resp = nullptr;
    if (ksip_message_init(&resp) < 0)
        abort();
    if (ksip_message_parse2(resp, text.data(), text.size()) < 0 || resp->status_code == 0) {
        ksip_message_free(resp);
        return;
    }
    tr->last_response = resp;
    int status = resp->status_code;
    if (status < 200)
        ict_status_1xx_received(KSIP_ICT_STATUS_1XX_RECEIVED, tr, resp);
    else if (status < 300)
        ict_status_2xx_received(KSIP_ICT_STATUS_2XX_RECEIVED, tr, resp);
    else if (status < 400)
        ict_status_3xx_received(KSIP_ICT_STATUS_3XX_RECEIVED, tr, resp);
    else if (status < 500)
        ict_status_4xx_received(KSIP_ICT_STATUS_4XX_RECEIVED, tr, resp);
    else
        ict_status_err_received(KSIP_ICT_STATUS_5XX_RECEIVED, tr, resp);
}

static void request_in(world *w, const std::string &text, bool in_session)
{
    arrange_request(w, in_session);
    ksip_event *ev = ksip_parse(text.c_str());
    if (!ev)
        return;
    if (ev->type != EV_RCV_REQUEST) {
        ksip_event_free(ev);
        return;
    }
    ksip_transaction *tr = ksip_create_transaction(w->ph.ksip, ev);
    if (!tr || ksip_transaction_add_event(tr, ev) < 0) {
        if (!tr)
            ksip_event_free(ev);
        return;
    }
    ksip_transaction_set_your_instance(tr, &w->app);
    ksip_nist_execute(w->ph.ksip);            /* the callback of its method, then its answer */
    ksip_nist_execute(w->ph.ksip);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static world *w = setup();
    if (size < 1)
        return 0;
    uint8_t sw = data[0];
    w->ph.mwi = (sw >> 2) & 1;
    gi_old_ui = ((sw >> 3) & 3) % 3;
    handset_dialect_choose();
    gi_mul_svr = (sw >> 5) & 1;
    gi_mul_num = (sw >> 6) & 1;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    bool in_session = (sw >> 7) & 1;
    if (sw & 1)
        response_in(w, text, (sw >> 1) & 1, in_session);
    else
        request_in(w, text, in_session);
    reset(w);
    return 0;
}

/*
 * incoming_request_fuzz - a request from the network handed to the callback of its method
 * (INVITE, CANCEL, BYE, INFO, OPTIONS) on a phone with one account (1001), one line and one
 * call in progress (Call-ID "fuzz1", the caller's tag "f", ours "t"), so that requests within
 * that dialog reach the call: re-INVITEs, INFO bodies, Replaces, caller identities, SDP offers
 * and the Request-URI's parameters all come from outside.
 * The first byte sets the line's state (its low five bits, modulo the 27 states), whether the
 * call is the line's current or a waiting one, the handset dialect and peer-to-peer mode; the
 * rest is the request.  No gateway is behind the line, so opening media fails and the paths
 * that release a refused call run too.  The line machine is a table without rows: events go
 * nowhere, which keeps every input independent of the handlers built so far.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher_fuzz_quiet.h"      /* the signalling logs every request */
#include "fuzz_phone.h"
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "agent/phone.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "incoming/sip_callbacks.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

static const char *const INVITE =
    "INVITE sip:1001@192.0.2.1:5062 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKfuzz\r\n"
    "From: \"Peer\" <sip:1000@192.0.2.9>;tag=f\r\nTo: <sip:1001@192.0.2.1>\r\n"
    "Call-ID: fuzz1\r\nCSeq: 1 INVITE\r\nContact: <sip:1000@192.0.2.9>\r\nContent-Length: 0\r\n\r\n";
static const char *const TRYING =
    "SIP/2.0 100 Trying\r\n"
    "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKfuzz\r\n"
    "From: \"Peer\" <sip:1000@192.0.2.9>;tag=f\r\nTo: <sip:1001@192.0.2.1>;tag=t\r\n"
    "Call-ID: fuzz1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";

static const state_entry no_rows[] = { { -1, nullptr } };
static const state_handle no_machine = { no_rows, nullptr };

struct world {
    phone   ph{};
    ktimer  timers{};
    group  *g = nullptr;
    alias  *a = nullptr;
    line   *l = nullptr;
    int     app = 0;              /* stands for the application record */
};

static world *setup()
{
    auto *w = new world;
    w->g = fuzz_phone_init(&w->ph, &w->timers, &w->app);
    w->a = alias_create(w->g);
    w->a->i_call_waiting = 1;
    w->a->s_server = strdup("10.0.0.2");
    w->a->s_proxy = strdup("");
    w->a->s_home_domain = strdup("");
    w->a->s_outbound_proxy = strdup("");
    w->a->s_forward_number = strdup("");
    contact *c = contact_create(w->a);
    c->s_dial_digits = strdup("1001");
    c->s_login = strdup("1001");
    c->s_password = strdup("pw");
    c->s_display_name = strdup("");
    klist_push_back(&w->a->contacts, c);
    w->a->main_contact = c;
    klist_push_back(&w->g->aliases, w->a);
    w->l = line_create(w->g);
    w->l->id = 1;
    klist_push_back(&w->g->lines, w->l);
    line_state_handle = &no_machine;
    return w;
}

/* The call in progress, current or waiting. */
static void place_call(world *w, bool waiting)
{
    call *c = call_create(w->l);
    ksip_message *inv = fuzz_parsed(INVITE), *trying = fuzz_parsed(TRYING);
    if (!c || ksip_dialog_init_as_uas(&c->dialog, inv, trying) < 0)
        abort();
    ksip_message_free(inv);
    ksip_message_free(trying);
    c->session = -1;
    if (waiting) {
        c->pending = CALL_WAITING;
        klist_push_back(&w->l->pending_calls, c);
    } else {
        w->l->call = c;
    }
}

/* Whatever the request made or ended, the next input starts from the same phone. */
static void reset(world *w)
{
    for (ksip_list *list : { w->ph.ksip->ict_transactions, w->ph.ksip->ist_transactions,
                             w->ph.ksip->nict_transactions, w->ph.ksip->nist_transactions })
        while (ksip_list_size(list) > 0) {
            auto *t = static_cast<ksip_transaction *>(ksip_list_get(list, 0));
            ksip_remove_transaction(w->ph.ksip, t);
            ksip_transaction_free2(t);
        }
    call_destroy(w->l->call);
    w->l->call = nullptr;
    while (klist_delete_ex(&w->l->pending_calls, nullptr, [](void *, void *) { return 0; }) == 0) {
    }
    while (klist_delete_ex(&w->ph.rerecv_list, nullptr, [](void *, void *) { return 0; }) == 0) {
    }
    ktimer_destroy(&w->timers);
    w->a->main_contact = static_cast<contact *>(klist_first(&w->a->contacts));
    w->a->main_contact->i_call = 0;
    w->l->alias = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static world *w = setup();
    if (size < 1)
        return 0;
    uint8_t sw = data[0];
    w->l->state = (sw & 0x1F) % 27;
    gi_old_ui = ((sw >> 6) & 3) % 3;
    handset_dialect_choose();
    gi_p2p = (sw >> 5) & 1;
    place_call(w, (sw >> 7) & 1);

    ksip_message *req = nullptr;
    ksip_transaction *tr = nullptr;
    if (ksip_message_init(&req) < 0)
        abort();
    const char *method = nullptr;
    if (ksip_message_parse2(req, reinterpret_cast<const char *>(data + 1), size - 1) == 0 && req->sip_method &&
        req->req_uri)
        method = req->sip_method;
    int kind = method && strcmp(method, "INVITE") == 0 ? KSIP_IST : KSIP_NIST;
    if (!method || ksip_transaction_init(&tr, kind, w->ph.ksip, req) < 0) {
        ksip_message_free(req);
        reset(w);
        return 0;
    }
    tr->orig_request = req;
    ksip_transaction_set_your_instance(tr, &w->app);
    if (kind == KSIP_IST)
        ist_invite_received(0, tr, req);
    else if (strcmp(method, "CANCEL") == 0)
        nist_cancel_received(0, tr, req);
    else if (strcmp(method, "BYE") == 0)
        nist_bye_received(0, tr, req);
    else if (strcmp(method, "INFO") == 0)
        nist_info_received(0, tr, req);
    else if (strcmp(method, "OPTIONS") == 0)
        nist_options_received(0, tr, req);
    reset(w);
    return 0;
}

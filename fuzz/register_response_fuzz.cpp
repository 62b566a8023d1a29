/*
 * register_response_fuzz - a response from the network to the account's REGISTER or
 * SUBSCRIBE, handed to the outcome callbacks the stack calls for its status, then the end of
 * the transaction.  The first byte sets the switches the outcomes read (exp-mode, the clock
 * from Date, message waiting, login/logout, backup server, several numbers); the rest is the
 * response text.  Expiries, Contacts, challenges, Min-Expires, Date and tags all come from
 * outside.  The clock is the fake one: a Date must never reach the host's clock.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher_fuzz_quiet.h"      /* the signalling logs every outcome */
#include "fuzz_phone.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "agent/phone_search.h"
#include "runtime/ktimer.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "incoming/sip_callbacks.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

static const char *const REQUEST =
    "REGISTER sip:10.0.0.2 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKfuzz\r\n"
    "From: <sip:1001@10.0.0.2>;tag=f\r\nTo: <sip:1001@10.0.0.2>\r\n"
    "Call-ID: 1@192.0.2.1\r\nCSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n";

struct world {
    phone   ph{};
    ktimer  timers{};
    alias  *a = nullptr;
    alias  *backup = nullptr;
    int     app = 0;              /* stands for the application record */
};

static alias *add_account(group *g, int id, int numbers)
{
    alias *a = alias_create(g);
    a->i_id = id;
    a->s_server = strdup("10.0.0.2");
    a->s_proxy = strdup("");
    a->s_home_domain = strdup("");
    a->s_outbound_proxy = strdup("");
    a->s_forward_number = strdup("");
    for (int i = 0; i < numbers; i++) {
        contact *c = contact_create(a);
        c->i_index = i;
        c->s_dial_digits = strdup(i ? "1002" : "1001");
        c->s_login = strdup(i ? "" : "1001");
        c->s_password = strdup("pw");
        c->s_display_name = strdup("");
        klist_push_back(&a->contacts, c);
        if (!a->main_contact)
            a->main_contact = c;
    }
    klist_push_back(&g->aliases, a);
    return a;
}

static world *setup()
{
    auto *w = new world;
    group *g = fuzz_phone_init(&w->ph, &w->timers, &w->app);
    w->a = add_account(g, 0, 2);
    w->backup = add_account(g, 1, 1);
    line *l = line_create(g);
    l->id = 1;
    klist_push_back(&g->lines, l);
    return w;
}

/* Whatever the outcome kept or dropped, the next input starts from the same account. */
static void reset(world *w)
{
    phone_trans_remove(&w->ph);
    ksip_list *list = w->ph.ksip->nict_transactions;
    while (ksip_list_size(list) > 0) {
        auto *t = static_cast<ksip_transaction *>(ksip_list_get(list, 0));
        trans_finished(&w->ph, t);            /* forgotten by whoever named it */
        phone_trans_remove(&w->ph);
    }
    ktimer_destroy(&w->timers);
    for (alias *a : { w->a, w->backup }) {
        a->i_state = ALIAS_UNREGISTERED;
        a->i_expires = a->i_reg_expires = 300;
        a->i_min_expires = 0;
        a->i_sub_expires = 3600;
        a->i_sub_failures = 0;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static world *w = setup();
    if (size < 1)
        return 0;
    uint8_t sw = data[0];
    gi_exp_mode = sw & 1;
    gi_update_system_time = (sw >> 1) & 1;
    w->ph.mwi = (sw >> 2) & 1;
    gi_login_logout = (sw >> 3) & 1;
    gi_backup_svr = (sw >> 4) & 1;
    gi_mul_num = (sw >> 5) & 1;
    w->a->i_state = (sw >> 6) & 1 ? ALIAS_UNREGISTERING : ALIAS_REGISTERED;

    ksip_message *req = nullptr;
    ksip_transaction *tr = nullptr;
    if (ksip_message_init(&req) < 0 || ksip_message_parse(req, REQUEST) < 0 ||
        ksip_transaction_init(&tr, KSIP_NICT, w->ph.ksip, req) < 0)
        abort();
    tr->orig_request = req;
    ksip_transaction_set_your_instance(tr, &w->app);
    contact *ct = static_cast<contact *>(klist_first(&w->a->contacts));
    ct->reg_trans = tr;
    w->a->sub_trans = tr;

    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    ksip_message *resp = nullptr;
    if (ksip_message_init(&resp) < 0)
        abort();
    if (ksip_message_parse2(resp, text.data(), text.size()) < 0 || resp->status_code == 0) {
        ksip_message_free(resp);
        kill_transaction(KSIP_NICT, tr);      /* a REGISTER that got nothing */
    } else {
        tr->last_response = resp;
        int status = resp->status_code;
        if (status >= 200 && status < 300)
            nict_status_2xx_received(0, tr, resp);
        else if (status >= 400 && status < 500)
            nict_status_4xx_received(0, tr, resp);
        else if (status >= 500)
            nict_status_err_received(0, tr, resp);
        kill_transaction(KSIP_NICT, tr);      /* then it ends (a second hand-over is refused) */
    }
    reset(w);
    return 0;
}

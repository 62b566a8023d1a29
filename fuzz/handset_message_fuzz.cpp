/*
 * handset_message_fuzz - an "MSG" or "NTF" text from the handset, as the UI link hands it to
 * the signalling, on a phone with two accounts.  The first byte picks the command and how
 * accounts are shared; the rest is the text (embedded NULs end it, as on the socket).
 * Whatever the destination and body, a request handed to a transaction must be one our own
 * parser reads back: a text from the handset may never break the headers around it.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher_fuzz_quiet.h"      /* the signalling logs every refusal */
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/alias_message.h"
#include "agent/contact.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fifo.h"
#include "sipstack/ksip_transaction.h"

static alias *add_account(group *g, int id, const char *number, int state)
{
    alias *a = alias_create(g);
    a->i_id = id;
    a->i_state = state;
    a->s_server = strdup("10.0.0.2");
    a->s_proxy = strdup("10.0.0.3");
    a->s_home_domain = strdup("example.com");
    a->s_outbound_proxy = strdup("");
    a->s_forward_number = strdup("");
    for (int i = 0; i < 2; i++) {
        contact *c = contact_create(a);
        c->i_index = i;
        c->s_dial_digits = strdup((std::string(number) + char('0' + i)).c_str());
        c->s_login = strdup("u");
        c->s_password = strdup("p");
        c->s_display_name = strdup(i ? "Desk" : "");
        klist_push_back(&a->contacts, c);
        if (!a->main_contact)
            a->main_contact = c;
    }
    klist_push_back(&g->aliases, a);
    return a;
}

static line *setup(phone *ph)
{
    if (gs_buffer_create() < 0 || phone_init(ph, nullptr) < 0)
        abort();
    ph->contact_addr = strdup("192.0.2.1:5062");
    group *g = group_create(ph);
    klist_push_back(&ph->group_list, g);
    add_account(g, 0, "100", ALIAS_REGISTERED);
    add_account(g, 2, "200", ALIAS_UNREGISTERED);
    line *l = line_create(g);
    l->id = 1;
    klist_push_back(&g->lines, l);
    return l;
}

/* Every request handed over is read back, then its transaction goes. */
static void check_and_drop(phone *ph)
{
    ksip_list *list = ph->ksip->nict_transactions;
    while (ksip_list_size(list) > 0) {
        auto *tr = static_cast<ksip_transaction *>(ksip_list_get(list, 0));
        auto *ev = static_cast<ksip_event *>(ksip_list_get(tr->event_queue->items, 0));
        char *text = nullptr;
        if (!ev || !ev->message || ksip_message_to_str(ev->message, &text) < 0)
            abort();
        ksip_message *back = nullptr;
        if (ksip_message_init(&back) < 0 || ksip_message_parse(back, text) < 0)
            abort();
        ksip_message_free(back);
        free(text);
        ksip_remove_transaction(ph->ksip, tr);
        ksip_transaction_free2(tr);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static phone ph;
    static line *l = setup(&ph);
    if (size < 1)
        return 0;
    gi_mul_svr = (data[0] & 3) == 1;
    gi_mul_num = (data[0] & 3) == 2;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();
    if (data[0] & 4)
        alias_notify(l, text.c_str());
    else
        alias_message(l, text.c_str());
    check_and_drop(&ph);
    return 0;
}

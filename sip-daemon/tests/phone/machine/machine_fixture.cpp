/*
 * Drives one phone line in tests by putting handset texts and events into it and collecting the
 * handset texts and gateway requests that come out. Both fixtures raise events through line_event
 * and handset texts through line_says. MachineLine drains the line's own text queue, while
 * MachineCalls keeps read positions in growing logs and runs the loop after each input so that
 * reactions are in before a test looks.
 */
#include "machine_fixture.h"

#include <cstring>

#include "base/ptime.h"
#include "phone/calls/phone_call.h"
#include "phone/media/line_sdp.h"
#include "signalling/build/build_common.h"
#include "signalling/build/build_msg.h"
#include "sipparser/ksip_list.h"
#include "sipparser/sdp_message.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_dialog.h"
#include "sipstack/ksip_transaction.h"

#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/state.h"
#include "phone/ui/ui_link.h"
#include "agent/alias.h"
#include "agent/contact.h"

std::string ccp_state(int state, const std::string &text)
{
    char out[UI_CCP_MAX];
    build_state_message(out, line_state_name_of(state), text.c_str());
    return out;
}

// Passes the address of l->state, so the engine can move the line to its next state in place.
int line_event(line *l, int event)
{
    return state_proc_event(line_state_handle, event, &l->state, l);
}

void line_says(line *l, const char *text)
{
    // ui_proc_text gets a writable buffer, which a string literal from a test is not.
    std::string copy = text;
    ui_proc_text(l, copy.data());
}

void MachineLine::SetUp()
{
    LineTest::SetUp();
    l = add_line(1);
    // Drops what adding the line queued, so a test's first texts() starts empty.
    take_texts(l);
}

Texts MachineLine::texts()
{
    Texts out;
    for (std::string &t : take_texts(l))
        if (t.compare(0, 9, "T_OB_DTMF") != 0)
            out.push_back(std::move(t));
    return out;
}

alias *MachineLine::account(int id, bool registered)
{
    alias *a = alias_create(g);
    a->i_id = id;
    a->i_expires = 300;
    a->i_state = registered ? ALIAS_REGISTERED : ALIAS_UNREGISTERED;
    // Heap copies, so a test can free one string and put another in its place.
    a->s_server = strdup("127.0.0.1:9");
    a->s_proxy = strdup("127.0.0.1:9");
    a->s_home_domain = strdup("127.0.0.1");
    a->s_outbound_proxy = strdup("");
    a->s_forward_number = strdup("");
    contact *c = contact_create(a);
    c->s_dial_digits = strdup("1001");
    c->s_login = strdup("u1001");
    c->s_password = strdup("pw");
    c->s_display_name = strdup("");
    klist_push_back(&a->contacts, c);
    a->main_contact = c;
    klist_push_back(&g->aliases, a);
    return a;
}

call *MachineLine::incoming(const char *call_id)
{
    call *c = with_dialog(l, call_id);
    l->call = c;
    take_texts(l);
    return c;
}

// The same callback armed for another line does not count.
bool MachineLine::armed_now(ktimer_fn callback)
{
    for (auto &t : armed())
        if (t.first == callback && t.second == l)
            return true;
    return false;
}

Texts MachineCalls::texts()
{
    pump(20);
    Texts out;
    // Skipped texts move ui_seen too: from 4 with 7 logged, one of them T_OB_DTMF, two come back
    // and ui_seen ends at 7.
    for (; ui_seen < ui.size(); ui_seen++)
        if (ui[ui_seen].compare(0, 9, "T_OB_DTMF") != 0)
            out.push_back(ui[ui_seen]);
    return out;
}

void MachineCalls::say(const char *text)
{
    line_says(l, text);
    pump(20);
}

int MachineCalls::event(int ev)
{
    int rc = line_event(l, ev);
    pump(20);
    return rc;
}

sipp_peer &MachineCalls::far_end(const std::string &scenario, const std::vector<std::string> &extra)
{
    return peer("../../machine/data/" + scenario, extra);
}

const datagram *MachineCalls::answer(int status)
{
    // answers_from is not moved on here, so a test sets it before the INVITE whose answer it
    // wants.
    const datagram *d = got_response(status, "INVITE", answers_from);
    if (d && l->call)
        take_answer(l->call, *d);
    return d;
}

std::vector<std::string> MachineCalls::mg_new()
{
    std::vector<std::string> out = mg_shapes(mg_seen);
    mg_seen += out.size();
    return out;
}

call *MachineCalls::ring_in(sipp_peer &far)
{
    if (!pump_until([&] { return l->state == LS_RINGING && l->call; })) {
        ADD_FAILURE() << "the line does not ring\n" << far.report();
        return nullptr;
    }
    pump(20);
    return l->call;
}

// State and call are set directly, with no event run through the line table.
call *MachineCalls::talking(const std::string &id)
{
    call *c = quiet_call(id);
    c->local_sdp = line_create_sdp_with_call(l, c);
    c->start_time = ptime_seconds();
    l->call = c;
    l->state = LS_CONNECTED;
    return c;
}

// Leaves l->call and l->state alone, so it can be combined with talking().
call *MachineCalls::pending(const std::string &id, int kind)
{
    call *c = quiet_call(id);
    c->local_sdp = line_create_sdp_with_call(l, c);
    c->start_time = ptime_seconds();
    c->pending = kind;
    klist_push_back(&l->pending_calls, c);
    return c;
}

/*
 * stack_fixture - the recording instance shared by the stack's tests.
 * The callbacks find their fixture through the instance's application context, so several
 * fixtures could live side by side.
 */
#include "stack_fixture.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ksip_call_id.h"
#include "ksip_cseq.h"
#include "ksip_from.h"
#include "ksip_header.h"
#include "ksip_message.h"
#include "ksip_port.h"
#include "ksip_transaction.h"
#include "ksip_uri.h"
#include "ksip_via.h"
#include "ptime.h"

static stack_fixture *fixture_of(ksip_transaction *tr)
{
    return static_cast<stack_fixture *>(ksip_get_application_context(tr->ksip));
}

static stack_call call_of(int what, int slot, ksip_transaction *tr, ksip_message *sip)
{
    stack_call c{};
    c.what = what;
    c.slot = slot;
    c.transaction_id = tr ? tr->transaction_id : 0;
    c.state = tr ? tr->state : -1;
    c.sip = sip;
    c.status = sip ? sip->status_code : -1;
    c.method = sip && sip->sip_method ? sip->sip_method : "";
    return c;
}

static int record_send(ksip_transaction *tr, ksip_message *sip, const char *host, int port,
                       int out_socket)
{
    stack_fixture *fx = fixture_of(tr);
    stack_call c = call_of(STACK_SEND, -1, tr, sip);
    c.host_null = host == nullptr;
    c.host = host ? host : "";
    c.port = port;
    c.out_socket = out_socket;
    fx->calls.push_back(c);
    return fx->send_result;
}

static void record_message(int slot, ksip_transaction *tr, ksip_message *sip)
{
    stack_fixture *fx = fixture_of(tr);
    fx->calls.push_back(call_of(STACK_MESSAGE, slot, tr, sip));
    if (fx->on_message)
        fx->on_message(slot, tr, sip);
}

static void record_kill(int kind, ksip_transaction *tr)
{
    fixture_of(tr)->calls.push_back(call_of(STACK_KILL, kind, tr, nullptr));
}

static void record_transport_error(int kind, ksip_transaction *tr, int error)
{
    stack_call c = call_of(STACK_TRANSPORT_ERROR, kind, tr, nullptr);
    c.error = error;
    fixture_of(tr)->calls.push_back(c);
}

int stack_fixture_init(stack_fixture *fx)
{
    if (ksip_init(&fx->stack) < 0)
        return -1;
    ksip_set_application_context(fx->stack, fx);
    ksip_set_cb_send_message(fx->stack, record_send);
    for (int slot = 0; slot < KSIP_MESSAGE_CALLBACK_COUNT; slot++)
        ksip_set_message_callback(fx->stack, slot, record_message);
    for (int kind = 0; kind < KSIP_KIND_COUNT; kind++) {
        ksip_set_kill_transaction_callback(fx->stack, kind, record_kill);
        ksip_set_transport_error_callback(fx->stack, kind, record_transport_error);
    }
    return 0;
}

void stack_fixture_destroy(stack_fixture *fx)
{
    if (!fx->stack)
        return;
    ksip_list *lists[] = { fx->stack->ict_transactions, fx->stack->ist_transactions,
                           fx->stack->nict_transactions, fx->stack->nist_transactions };
    for (ksip_list *li : lists) {
        while (ksip_list_size(li) > 0) {
            auto *tr = static_cast<ksip_transaction *>(ksip_list_get(li, 0));
            ksip_remove_transaction(fx->stack, tr);
            ksip_transaction_free2(tr);
        }
    }
    ksip_release(fx->stack);
    fx->stack = nullptr;
}

void stack_fixture_execute(stack_fixture *fx)
{
    ksip_ict_execute(fx->stack);
    ksip_nict_execute(fx->stack);
    ksip_ist_execute(fx->stack);
    ksip_nist_execute(fx->stack);
}

void stack_fixture_timers(stack_fixture *fx)
{
    ksip_timers_ict_execute(fx->stack);
    ksip_timers_ist_execute(fx->stack);
    ksip_timers_nict_execute(fx->stack);
    ksip_timers_nist_execute(fx->stack);
}

std::vector<stack_call> stack_fixture_calls(const stack_fixture *fx, int what, int transaction_id)
{
    std::vector<stack_call> out;
    for (const auto &c : fx->calls)
        if (c.what == what && (transaction_id == 0 || c.transaction_id == transaction_id))
            out.push_back(c);
    return out;
}

std::vector<int> stack_fixture_slots(const stack_fixture *fx, int transaction_id)
{
    std::vector<int> out;
    for (const auto &c : stack_fixture_calls(fx, STACK_MESSAGE, transaction_id))
        out.push_back(c.slot);
    return out;
}

int stack_fixture_kills(const stack_fixture *fx, int transaction_id)
{
    return static_cast<int>(stack_fixture_calls(fx, STACK_KILL, transaction_id).size());
}

/* ---------------------------------------------------------------- building messages */

static int set_start_line(ksip_message *sip, const std::string &line)
{
    std::istringstream in(line);
    std::string a, b, rest;
    in >> a >> b;
    std::getline(in, rest);
    if (a.rfind("SIP/", 0) == 0) {
        ksip_message_set_version(sip, ksip_strdup(a.c_str()));
        ksip_message_set_status_code(sip, atoi(b.c_str()));
        size_t at = rest.find_first_not_of(' ');
        ksip_message_set_reason_phrase(sip, ksip_strdup(at == std::string::npos ? "" : rest.c_str() + at));
        return 0;
    }
    if (!a.empty())
        ksip_message_set_method(sip, ksip_strdup(a.c_str()));
    if (!b.empty()) {
        ksip_uri *uri;
        if (ksip_uri_init(&uri) < 0)
            return -1;
        if (ksip_uri_parse(uri, b.c_str()) < 0) {
            ksip_uri_free(uri);
            return -1;
        }
        ksip_message_set_uri(sip, uri);
    }
    size_t at = rest.find_first_not_of(' ');
    ksip_message_set_version(sip, ksip_strdup(at == std::string::npos ? "SIP/2.0" : rest.c_str() + at));
    return 0;
}

/* The handful of headers that transactions read; everything else is kept as a plain
 * header.  This stands in for the message parser in tests that only need identities. */
static int set_header_line(ksip_message *sip, const std::string &line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return -1;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    static const struct {
        const char *name;
        int (*set)(ksip_message *, const char *);
    } setters[] = {
        { "Via", ksip_message_set_via },         { "From", ksip_message_set_from },
        { "To", ksip_message_set_to },           { "Call-ID", ksip_message_set_call_id },
        { "CSeq", ksip_message_set_cseq },       { "Route", ksip_message_set_route },
        { "Contact", ksip_message_set_contact }, { "Record-Route", ksip_message_set_record_route },
    };
    for (const auto &s : setters)
        if (ksip_strcasecmp(s.name, name.c_str()) == 0)
            return s.set(sip, value.c_str());
    return ksip_message_set_header(sip, name.c_str(), value.c_str());
}

ksip_message *stack_fixture_message(const char *text)
{
    ksip_message *sip;
    if (ksip_message_init(&sip) < 0)
        return nullptr;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        int rc = first ? set_start_line(sip, line) : set_header_line(sip, line);
        first = false;
        if (rc < 0) {
            ksip_message_free(sip);
            return nullptr;
        }
    }
    return sip;
}

void StackTest::SetUp()
{
    ptime_fake_install();
    ASSERT_EQ(0, stack_fixture_init(&fx));
}

void StackTest::TearDown()
{
    stack_fixture_destroy(&fx);
    ptime_fake_uninstall();
}

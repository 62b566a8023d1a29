/*
 * Supplies signalling tests with readers that turn parts of a SIP message into plain strings, and
 * with a phone holding one group. For an absent part the readers return an empty string, or -1 for
 * a CSeq number, so a test fails on a comparison and not on a null pointer. SetUp has to run
 * before add_account and add_line, because both attach what they create to its group.
 */
#include "signalling_fixture.h"
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ptime.h"
#include "agent/group.h"
#include "agent/line.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_event.h"
#include "sipstack/ksip_fifo.h"
#include "sipstack/ksip_transaction.h"
#include "syscfg/syscfg.h"

int free_udp_port(void)
{
    return test_free_port();
}

msg_ptr parse_text(const std::string &text)
{
    return msg_ptr(sip_parse(text));
}

// A null message and a failed rendering both give an empty string. The rendered text is copied and
// freed here, so callers own nothing.
std::string wire_text(ksip_message *sip)
{
    char *text = nullptr;
    if (!sip || ksip_message_to_str(sip, &text) < 0 || !text)
        return "";
    std::string out = text;
    free(text);
    return out;
}

// Renders the message and parses the result into a new one, so a test can check what a peer would
// read and not just the structures a builder filled in.
msg_ptr reparse(ksip_message *sip)
{
    std::string text = wire_text(sip);
    if (text.empty())
        return nullptr;
    ksip_message *copy;
    if (ksip_message_init(&copy) < 0)
        return nullptr;
    // Takes ownership before parsing, so a failed parse frees the new message on return.
    msg_ptr out(copy);
    if (ksip_message_parse(copy, text.c_str()) < 0)
        return nullptr;
    return out;
}

// Looks only at the first header of that name; a missing header and one without a value look the
// same to the caller.
std::string header(const ksip_message *sip, const char *name)
{
    ksip_header *h = nullptr;
    if (ksip_message_header_get_byname(sip, name, 0, &h) < 0 || !h || !h->hvalue)
        return "";
    return h->hvalue;
}

std::string uri_text(const ksip_uri *uri)
{
    char *text = nullptr;
    if (!uri || ksip_uri_to_str(uri, &text) < 0)
        return "";
    std::string out = text;
    free(text);
    return out;
}

std::string request_uri(const ksip_message *sip)
{
    return uri_text(sip->req_uri);
}

std::string from_uri(const ksip_message *sip)
{
    return sip->from ? uri_text(sip->from->url) : "";
}

std::string to_uri(const ksip_message *sip)
{
    return sip->to ? uri_text(sip->to->url) : "";
}

// Serves both From and To. A missing address, a missing tag and a tag without a value all give an
// empty string.
static std::string tag_of(const ksip_from *addr)
{
    ksip_uri_param *tag = nullptr;
    if (!addr || ksip_uri_param_get_byname(addr->gen_params, "tag", &tag) < 0 || !tag ||
        !tag->value)
        return "";
    return tag->value;
}

std::string from_tag(const ksip_message *sip)
{
    return tag_of(sip->from);
}

std::string to_tag(const ksip_message *sip)
{
    return tag_of(sip->to);
}

// Positions count from 0, so a test can walk the contacts until it gets an empty string.
std::string contact_text(const ksip_message *sip, int pos)
{
    ksip_contact *c = nullptr;
    char *text = nullptr;
    if (ksip_message_get_contact(sip, pos, &c) < 0 || ksip_contact_to_str(c, &text) < 0)
        return "";
    std::string out = text;
    free(text);
    return out;
}

std::string route_text(const ksip_message *sip, int pos)
{
    ksip_route *r = nullptr;
    char *text = nullptr;
    if (ksip_message_get_route(sip, pos, &r) < 0 || ksip_route_to_str(r, &text) < 0)
        return "";
    std::string out = text;
    free(text);
    return out;
}

std::string call_id_text(const ksip_message *sip)
{
    char *text = nullptr;
    if (!sip->call_id || ksip_call_id_to_str(sip->call_id, &text) < 0)
        return "";
    std::string out = text;
    free(text);
    return out;
}

// Gives -1 when there is no number, which no valid CSeq can equal.
int cseq_number(const ksip_message *sip)
{
    return sip->cseq && sip->cseq->number ? atoi(sip->cseq->number) : -1;
}

std::string cseq_method(const ksip_message *sip)
{
    return sip->cseq && sip->cseq->method ? sip->cseq->method : "";
}

// Reads the first body only, by its stored length, so NUL bytes inside it are kept.
std::string body_text(const ksip_message *sip)
{
    ksip_body *b = nullptr;
    if (ksip_message_get_body(sip, 0, &b) < 0 || !b || !b->body)
        return "";
    return std::string(b->body, ksip_body_get_length(b));
}

// Looks at the oldest queued event without removing it; the message stays with the queue and must
// not be freed by the caller.
ksip_message *queued_request(const ksip_transaction *tr)
{
    if (!tr || !tr->event_queue)
        return nullptr;
    auto *ev = static_cast<ksip_event *>(ksip_list_get(tr->event_queue->items, 0));
    return ev ? ev->message : nullptr;
}

// Takes the last entry of the list, so at least one such transaction must have been created.
ksip_transaction *newest_nict(const phone &p)
{
    ksip_list *l = p.ksip->nict_transactions;
    return static_cast<ksip_transaction *>(ksip_list_get(l, ksip_list_size(l) - 1));
}

/* ---------------------------------------------------------------- the fixture */

void SignallingTest::SetUp()
{
    switches_reset();
    ptime_fake_install();
    root = std::make_unique<test_dir>();
    root->sub("etc/x");
    setenv("DEVICE_ROOT", root->path.c_str(), 1);
    syscfg_reload();
    ASSERT_EQ(0, gs_buffer_create());
    // No timer list, socket registry or resolver is linked here, unlike in phone_services.
    ASSERT_EQ(0, phone_init(&ph, nullptr));
    // Must be a heap copy: a test may free it and put its own address in place.
    ph.contact_addr = strdup("192.0.2.1:5062");
    g = group_create(&ph);
    ASSERT_NE(nullptr, g);
    klist_push_back(&ph.group_list, g);
}

void SignallingTest::TearDown()
{
    phone_destroy(&ph);
    gs_buffer_release();
    ptime_fake_uninstall();
    switches_reset();
    syscfg_reload();                    /* forget what the test set in the store */
    unsetenv("DEVICE_ROOT");
    // The folder goes last, after DEVICE_ROOT has stopped naming it.
    root.reset();
}

// Each number becomes one contact, indexed in the order given: for "1001" alone that is index 0
// with login "u1001". The first contact becomes the main one if the alias has none yet.
alias *SignallingTest::add_account(int id, const std::vector<const char *> &numbers)
{
    alias *a = alias_create(g);
    a->i_id = id;
    a->i_expires = 300;
    a->s_server = strdup("10.0.0.2");
    a->s_proxy = strdup("10.0.0.3");
    a->s_home_domain = strdup("example.com");
    a->s_outbound_proxy = strdup("");
    a->s_forward_number = strdup("");
    int index = 0;
    for (const char *n : numbers) {
        contact *c = contact_create(a);
        c->i_index = index++;
        c->s_dial_digits = strdup(n);
        c->s_login = strdup((std::string("u") + n).c_str());
        c->s_password = strdup((std::string("pw") + n).c_str());
        c->s_display_name = strdup("");
        klist_push_back(&a->contacts, c);
        if (!a->main_contact)
            a->main_contact = c;
    }
    klist_push_back(&g->aliases, a);
    return a;
}

// The line starts without an account; a test that needs one sets its alias itself.
line *SignallingTest::add_line(int id)
{
    line *l = line_create(g);
    l->id = id;
    klist_push_back(&g->lines, l);
    return l;
}

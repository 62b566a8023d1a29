/*
 * signalling_fixture - a phone with one group and accounts made by hand, in a private device
 * root (for the store), with the fake clock and the scratch buffer, for the tests of the
 * accounts, the message forms, the builders and the digest answers.
 * Built messages are checked the way a peer sees them: written by the stack's writer and
 * parsed back by its parser (reparse), never by comparing whole texts.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/phone.h"
#include "sipparser/ksip_message.h"
#include "testing/proc_harness.h"
#include "common/sip_text.h"

struct alias;
struct contact;
struct group;
struct line;

/* A message parsed from text whose lines may end in a bare "\n"; NULL when it does not parse. */
msg_ptr parse_text(const std::string &text);
/* The message as written by the stack's writer ("" when it cannot be written). */
std::string wire_text(ksip_message *sip);
/* The message written and parsed back; NULL when either fails. */
msg_ptr reparse(ksip_message *sip);

/* A loopback UDP port free a moment ago, for a peer to bind. */
int free_udp_port(void);

/* Reads of a parsed message; "" or -1 when the piece is missing. */
std::string header(const ksip_message *sip, const char *name);      /* other headers */
std::string uri_text(const ksip_uri *uri);
std::string request_uri(const ksip_message *sip);
std::string from_uri(const ksip_message *sip);
std::string to_uri(const ksip_message *sip);
std::string from_tag(const ksip_message *sip);
std::string to_tag(const ksip_message *sip);
std::string contact_text(const ksip_message *sip, int pos = 0);   /* name-address as written */
std::string route_text(const ksip_message *sip, int pos);          /* "" past the end */
std::string call_id_text(const ksip_message *sip);
int         cseq_number(const ksip_message *sip);
std::string cseq_method(const ksip_message *sip);
std::string body_text(const ksip_message *sip);

struct ksip_transaction;
/* The request waiting as the first event of a transaction not yet run, or NULL. */
ksip_message *queued_request(const ksip_transaction *tr);
/* The newest non-INVITE client transaction of the phone's stack, or NULL. */
ksip_transaction *newest_nict(const phone &p);

class SignallingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* An account under the group: server 10.0.0.2, proxy 10.0.0.3, home domain
     * example.com, expiry 300; one contact per number, login "u<number>", password
     * "pw<number>", no display name. */
    alias *add_account(int id, const std::vector<const char *> &numbers);
    line  *add_line(int id);

    std::unique_ptr<test_dir> root;
    phone  ph{};
    group *g = nullptr;
};

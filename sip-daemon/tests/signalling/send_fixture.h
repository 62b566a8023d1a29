/*
 * send_fixture - a phone with the services start-up hands it (timer list, socket registry,
 * resolver with the device's hosts file) and a registered SIP socket whose queue the tests
 * read: what the send path queued, to where, byte for byte.  The fake clock runs throughout.
 */
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/resolver.h"
#include "agent/phone.h"
#include "runtime/klist.h"
#include "runtime/ktimer.h"
#include "testing/proc_harness.h"
#include "services_fixture.h"

struct ksip_message;
struct ksip_transaction;

/* A message from text whose lines may end in a bare "\n"; NULL when it does not parse. */
ksip_message *sip_text_message(const std::string &text);

struct queued_datagram {
    std::string to;      /* "a.b.c.d:port" */
    std::string bytes;
};

class SendTest : public ::testing::Test, protected phone_services {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Takes what the SIP socket has queued, oldest first. */
    std::vector<queued_datagram> take_queue();
    /* A server transaction of kind for the request text, its instance the fake application
     * record; the stack owns it until TearDown frees every transaction. */
    ksip_transaction *server_transaction(int kind, const std::string &request);

    test_dir   root;
    int        sip_fd = -1;
    int        fake_app = 0;          /* stands for the application record */
};

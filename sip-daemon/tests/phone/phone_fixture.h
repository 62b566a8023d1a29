/*
 * phone_fixture - a phone with the services the application hands it (timer list, socket
 * registry, resolver) in a private device root, for the tests of the phone's records.
 * The device root gets etc/hosts and etc/resolv.conf and any line sockets a test asks for;
 * the fake clock runs from SetUp on, and the switches start from their initial values.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/resolver.h"
#include "phone/config/phone_config.h"
#include "phone/media/mg_info.h"
#include "phone/media/mgcli.h"
#include "agent/phone.h"
#include "runtime/cmdline.h"
#include "runtime/klist.h"
#include "runtime/ktimer.h"
#include "testing/proc_harness.h"
#include "services_fixture.h"

struct ksip_message;
struct ksip_dialog;
struct call;
struct line;
struct send_buf;

/* A writable argv, as the kernel gives it (parse_cmd blanks secrets in place). */
struct argv_buf {
    std::vector<std::string> text;
    std::vector<char *>      ptr;
    explicit argv_buf(const std::vector<std::string> &args);
    int    argc() const { return (int)text.size(); }
    char **argv() { return ptr.data(); }
};

/* A message parsed from text whose lines may end in a bare "\n"; NULL when it does not parse. */
ksip_message *sip_message(const char *text);
/* A callee dialog (as for an INVITE we received) with that Call-ID and both tags. */
ksip_dialog *test_dialog(const std::string &call_id, const std::string &local_tag,
                         const std::string &remote_tag);

/* A media gateway behind the client table: one session, one channel whose local RTP address
 * is 192.0.2.10:4000; it records what it was asked. */
struct test_gateway {
    mgcli              client{};
    mgcli_ops          ops{};
    struct sockaddr_in local_rtp{};
    channel_info       info{};
    int                sessions_made = 0;
    int                sessions_closed = 0;
    int                open_result = 1;      /* what open_channel answers */
    channel_info       opened{};             /* the info open_channel got (addresses copied) */
    struct sockaddr_in opened_remote_rtcp{};
    test_gateway();
};

class PhoneTest : public ::testing::Test, protected phone_services {
protected:
    void SetUp() override;
    void TearDown() override;

    /* A fresh phone, switches and clock; with new_root also an empty device root. */
    void reset(bool new_root = false);
    /* Creates a socket file under the device root (the path as the device names it). */
    void make_socket(const std::string &device_path);
    /* parse_cmd on args, then phone_set_config; its result. */
    int configure(const std::vector<std::string> &args);
    /* The phone's first group's lines, head first. */
    std::vector<line *> lines();
    /* Registers a datagram socket pair end as the line's UI socket; the queue shows its texts. */
    void give_ui_socket(line *l);
    /* Texts queued for a descriptor, in order. */
    std::vector<std::string> queued(int fd);

    std::vector<std::unique_ptr<test_dir>> roots;
    test_dir         *root = nullptr;    /* the current device root */
    cmd_config        config{};
    std::vector<int>  fds;
    std::unique_ptr<argv_buf> args;
};

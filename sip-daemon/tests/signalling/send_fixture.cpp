/*
 * Gives the send tests a phone with running services and a registered UDP socket, then lets them
 * read what was queued on that socket rather than what reached a wire. SetUp installs the fake
 * clock and the device folder before the services start, and registers the socket under the
 * descriptor the phone sends from. take_queue finds the same registry entry by that descriptor and
 * empties it. TearDown takes the services down first, with the scratch buffer and the fake clock
 * still in place.
 */
#include "send_fixture.h"
#include "common/sip_text.h"
#include "common/app_fixture.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ptime.h"
#include "runtime/ksock.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip.h"
#include "sipstack/ksip_transaction.h"

ksip_message *sip_text_message(const std::string &text)
{
    return sip_parse(text);
}

void SendTest::SetUp()
{
    switches_reset();
    ptime_fake_install();
    ASSERT_EQ(0, gs_buffer_create());
    app_device_files(root);
    setenv("DEVICE_ROOT", root.path.c_str(), 1);
    services_up(&fake_app);
    // A failed ASSERT inside services_up returns only from services_up, so the failure has to be
    // checked here before its half-built services are used.
    if (HasFatalFailure())
        return;
    ASSERT_EQ(0, resolver_start(&res, "/etc/resolv.conf", "/etc/hosts"));
    sip_fd = socket(AF_INET, SOCK_DGRAM, 0);
    ph.sock = sip_fd;
    ksock_register(&socks, sip_fd, nullptr, nullptr, nullptr, &fake_app);
}

void SendTest::TearDown()
{
    services_down();                     /* the phone closes the SIP socket */
    if (res.fd >= 0)
        close(res.fd);
    gs_buffer_release();
    ptime_fake_uninstall();
    switches_reset();
    unsetenv("DEVICE_ROOT");
}

std::vector<queued_datagram> SendTest::take_queue()
{
    std::vector<queued_datagram> out;
    ksock *s = ksock_find(&socks, sip_fd);
    // Popping takes the entry out of the queue, so it is destroyed here once its address and bytes
    // are copied; a second call returns only later sends.
    while (auto *b = static_cast<send_buf *>(klist_pop(&s->send_queue))) {
        auto *to = reinterpret_cast<sockaddr_in *>(b->addr);
        out.push_back({ std::string(inet_ntoa(to->sin_addr)) + ":" + std::to_string(ntohs(to->sin_port)),
                        std::string((const char *)b->buf, (size_t)b->len) });
        send_buf_destroy(b);
    }
    return out;
}

ksip_transaction *SendTest::server_transaction(int kind, const std::string &request)
{
    ksip_message *req = sip_text_message(request);
    EXPECT_NE(nullptr, req);
    ksip_transaction *tr = nullptr;
    EXPECT_EQ(0, ksip_transaction_init(&tr, kind, ph.ksip, req));
    // Freed whether or not the initialisation succeeded; the tests use the returned transaction
    // without it.
    ksip_message_free(req);
    if (tr)
        ksip_transaction_set_your_instance(tr, &fake_app);
    return tr;
}

#include "send_fixture.h"
#include "common/sip_text.h"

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
    std::ofstream(root.sub("etc/hosts")) << "127.0.0.1 localhost\n";
    std::ofstream(root.sub("etc/resolv.conf")) << "nameserver 127.0.0.1\n";
    setenv("DEVICE_ROOT", root.path.c_str(), 1);
    ASSERT_EQ(0, phone_init(&ph, &fake_app));
    ASSERT_EQ(0, ktimer_init(&timer, nullptr));
    ASSERT_EQ(0, klist_init(&socks, KLIST_ASCENDING, ksock_destroy, ksock_cmp));
    ASSERT_EQ(0, resolver_init(&res, nullptr));
    res.socks = &socks;
    ASSERT_EQ(0, resolver_start(&res, "/etc/resolv.conf", "/etc/hosts"));
    phone_links links = { &timer, &socks, &res, nullptr, nullptr, nullptr, nullptr, nullptr };
    phone_set_links(&ph, &links);
    sip_fd = socket(AF_INET, SOCK_DGRAM, 0);
    ph.sock = sip_fd;
    ksock_register(&socks, sip_fd, nullptr, nullptr, nullptr, &fake_app);
}

void SendTest::TearDown()
{
    phone_destroy(&ph);                  /* closes the SIP socket */
    klist_destroy(&socks);
    ktimer_destroy(&timer);
    resolver_destroy(&res);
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
    ksip_message_free(req);
    if (tr)
        ksip_transaction_set_your_instance(tr, &fake_app);
    return tr;
}

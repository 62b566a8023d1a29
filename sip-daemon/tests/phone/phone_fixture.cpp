/*
 * Sets up a phone in a private device root for each test and supplies the things it talks to:
 * socket files, parsed messages, a callee dialog and a gateway that records its calls. SetUp()
 * points DEVICE_ROOT at the root before the services start, and make_socket() needs that to place
 * its files. A test then makes its sockets, calls configure(), which carries argument text through
 * config into ph, and reads the outcome with lines() and queued(). TearDown() stops the services
 * before it releases what they used.
 */
#include "phone_fixture.h"
#include "common/sip_text.h"
#include "common/app_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/devpath.h"
#include "base/ptime.h"
#include "phone/config/phone_config.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/ksock.h"
#include "runtime/switches.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip_dialog.h"

argv_buf::argv_buf(const std::vector<std::string> &a)
{
    text.push_back("voxua");
    text.insert(text.end(), a.begin(), a.end());
    // The pointers are taken only once text is complete, because a later push_back could move the
    // strings and leave them dangling.
    for (auto &t : text)
        ptr.push_back(t.data());
    ptr.push_back(nullptr);
}

ksip_message *sip_message(const char *text)
{
    return sip_parse(text);
}

ksip_dialog *test_dialog(const std::string &call_id, const std::string &local_tag,
                         const std::string &remote_tag)
{
    std::string invite = "INVITE sip:1001@192.0.2.1 SIP/2.0\n"
                         "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK" + call_id + "\n"
                         "From: <sip:2002@192.0.2.9>;tag=" + remote_tag + "\n"
                         "To: <sip:1001@192.0.2.1>\n"
                         "Call-ID: " + call_id + "\n"
                         "CSeq: 1 INVITE\n"
                         "Contact: <sip:2002@192.0.2.9>\n"
                         "Content-Length: 0\n\n";
    std::string ok = "SIP/2.0 200 OK\n"
                     "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK" + call_id + "\n"
                     "From: <sip:2002@192.0.2.9>;tag=" + remote_tag + "\n"
                     "To: <sip:1001@192.0.2.1>;tag=" + local_tag + "\n"
                     "Call-ID: " + call_id + "\n"
                     "CSeq: 1 INVITE\n"
                     "Content-Length: 0\n\n";
    ksip_message *req = sip_message(invite.c_str()), *resp = sip_message(ok.c_str());
    ksip_dialog *d = nullptr;
    // Both messages must parse, otherwise the dialog stays null. The remote tag sits in From and
    // the local one in To, because the phone is the callee here.
    if (req && resp)
        ksip_dialog_init_as_uas(&d, req, resp);
    ksip_message_free(req);
    ksip_message_free(resp);
    return d;
}

/* ---------------------------------------------------------------- the test gateway */

static test_gateway *gateway_of(mgcli *c)
{
    // Steps back from the embedded client to the gateway around it, so it is valid only for a
    // client that is a member of a test_gateway.
    return reinterpret_cast<test_gateway *>(reinterpret_cast<char *>(c) - offsetof(test_gateway, client));
}

test_gateway::test_gateway()
{
    local_rtp.sin_family = AF_INET;
    local_rtp.sin_port = htons(4000);
    local_rtp.sin_addr.s_addr = htonl(0xC000020A);      /* 192.0.2.10 */
    info.id = 1;
    info.kind = 1;
    info.mode = 3;
    // This pointer and client.ops refer to the object's own members, so a gateway has to be used
    // where it was built; a copy would still point into the original.
    info.local_rtp = &local_rtp;
    ops.create_session = [](mgcli *c, int) { return gateway_of(c)->sessions_made++; };
    ops.close_session = [](mgcli *c, int) { gateway_of(c)->sessions_closed++; return 0; };
    ops.open_channel = [](mgcli *c, int, channel_info *i, int) {
        test_gateway *g = gateway_of(c);
        g->opened = *i;
        // Copying the info copies only its pointers, so the RTCP address is saved by value for
        // checks made after the call.
        if (i->remote_rtcp)
            g->opened_remote_rtcp = *i->remote_rtcp;
        return g->open_result;
    };
    ops.get_channel_info = [](mgcli *c, int, int) { return &gateway_of(c)->info; };
    client.ops = &ops;
}

/* ---------------------------------------------------------------- the fixture */

void PhoneTest::SetUp()
{
    switches_reset();
    handset_dialect_choose();
    ptime_fake_install();
    // A root is made on the first run and after reset(true); otherwise the current one is used
    // again with its files.
    if (!root) {
        roots.push_back(std::make_unique<test_dir>());
        root = roots.back().get();
        app_device_files(*root);
    }
    setenv("DEVICE_ROOT", root->path.c_str(), 1);
    services_up();
}

void PhoneTest::TearDown()
{
    services_down();
    // F_GETFD fails on a descriptor that is already closed, which keeps it from being closed
    // twice.
    for (int fd : fds)
        if (fcntl(fd, F_GETFD) != -1)      /* a configured line closes its own UI socket */
            close(fd);
    args.reset();
    ptime_fake_uninstall();
    switches_reset();
    handset_dialect_choose();
    unsetenv("DEVICE_ROOT");
}

void PhoneTest::reset(bool new_root)
{
    TearDown();
    if (new_root)
        root = nullptr;
    SetUp();
}

void PhoneTest::make_socket(const std::string &device_path)
{
    std::string path = devpath(device_path.c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero that strcpy() writes.
    ASSERT_LT(path.size(), sizeof sa.sun_path);
    strcpy(sa.sun_path, path.c_str());
    // bind() fails if the path already exists, so an earlier file is removed first.
    unlink(path.c_str());
    ASSERT_EQ(0, bind(fd, (struct sockaddr *)&sa, sizeof sa)) << path;
    close(fd);                             /* the file stays, and stays a socket */
}

int PhoneTest::configure(const std::vector<std::string> &a)
{
    args.reset();
    args = std::make_unique<argv_buf>(a);
    if (parse_cmd(args->argc(), args->argv(), &config) < 0)
        return -100;
    return phone_set_config(&ph, &config);
}

std::vector<line *> PhoneTest::lines()
{
    std::vector<line *> out;
    auto *g = static_cast<group *>(klist_first(&ph.group_list));
    for (auto *l = g ? static_cast<line *>(klist_first(&g->lines)) : nullptr; l;
         l = static_cast<line *>(klist_next(&g->lines, l)))
        out.push_back(l);
    return out;
}

void PhoneTest::give_ui_socket(line *l)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, pair));
    fds.push_back(pair[0]);
    // The far end is held open too, and TearDown() closes both.
    fds.push_back(pair[1]);
    l->ui_fd = pair[0];
    ksock_register(&socks, pair[0], nullptr, nullptr, nullptr, l);
}

std::vector<std::string> PhoneTest::queued(int fd)
{
    std::vector<std::string> out;
    ksock *s = ksock_find(&socks, fd);
    for (auto *b = s ? static_cast<send_buf *>(klist_first(&s->send_queue)) : nullptr; b;
         b = static_cast<send_buf *>(klist_next(&s->send_queue, b)))
        out.emplace_back(reinterpret_cast<const char *>(b->buf), (size_t)b->len);
    return out;
}

/*
 * In-dialog requests checked by a real peer.  sipp calls the test's UDP socket through two
 * record-routing hops; the test answers as the phone would (our 200 and the callee dialog
 * made from it), then sends a re-INVITE (and its ACK), an INFO, a REFER and a BYE, each
 * built here, to where the message itself says it goes.  sipp's scenario checks every one
 * and exits 0 only when all of them passed.  sipp runs on a free loopback port in the
 * test's folder and is stopped by its pid.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/call.h"
#include "agent/line.h"
#include "agent/alias.h"
#include "signalling/build/build_common.h"
#include "signalling/build/build_dialog.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "signalling_fixture.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message_parse.h"
#include "sipstack/ksip_dialog.h"

PROCESS_TESTS(InDialogSipp);

namespace {

const std::string DATA = PHONE_SOURCE_DIR "/sip-daemon/tests/signalling/data/";

struct InDialogSipp : SignallingTest {
    alias *a = nullptr;
    line  *l = nullptr;
    int    fd = -1;
    int    sipp_port = 0;
    proc_harness peer;

    void SetUp() override
    {
        SignallingTest::SetUp();
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(fd, (sockaddr *)&sa, sizeof sa));
        socklen_t len = sizeof sa;
        getsockname(fd, (sockaddr *)&sa, &len);
        free(ph.contact_addr);
        ph.contact_addr = strdup(("127.0.0.1:" + std::to_string(ntohs(sa.sin_port))).c_str());
        sipp_port = free_udp_port();
        a = add_account(0, { "1001" });
        a->i_state = ALIAS_REGISTERED;
        l = add_line(1);
        l->alias = a;
    }
    void TearDown() override
    {
        if (peer.pid > 0)
            proc_stop(&peer);
        if (fd >= 0)
            close(fd);
        SignallingTest::TearDown();
    }
    /* Sends the message where it says it goes: its first loose Route, else its Request-URI;
     * a response back to sipp. */
    void send(ksip_message *sip)
    {
        const char *host = "127.0.0.1";
        int port = sipp_port;
        ASSERT_EQ(0, sipmsg_get_destination(sip, &host, &port));
        EXPECT_STREQ("127.0.0.1", host);
        EXPECT_EQ(sipp_port, port);
        std::string text = wire_text(sip);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, host, &to.sin_addr);
        ASSERT_EQ((ssize_t)text.size(), sendto(fd, text.data(), text.size(), 0, (sockaddr *)&to, sizeof to));
    }
    /* The first message for which want() holds; retransmissions are skipped. */
    template <class F> msg_ptr wait_for(const char *what, F want)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PROC_WAIT_MS);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{ fd, POLLIN, 0 };
            if (poll(&p, 1, 500) <= 0)
                continue;
            char buf[8192];
            ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
            if (n <= 0)
                continue;
            ksip_message *m;
            ksip_message_init(&m);
            msg_ptr out(m);
            if (ksip_message_parse2(m, buf, n) == 0 && want(m))
                return out;
        }
        ADD_FAILURE() << "no " << what << " from sipp:\n" << proc_output(&peer) << sipp_logs();
        return nullptr;
    }
    /* What sipp wrote into its folder (-trace_err, -trace_logs): why a check failed. */
    std::string sipp_logs()
    {
        std::string out;
        DIR *d = opendir(root->path.c_str());
        for (dirent *e; d && (e = readdir(d));) {
            std::string name = e->d_name;
            if (name.size() < 4 || name.substr(name.size() - 4) != ".log")
                continue;
            std::ifstream in(root->path + "/" + name);
            std::stringstream s;
            s << in.rdbuf();
            out += "--- " + name + "\n" + s.str();
        }
        if (d)
            closedir(d);
        return out;
    }
    msg_ptr request(const char *method)
    {
        return wait_for(method, [&](ksip_message *m) {
            return m->sip_method && std::string(m->sip_method) == method;
        });
    }
    msg_ptr answer(const ksip_message *req)
    {
        int cseq = cseq_number(req);
        std::string method = cseq_method(req);
        return wait_for("answer", [&](ksip_message *m) {
            return m->status_code >= 200 && cseq_number(m) == cseq && cseq_method(m) == method;
        });
    }
};

TEST_F(InDialogSipp, PeerAcceptsEveryRequestOfTheDialog)
{
    ASSERT_EQ(0, access("/usr/bin/sipp", X_OK)) << "sipp is missing: run scripts/install-deps.sh";
    std::string self = ph.contact_addr;
    ASSERT_EQ(0, proc_start(&peer, { "/usr/bin/sipp", self, "-sf", DATA + "sipp_in_dialog.xml",
                                     "-i", "127.0.0.1", "-p", std::to_string(sipp_port),
                                     "-m", "1", "-nostdin", "-timeout", "60s",
                                     "-trace_err", "-error_file", root->path + "/errors.log",
                                     "-trace_logs", "-log_file", root->path + "/checks.log",
                                     "-trace_msg", "-message_file", root->path + "/messages.log" },
                            root->path));

    /* The call sipp places, answered as the phone answers it. */
    msg_ptr invite = request("INVITE");
    ASSERT_TRUE(invite);
    ksip_message *ok = nullptr;
    ASSERT_EQ(0, build_response_msg(&ok, invite.get(), &ph, 200));
    msg_ptr own_ok(ok);
    ASSERT_EQ(0, build_add_tag(ok->to, "ours7"));
    ASSERT_EQ(0, set_contact_by_alias(ok, a));
    ksip_message_force_update(ok);
    call *c = call_create(l);
    l->call = c;
    c->contact = static_cast<contact *>(klist_first(&a->contacts));
    ASSERT_EQ(0, ksip_dialog_init_as_uas(&c->dialog, invite.get(), ok));
    send(ok);
    ASSERT_TRUE(request("ACK"));

    ksip_message *m = nullptr;
    ASSERT_EQ(0, build_reinvite_msg(&m, &ph, l, a));
    msg_ptr reinvite(m);
    send(m);
    ASSERT_TRUE(answer(m));
    ASSERT_EQ(0, build_ack_msg(&m, &ph, c));
    msg_ptr ack(m);
    send(m);

    ASSERT_EQ(0, build_info_msg(&m, l, nullptr));
    msg_ptr info(m);
    const char *body = "Signal=5\r\nDuration=160\r\n";
    ASSERT_EQ(0, ksip_message_set_body(m, body));
    ASSERT_EQ(0, ksip_message_set_content_length(m, std::to_string(strlen(body)).c_str()));
    send(m);
    ASSERT_TRUE(answer(m));

    msg_ptr target = parse_text("REFER sip:x@y SIP/2.0\nTo: <sip:3003@10.0.0.7>\n\n");
    ASSERT_EQ(0, build_refer_msg(&m, &ph, c, target->to, nullptr, nullptr));
    msg_ptr refer(m);
    send(m);
    msg_ptr accepted = answer(m);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(202, accepted->status_code);

    ASSERT_EQ(0, build_bye_msg(&m, &ph, c));
    msg_ptr bye(m);
    send(m);
    ASSERT_TRUE(answer(m));

    EXPECT_EQ(0, proc_wait_exit(&peer, PROC_WAIT_MS)) << proc_output(&peer) << sipp_logs();   /* every check passed */
}

} // namespace

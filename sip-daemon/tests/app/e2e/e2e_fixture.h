/*
 * e2e_fixture - whole calls of the real voxua: one line driven from the handset's end (the UI
 * harness, short dialect), the stand-in gateway behind it, and sipp peers on loopback, all in
 * a private device root.  A sipp registrar takes the account's registration so the line is
 * idle before a test starts; calls placed go to the account's proxy, which is the peer the
 * test names.  Keep-alives are off, so the peers hear nothing but the call.
 */
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "phone/media/mgcli.h"
#include "testing/mgw_peer.h"
#include "testing/sip_peers.h"
#include "testing/ui_peer.h"

namespace e2e {

inline const std::string voxua = PHONE_BINARY_DIR "/sip-daemon/voxua";
inline const std::string mgw = PHONE_BINARY_DIR "/platform/mgw";
inline const std::string here = PHONE_SOURCE_DIR "/sip-daemon/tests/app/e2e/sipp/";
inline const std::string machine = PHONE_SOURCE_DIR "/sip-daemon/tests/phone/machine/data/";
inline const std::string calls = PHONE_SOURCE_DIR "/sip-daemon/tests/phone/calls/data/";
inline const std::string registrar_ok = PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/sipp/registrar_ok.xml";

/* A sipp peer in its own folder, its checks logged to a file the test can read. */
struct sipp_end {
    proc_harness proc;
    test_dir     dir;
    int          port = 0;
    std::string  log() const
    {
        std::ifstream in(dir.path + "/checks.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string report() const { return proc_output(&proc) + "\n--- checks\n" + log(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

struct Call : ::testing::Test {
    test_dir     root;
    mgw_peer     gateway;
    proc_harness daemon;
    ui_peer      ui;
    int          sip_port = 0;
    std::vector<std::unique_ptr<sipp_end>> peers;

    void SetUp() override
    {
        app_device_files(root);
        ASSERT_EQ(0, mgw_peer_start(&gateway, mgw, root.path, 1)) << proc_output(&gateway.proc);
        ASSERT_EQ(0, ui_peer_bind_unix(&ui, root.path + "/tmp/.vopui0"));
        sip_port = app_free_udp_port();
    }
    void TearDown() override
    {
        if (daemon.pid > 0)
            proc_stop(&daemon, SIGKILL, 1000);
        for (auto &p : peers)
            if (p->proc.pid > 0)
                proc_stop(&p->proc, SIGKILL, 1000);
        if (gateway.proc.pid > 0)
            mgw_peer_stop(&gateway);
    }
    /* A peer on a port of its own running scenario (a path); calls_us: voxua is its far end.
     * keys: sipp's "-key name value" pairs, for [name] in the scenario. */
    sipp_end &sipp(const std::string &scenario, bool calls_us = false,
                   const std::vector<std::pair<std::string, std::string>> &keys = {})
    {
        peers.push_back(std::make_unique<sipp_end>());
        sipp_end &p = *peers.back();
        p.port = sip_peers_free_port();
        std::vector<std::string> extra = { "-m", "1", "-timeout", "60s", "-trace_logs", "-log_file",
                                           p.dir.path + "/checks.log" };
        for (const auto &[k, v] : keys) {
            extra.push_back("-key");
            extra.push_back(k);
            extra.push_back(v);
        }
        if (calls_us)
            extra.push_back("127.0.0.1:" + std::to_string(sip_port));
        std::string why;
        EXPECT_EQ(0, sip_peers_start_sipp(&p.proc, p.dir, scenario, p.port, extra, &why)) << why;
        return p;
    }
    /* voxua registered with a registrar of its own (registrar, or sipp's plain one); its
     * account's proxy is proxy, when given. */
    void start(const sipp_end *proxy, const std::vector<std::string> &extra = {},
               const std::string &registrar_scenario = registrar_ok)
    {
        sipp_end &registrar = sipp(registrar_scenario);
        std::string at = "127.0.0.1:" + std::to_string(proxy ? proxy->port : sip_peers_free_port());
        std::vector<std::string> argv = { voxua, "-s", registrar.address(), "--proxy", at, "-u", "1001",
                                          "--noalive", "--lport", std::to_string(sip_port) };
        argv.insert(argv.end(), extra.begin(), extra.end());
        size_t mg_before = mg_count();
        ASSERT_EQ(0, proc_start(&daemon, argv, root.path));
        ASSERT_EQ(0, proc_wait_path(&daemon, root.path + "/tmp/.vopui_cli0", PROC_WAIT_MS)) << out();
        ui_peer_target_unix(&ui, root.path + "/tmp/.vopui_cli0");
        hears("SVRD0");                       /* registered: the line leaves IDLE-ERROR */
        /* the line has its gateway client: it asked for the gateway's description */
        ASSERT_TRUE(mg_grows(mg_before)) << out();
    }
    std::string out() { return proc_output(&daemon); }
    void say(const std::string &text) { ASSERT_EQ(0, ui_peer_send(&ui, text)); }
    /* Each text in turn, from where the last wait stopped. */
    void hears_all(const std::vector<std::string> &texts, int ms = PROC_WAIT_MS)
    {
        for (const std::string &t : texts)
            ASSERT_GE(ui_peer_wait(&ui, t, ms), 0) << "no \"" << t << "\"\n" << ui_peer_dump(&ui) << out();
    }
    void hears(const std::string &text, int ms = PROC_WAIT_MS) { hears_all(std::vector<std::string>{ text }, ms); }
    std::string hears_prefix(const std::string &prefix, int ms = PROC_WAIT_MS)
    {
        int i = ui_peer_wait_prefix(&ui, prefix, ms);
        EXPECT_GE(i, 0) << "nothing like \"" << prefix << "\"\n" << ui_peer_dump(&ui) << out();
        return i >= 0 ? ui.got[(size_t)i].text : "";
    }
    /* The peer's scenario ran to its end: every check in it held. */
    void passed(sipp_end &p, int ms = 60000) { EXPECT_EQ(0, proc_wait_exit(&p.proc, ms)) << p.report() << out(); }
    /* Gateway requests from index from on, as "code" or "code on N" for the channel switch. */
    std::vector<std::string> mg_codes(size_t from)
    {
        std::vector<std::string> codes;
        auto all = mgw_peer_events(&gateway, "request");
        for (size_t i = from; i < all.size(); i++) {
            std::string s = std::to_string(all[i].num("code"));
            if (all[i].num("code") == MG_SET_CHANNEL_ENABLE)
                s += " on " + all[i].get("on");
            codes.push_back(s);
        }
        return codes;
    }
    size_t mg_count() { return mgw_peer_events(&gateway, "request").size(); }
    /* The gateway got more requests than before, within ms. */
    bool mg_grows(size_t before, int ms = PROC_WAIT_MS)
    {
        return mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) { return mg_count() > before; }, ms) == 0;
    }
    /* A gateway request with this code came after index from. */
    bool mg_got(size_t from, int code, int ms = PROC_WAIT_MS)
    {
        return mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) {
            for (const std::string &c : mg_codes(from))
                if (c.substr(0, c.find(' ')) == std::to_string(code))
                    return true;
            return false;
        }, ms) == 0;
    }
    void stop_cleanly()
    {
        EXPECT_EQ(0, proc_stop(&daemon)) << out();
        EXPECT_EQ(std::string::npos, out().find("Sanitizer")) << out();
    }
};

}  // namespace e2e

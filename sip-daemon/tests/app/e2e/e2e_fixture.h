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
#include "common/voxua_rig.h"
#include "phone/media/mgcli.h"
#include "testing/mgw_peer.h"
#include "testing/sip_peers.h"
#include "testing/ui_peer.h"

namespace e2e {

inline const std::string here = PHONE_SOURCE_DIR "/sip-daemon/tests/app/e2e/sipp/";
inline const std::string machine = PHONE_SOURCE_DIR "/sip-daemon/tests/phone/machine/data/";
inline const std::string calls = PHONE_SOURCE_DIR "/sip-daemon/tests/phone/calls/data/";
inline const std::string registrar_ok = PHONE_SOURCE_DIR "/sip-daemon/tests/app/register/sipp/registrar_ok.xml";

struct Call : VoxuaRig {
    /* A peer on a port of its own running scenario (a path); calls_us: voxua is its far end.
     * keys: sipp's "-key name value" pairs, for [name] in the scenario. */
    sipp_end &sipp(const std::string &scenario, bool calls_us = false,
                   const std::vector<std::pair<std::string, std::string>> &keys = {})
    {
        std::vector<std::string> more;
        for (const auto &[k, v] : keys) {
            more.push_back("-key");
            more.push_back(k);
            more.push_back(v);
        }
        return VoxuaRig::sipp(scenario, more, calls_us);
    }
    /* voxua registered with a registrar of its own (registrar, or sipp's plain one); its
     * account's proxy is proxy, when given. */
    void start(const sipp_end *proxy, const std::vector<std::string> &extra = {},
               const std::string &registrar_scenario = registrar_ok)
    {
        sipp_end &registrar = sipp(registrar_scenario);
        std::string at = "127.0.0.1:" + std::to_string(proxy ? proxy->port : sip_peers_free_port());
        std::vector<std::string> argv = { "-s", registrar.address(), "--proxy", at, "-u", "1001",
                                          "--noalive", "--lport", std::to_string(sip_port) };
        argv.insert(argv.end(), extra.begin(), extra.end());
        size_t mg_before = mg_count();
        launch(argv);
        if (HasFatalFailure())
            return;
        hears("SVRD0");                       /* registered: the line leaves IDLE-ERROR */
        /* the line has its gateway client: it asked for the gateway's description */
        ASSERT_TRUE(mg_grows(mg_before)) << out();
    }
    /* Gateway requests from index from on, as "code" or "code on N" for the channel switch. */
    std::vector<std::string> mg_codes(size_t from) { return VoxuaRig::mg_codes(from, MG_SET_CHANNEL_ENABLE); }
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
};

}  // namespace e2e

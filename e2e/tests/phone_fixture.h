/*
 * The whole phone in one test: the stand-ins, kamailio as the registrar and proxy, panod, webadmin,
 * vopui and voxua, started in the order `make run` starts them, in the test's own device root
 * and its own network namespace, so each program has its fixed port (registrar 5070, webadmin
 * 80, vopui 5005, voxua 5062) and tests run side by side.  Every program is stopped by its pid
 * at the end; ours must leave with 0 on SIGTERM.
 * vopui's clock is driven: its timers (the dialling pause, the wait after a call) pass when the
 * test moves the clock.  With E2E_UPDATE_GOLDEN=1 the screens are written as the golden
 * pictures instead of compared.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/mgw_peer.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/sip_peers.h"

constexpr int REGISTRAR_PORT = 5070;
constexpr int VOXUA_PORT     = 5062;
constexpr int PEER_PORT      = 5090;   /* a sipp caller or callee */

/* The factory values with these keys set (replaced, or added), as a store file's text. */
std::string store_with(const std::vector<std::pair<std::string, std::string>> &set);
/* The factory values with the account `make run` writes (1001 at the registrar, voxua's port),
 * and these keys besides. */
std::string store_with_account(const std::vector<std::pair<std::string, std::string>> &set = {});

class PhoneE2E : public ::testing::Test {
protected:
    test_dir     dir;           /* DEVICE_ROOT */
    test_dir     peers_dir;     /* sipp's and kamailio's files */
    panod_peer   panod;
    mgw_peer     gateway;
    proc_harness registrar, webadmin, vopui, voxua, peer;
    std::vector<std::string> voxua_args;   /* options added to voxua's command line */
    bool         voxua_from_store = false;  /* voxua --syscfg, as the run starts it */
    /* The settings the phone starts with: the factory values and the run's account. */
    std::string  store = store_with({ { "SIP_LOCAL_PHONE_NUM", "1001" } });

    /* The namespace, the device root, the stand-ins, the registrar, panod, webadmin and vopui
     * (which shows its waiting screen); voxua is left to the test (start_voxua). */
    void SetUp() override;
    void TearDown() override;

    /* voxua with its account on the command line, its line's UI at vopui's socket, or with
     * voxua_from_store as `make run` starts it (--syscfg, the account from the store, which then
     * needs store_with_account); waits until it listens. */
    void start_voxua();
    /* start_voxua, then waits for the idle screen and the line's gateway. */
    void start_registered();

    /* Waits until vopui has loaded the state name, the times-th time since its start. */
    bool in_state(const std::string &name, int times = 1);
    /* How many times vopui has loaded IDLE so far. */
    int idles();
    /* Waits until the panel shows the golden picture (or writes it, updating). */
    bool shows(const std::string &golden);
    bool keys(const std::vector<std::string> &words);
    /* A sipp peer on PEER_PORT with the scenario; extra arguments after the defaults. */
    void start_peer(const std::string &scenario, const std::vector<std::string> &extra);

    /* A stand-in's log under the device root, from byte `from` on, and a wait for text in it. */
    std::string log_from(const std::string &rel, size_t from = 0);
    bool logs(const std::string &rel, size_t from, const std::string &text);

    /* What every program printed, for failure messages. */
    std::string out();
};

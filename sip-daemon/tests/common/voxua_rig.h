/*
 * voxua_rig - the real voxua as the device runs it, in a private device root: the stand-in
 * media gateway behind its lines, the UI harness at line 0's handset end, and the sipp peers
 * a test starts, each in a folder of its own with its checks logged.  TearDown stops
 * everything it started by pid.
 * Suites add what is their own (their registrar or proxy, their command line, their dialect)
 * and call launch() with voxua's arguments.
 * VoxuaLines is the same daemon behind the line peer (one program holding every line's handset
 * end) instead of the UI harness, for the suites that read voxua's log rather than its texts.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/mgw_peer.h"
#include "testing/proc_harness.h"
#include "testing/ui_peer.h"

/* A sipp peer in its own folder, its checks logged to a file the test can read. */
struct sipp_end {
    proc_harness proc;
    test_dir     dir;
    int          port = 0;
    std::string  log() const;
    std::string  report() const;            /* sipp's output and its checks */
    std::string  address() const { return "127.0.0.1:" + std::to_string(port); }
    /* Waits until the scenario has logged text (a check it passed); true when it has. */
    bool logged(const std::string &text, int ms = PROC_WAIT_MS) const;
};

struct VoxuaRig : ::testing::Test {
    static const std::string voxua;         /* the daemon's binary */
    static const std::string mgw;           /* the stand-in gateway's */

    test_dir     root;
    mgw_peer     gateway;
    proc_harness daemon;
    ui_peer      ui;
    int          sip_port = 0;
    std::vector<std::unique_ptr<sipp_end>> peers;

    /* The device files, the gateway for one line, the UI harness bound at line 0's handset
     * socket, a free SIP port. */
    void SetUp() override;
    void TearDown() override;

    /* A sipp peer running the scenario (a path) on a port of its own, or on `port`: one call,
     * 20 s at the most, its checks in its log; `more` after those, then voxua's address when
     * the peer calls voxua (calls_us). */
    sipp_end &sipp(const std::string &scenario, const std::vector<std::string> &more = {},
                   bool calls_us = false, int port = 0);
    /* voxua with argv (after the binary's name) in the device root; waits for its link to the
     * handset and points the UI harness at it. */
    void launch(const std::vector<std::string> &argv);

    std::string out() { return proc_output(&daemon); }
    void say(const std::string &text);
    /* Each text in turn, from where the last wait stopped. */
    void hears_all(const std::vector<std::string> &texts, int ms = PROC_WAIT_MS);
    void hears(const std::string &text, int ms = PROC_WAIT_MS) { hears_all({ text }, ms); }
    /* A text beginning with prefix; the text ("" when none came). */
    std::string hears_prefix(const std::string &prefix, int ms = PROC_WAIT_MS);
    /* voxua's log holds text (count times in all). */
    void logs(const std::string &text, int times = 1, int ms = PROC_WAIT_MS);
    /* The peer's scenario ran to its end: every check in it held. */
    void passed(sipp_end &p, int ms = 60000);

    /* Requests the gateway has logged. */
    size_t mg_count();
    /* Gateway requests from index from on, as "code", or "code on N" for the request with
     * switch_code (the channel switch). */
    std::vector<std::string> mg_codes(size_t from, int switch_code);
    /* The gateway got more requests than `before`, within ms. */
    bool mg_grows(size_t before, int ms = PROC_WAIT_MS);

    /* voxua leaves cleanly, without a sanitizer's report. */
    void stop_cleanly();
};

struct VoxuaLines : ::testing::Test {
    static const std::string linepeer;

    test_dir     root;
    proc_harness peer, daemon;
    mgw_peer     gateway;

    void SetUp() override;                  /* the device files */
    void TearDown() override;
    /* The line peer with `lines` lines, ready, and the gateway for as many. */
    void start_lines(int lines);
    /* voxua with args (after the binary's name) in the device root, env added. */
    void start_voxua(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
    std::string out() { return proc_output(&daemon); }
    /* voxua leaves cleanly, without a sanitizer's report. */
    void stop_cleanly();
};

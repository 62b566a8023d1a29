/*
 * Starts voxua and its peers for the two fixtures and turns their output, logs and gateway
 * requests into test checks. In VoxuaRig, SetUp readies the gateway, the handset socket and
 * sip_port; launch then starts the daemon and aims the UI harness at it, which say relies on.
 * VoxuaLines splits the same work into start_lines and start_voxua. Both fixtures share
 * expect_clean_exit, and their TearDown stops what is still running.
 */
#include "common/voxua_rig.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/app_fixture.h"
#include "testing/sip_peers.h"

namespace {

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as "", which lets logged poll before sipp has created its
    // log.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

const std::string VoxuaRig::voxua = PHONE_BINARY_DIR "/sip-daemon/voxua";
const std::string VoxuaRig::mgw = PHONE_BINARY_DIR "/platform/mgw";
const std::string VoxuaLines::linepeer = PHONE_BINARY_DIR "/platform/linepeer";

std::string sipp_end::log() const
{
    return read_file(dir.path + "/checks.log");
}

std::string sipp_end::report() const
{
    return proc_output(&proc) + "\n--- checks\n" + log();
}

bool sipp_end::logged(const std::string &text, int ms) const
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The log is read before the clock is checked, so even ms = 0 gets one look.
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void VoxuaRig::SetUp()
{
    app_device_files(root);
    ASSERT_EQ(0, mgw_peer_start(&gateway, mgw, root.path, 1)) << proc_output(&gateway.proc);
    ASSERT_EQ(0, ui_peer_bind_unix(&ui, root.path + "/tmp/.vopui0"));
    sip_port = app_free_udp_port();
}

void VoxuaRig::TearDown()
{
    // Reached with a live daemon when a test ended early, so it is killed outright rather than
    // asked to leave.
    if (daemon.pid > 0)
        proc_stop(&daemon, SIGKILL, 1000);
    for (auto &p : peers)
        if (p->proc.pid > 0)
            proc_stop(&p->proc, SIGKILL, 1000);
    if (gateway.proc.pid > 0)
        mgw_peer_stop(&gateway);
}

sipp_end &VoxuaRig::sipp(const std::string &scenario, const std::vector<std::string> &more,
                         bool calls_us, int port)
{
    // Each peer is held by pointer, so references returned earlier stay valid when the vector
    // grows.
    peers.push_back(std::make_unique<sipp_end>());
    sipp_end &p = *peers.back();
    p.port = port ? port : sip_peers_free_port();
    std::vector<std::string> extra = { "-m", "1", "-timeout", "60s", "-trace_logs", "-log_file",
                                       p.dir.path + "/checks.log" };
    extra.insert(extra.end(), more.begin(), more.end());
    // The target needs sip_port, which SetUp chooses; voxua must be given the same port in
    // launch's arguments.
    if (calls_us)
        extra.push_back("127.0.0.1:" + std::to_string(sip_port));
    std::string why;
    // Not an assertion, because the function has to return a peer even when sipp failed to start.
    EXPECT_EQ(0, sip_peers_start_sipp(&p.proc, p.dir, scenario, p.port, extra, &why)) << why;
    return p;
}

void VoxuaRig::launch(const std::vector<std::string> &argv)
{
    std::vector<std::string> all = { voxua };
    all.insert(all.end(), argv.begin(), argv.end());
    ASSERT_EQ(0, proc_start(&daemon, all, root.path));
    // The handset link's path must exist before the UI harness is pointed at it.
    ASSERT_EQ(0, proc_wait_path(&daemon, root.path + "/tmp/.vopui_cli0", PROC_WAIT_MS)) << out();
    ui_peer_target_unix(&ui, root.path + "/tmp/.vopui_cli0");
}

void VoxuaRig::say(const std::string &text)
{
    ASSERT_EQ(0, ui_peer_send(&ui, text));
}

void VoxuaRig::hears_all(const std::vector<std::string> &texts, int ms)
{
    // A failed assertion leaves only this helper; the calling test goes on unless it checks for
    // fatal failures.
    for (const std::string &t : texts)
        ASSERT_GE(ui_peer_wait(&ui, t, ms), 0) << "no \"" << t << "\"\n" << ui_peer_dump(&ui) << out();
}

std::string VoxuaRig::hears_prefix(const std::string &prefix, int ms)
{
    int i = ui_peer_wait_prefix(&ui, prefix, ms);
    EXPECT_GE(i, 0) << "nothing like \"" << prefix << "\"\n" << ui_peer_dump(&ui) << out();
    return i >= 0 ? ui.got[(size_t)i].text : "";
}

void VoxuaRig::logs(const std::string &text, int times, int ms)
{
    // More occurrences than `times` also pass, as the wait ends once the count is reached.
    EXPECT_TRUE(app_wait_output(&daemon, text, ms, times)) << "no \"" << text << "\"\n" << out();
}

void VoxuaRig::passed(sipp_end &p, int ms)
{
    EXPECT_EQ(0, proc_wait_exit(&p.proc, ms)) << p.report() << out();
}

size_t VoxuaRig::mg_count()
{
    return mgw_peer_events(&gateway, "request").size();
}

// Take mg_count() before an action and pass it as `from` to see only what followed. With
// switch_code 7, requests 4 and then 7 whose "on" is 1 give { "4", "7 on 1" }.
std::vector<std::string> VoxuaRig::mg_codes(size_t from, int switch_code)
{
    std::vector<std::string> codes;
    auto all = mgw_peer_events(&gateway, "request");
    for (size_t i = from; i < all.size(); i++) {
        std::string s = std::to_string(all[i].num("code"));
        if (all[i].num("code") == switch_code)
            s += " on " + all[i].get("on");
        codes.push_back(s);
    }
    return codes;
}

bool VoxuaRig::mg_grows(size_t before, int ms)
{
    // The predicate ignores the log it is handed and recounts requests, so other gateway events do
    // not satisfy it.
    return mgw_peer_wait(&gateway, [&](const std::vector<json_line> &) { return mg_count() > before; },
                         ms) == 0;
}

static void expect_clean_exit(proc_harness *daemon)
{
    // Stopping comes first because some sanitizer reports, such as leaks, are only written as the
    // process exits.
    EXPECT_EQ(0, proc_stop(daemon)) << proc_output(daemon);
    EXPECT_EQ(std::string::npos, proc_output(daemon).find("Sanitizer")) << proc_output(daemon);
    EXPECT_EQ(std::string::npos, proc_output(daemon).find("runtime error")) << proc_output(daemon);
}

void VoxuaRig::stop_cleanly()
{
    expect_clean_exit(&daemon);
}

void VoxuaLines::SetUp()
{
    app_device_files(root);
}

void VoxuaLines::TearDown()
{
    if (daemon.pid > 0)
        proc_stop(&daemon, SIGKILL, 1000);
    if (peer.pid > 0)
        proc_stop(&peer);
    if (gateway.proc.pid > 0)
        mgw_peer_stop(&gateway);
}

void VoxuaLines::start_lines(int lines)
{
    ASSERT_EQ(0, proc_start(&peer, { linepeer, "-n", std::to_string(lines) }, root.path));
    // Lines are numbered from 0, so for 4 lines this waits for .vopui3, the highest one; `lines`
    // must be at least 1.
    ASSERT_EQ(0, proc_wait_path(&peer, root.path + "/tmp/.vopui" + std::to_string(lines - 1), PROC_WAIT_MS))
        << proc_output(&peer);
    ASSERT_EQ(0, mgw_peer_start(&gateway, VoxuaRig::mgw, root.path, lines)) << proc_output(&gateway.proc);
}

void VoxuaLines::start_voxua(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    std::vector<std::string> argv = { VoxuaRig::voxua };
    argv.insert(argv.end(), args.begin(), args.end());
    // Unlike VoxuaRig::launch, this returns without waiting for the daemon to be ready; the test
    // has to wait for a sign of it, such as a line in its log.
    ASSERT_EQ(0, proc_start(&daemon, argv, root.path, env));
}

void VoxuaLines::stop_cleanly()
{
    expect_clean_exit(&daemon);
}

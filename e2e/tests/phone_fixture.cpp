#include "phone_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "panel/panel.h"
#include "syscfg/syscfg.h"

namespace {

constexpr const char *STATE = "ui client load state: ";
const std::string GOLDEN = PHONE_SOURCE_DIR "/e2e/tests/golden/";

// Only the exact value "1" turns updating on; unset, empty or any other value leaves the pictures
// compared.
bool update_golden()
{
    const char *v = getenv("E2E_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

}  // namespace

// Drops the factory lines whose key is in set, then appends the new pairs, so a key the factory
// text lacks is added too. The "=" in the prefix keeps a key from matching a longer one that
// starts the same way. A key given twice in set is written twice.
std::string store_with(const std::vector<std::pair<std::string, std::string>> &set)
{
    std::istringstream in(syscfg_factory_text());
    std::string text, line;
    while (std::getline(in, line)) {
        bool replaced = false;
        for (const auto &kv : set)
            replaced = replaced || line.rfind(kv.first + "=", 0) == 0;
        if (!replaced)
            text += line + "\n";
    }
    for (const auto &kv : set)
        text += kv.first + "=" + kv.second + "\n";
    return text;
}

std::string store_with_account(const std::vector<std::pair<std::string, std::string>> &set)
{
    std::vector<std::pair<std::string, std::string>> all = {
        { "SIP_PROXY", "127.0.0.1:" + std::to_string(REGISTRAR_PORT) },
        { "SIP_CONTACT0_GROUP", "0" },
        { "SIP_CONTACT0_DIAL_DIGITS", "1001" },
        { "SIP_LOCAL_PHONE_NUM", "1001" },
        { "SIP_LOCAL_PORT", std::to_string(VOXUA_PORT) } };
    // store_with removes factory lines only, so a key in set that repeats one of these five gives
    // two lines, the caller's last.
    all.insert(all.end(), set.begin(), set.end());
    return store_with(all);
}

void PhoneE2E::SetUp()
{
    /* Each test is a process of its own (one CTest test each), so the namespace is the test's. */
    if (proc_private_netns() != 0)
        GTEST_SKIP() << "no private network namespace on this machine";

    dir.sub("tmp/");
    dir.sub("dev/");
    std::ofstream(dir.path + "/dev/vpdspctl").put('\0');   /* the voice DSP's nodes */
    std::ofstream(dir.path + "/dev/vpdsp").put('\0');
    std::ofstream(dir.path + "/dev/gpio").put('\0');
    std::ofstream(dir.sub("etc/hosts")) << "127.0.0.1 localhost\n";
    std::ofstream(dir.sub("etc/resolv.conf")) << "nameserver 127.0.0.1\n";
    ASSERT_EQ(0, mkfifo((dir.path + "/etc/ipin").c_str(), 0600));
    // Each cp target must not exist yet, or cp -R would put the source folder inside it; only its
    // parent is made first. The command runs after usr/ is created below.
    std::string copy = "cp -R " PHONE_BINARY_DIR "/platform/au " + dir.path + "/usr/au && "
                       "mkdir -p " + dir.path + "/usr/share && "
                       "cp -R " PHONE_BINARY_DIR "/device-content/www-packed " + dir.path + "/www && "
                       "cp -R " PHONE_BINARY_DIR "/device-content/locale " + dir.path + "/usr/share/locale";
    dir.sub("usr/");
    ASSERT_EQ(0, system(copy.c_str())) << copy;

    /* the stand-ins, then the registrar */
    ASSERT_EQ(0, mgw_peer_start(&gateway, MGW_BIN, dir.path, 1)) << proc_output(&gateway.proc);
    std::string why;
    ASSERT_EQ(0, sip_peers_start_kamailio(&registrar, peers_dir, E2E_DATA "/kamailio.cfg.in",
                                          REGISTRAR_PORT, {}, &why)) << why;

    /* panod (its store holds the account's number for the title bar), webadmin, vopui */
    ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path, {}, store))
        << proc_output(&panod.proc);
    panod.keyinject = KEYINJECT_BIN;
    ASSERT_EQ(0, proc_start(&webadmin, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p", "80", "-r",
                                         dir.path + "/www", "-i", "admin/index.html" },
                            dir.path));
    ASSERT_EQ(0, proc_wait_tcp_port(&webadmin, 80)) << proc_output(&webadmin);
    vopui.driven_clock = true;
    ASSERT_EQ(0, proc_start(&vopui, { VOPUI_BIN }, dir.path));
    // voxua is given this socket with --ui, so it has to exist before a test starts voxua.
    ASSERT_EQ(0, proc_wait_path(&vopui, dir.path + "/tmp/.vopui")) << proc_output(&vopui);
}

// Also runs after a skip or a failed ASSERT in SetUp, hence the pid checks. A failed stop of
// voxua, vopui or webadmin fails the test; results of the other stops are ignored.
void PhoneE2E::TearDown()
{
    if (peer.pid > 0)
        proc_stop(&peer, SIGKILL, 1000);
    for (proc_harness *p : { &voxua, &vopui, &webadmin })
        if (p->pid > 0) {
            EXPECT_EQ(0, proc_stop(p)) << p->name << "\n" << proc_output(p);
        }
    if (panod.proc.pid > 0)
        panod_peer_stop(&panod);
    if (gateway.proc.pid > 0)
        mgw_peer_stop(&gateway);
    if (registrar.pid > 0)
        proc_stop(&registrar);
}

void PhoneE2E::start_voxua()
{
    std::vector<std::string> argv = { VOXUA_BIN, "-s", "127.0.0.1:" + std::to_string(REGISTRAR_PORT),
                                       "-u", "1001", "-n", "Desk 1001", "--obddtmf", "2", "--lport",
                                       std::to_string(VOXUA_PORT), "--ui", "/tmp/.vopui" };
    // The account then comes from the store, which must set SIP_LOCAL_PORT to VOXUA_PORT, as
    // store_with_account does, because the wait below looks for that port either way.
    if (voxua_from_store)
        argv = { VOXUA_BIN, "--syscfg" };
    argv.insert(argv.end(), voxua_args.begin(), voxua_args.end());
    ASSERT_EQ(0, proc_start(&voxua, argv, dir.path));
    ASSERT_EQ(0, proc_wait_udp_port(&voxua, VOXUA_PORT)) << out();
}

void PhoneE2E::start_registered()
{
    // A failed ASSERT returns only from the function it stands in; the wrapper is what ends this
    // one as well. Callers of start_registered need it for the same reason.
    ASSERT_NO_FATAL_FAILURE(start_voxua());
    /* registered: "SVRD" loads IDLE, whose first time-out loads it again without one; a key
     * pressed between the two would meet the second load */
    ASSERT_TRUE(in_state("IDLE", 2)) << out();
    ASSERT_TRUE(shows("registered.png")) << out();
    /* the line has asked the gateway for its description, so a call can open its channel */
    ASSERT_EQ(0, mgw_peer_wait(&gateway, [](const std::vector<json_line> &l) {
        for (const json_line &j : l)
            if (j.is("request"))
                return true;
        return false;
    }, 60000)) << out();
}

int PhoneE2E::idles()
{
    return proc_count_output(&vopui, std::string(STATE) + "IDLE\n");
}

// The count covers vopui's output so far, not just what follows the call: with idles() at 2, the
// next IDLE is awaited with times 3. The newline keeps a name from matching a longer one that
// begins with it.
bool PhoneE2E::in_state(const std::string &name, int times)
{
    return proc_wait_output(&vopui, STATE + name + "\n", 60000, times) == 0;
}

bool PhoneE2E::shows(const std::string &golden)
{
    if (update_golden()) {
        // With no picture to compare against, a fixed pause lets the screen settle before it is
        // saved.
        sleep(2);
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        return panod_peer_frame(&panod, &rgb, &w, &h) == 0 &&
               panel_png_write(GOLDEN + golden, rgb.data(), w, h) == 0;
    }
    return panod_peer_wait_picture(&panod, GOLDEN + golden, 60000) == 0;
}

bool PhoneE2E::keys(const std::vector<std::string> &words)
{
    return panod_peer_keys(&panod, words) == 0;
}

void PhoneE2E::start_peer(const std::string &scenario, const std::vector<std::string> &extra)
{
    // sipp ends by itself after one call, which lets tests wait for its exit status as the
    // verdict.
    std::vector<std::string> args = { "-m", "1", "-timeout", "60s" };
    args.insert(args.end(), extra.begin(), extra.end());
    std::string why;
    ASSERT_EQ(0, sip_peers_start_sipp(&peer, peers_dir, scenario, PEER_PORT, args, &why)) << why;
}

// A file that does not exist yet reads as empty. A test can take the current size as a mark: with
// 120 bytes logged, from 120 gives nothing until more is written.
std::string PhoneE2E::log_from(const std::string &rel, size_t from)
{
    std::ifstream f(dir.path + rel);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string all = ss.str();
    return from < all.size() ? all.substr(from) : "";
}

bool PhoneE2E::logs(const std::string &rel, size_t from, const std::string &text)
{
    // 600 tries 100 ms apart, about 60 seconds. Each try rereads everything after from, so text
    // that arrives in two writes is still found.
    for (int i = 0; i < 600; i++) {
        if (log_from(rel, from).find(text) != std::string::npos)
            return true;
        usleep(100000);
    }
    return false;
}

std::string PhoneE2E::out()
{
    return "--- vopui\n" + proc_output(&vopui) + "\n--- voxua\n" + proc_output(&voxua) +
           "\n--- registrar\n" + proc_output(&registrar) + "\n--- sipp\n" + proc_output(&peer);
}

/*
 * The menus and the keypad lock against the real programs: panod on its panel and keypad
 * stand-ins, vopui, voxua registered with a sipp registrar with its line's UI at vopui's socket,
 * the gateway stand-in, and for the lock a sipp caller.  Keys are pressed with keyinject.
 * - FCN 4 opens the setup menu; '2' and SND ask for the admin password, masked; the store's
 *   factory password and SND open the admin menu; '4' and SND show the SIP server; three ENDs
 *   go back to the idle screen.  A call that comes while the admin menu is shown rings on the
 *   ringing screen.
 * - FCN 5 and STO lock the keypad; a call rings behind the locked screen, and once the unlock
 *   code is typed it is presented and SND answers it.
 * The store is the factory text with the phone's number and a SIP server added, so what is
 * typed is the factory password and code.  vopui's clock is driven, so no menu or unlock timeout
 * passes while a busy machine makes a step slow.
 * With VOPUI_UPDATE_GOLDEN=1 the screens are written as the golden pictures instead.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "panel/panel.h"
#include "syscfg/syscfg.h"
#include "testing/mgw_peer.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/sip_peers.h"
#include "testing/test_ports.h"

PROCESS_TESTS(MenuProcess);

namespace {

const std::string GOLDEN = PHONE_SOURCE_DIR "/handset-ui/tests/phone/menu/golden/";
constexpr const char *STATE = "ui client load state: ";
constexpr const char *SIP_SERVER = "192.168.10.20";
constexpr const char *VOICE_LOG = "/var/vpdsp/voice.log";

bool update_golden()
{
    const char *v = getenv("VOPUI_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

/* The factory value of a key, "" when the factory text has none. */
std::string factory(const std::string &key)
{
    std::string text = syscfg_factory_text();
    std::pair<std::string, std::string> want(key, "");
    syscfg_parse_text(text.data(), text.size(),
                      [](const char *k, const char *v, void *arg) {
                          auto *w = static_cast<std::pair<std::string, std::string> *>(arg);
                          if (w->first == k)
                              w->second = v;
                      },
                      &want);
    return want.second;
}

/* The keyinject words that type text, one digit a press. */
std::vector<std::string> digit_keys(const std::string &text)
{
    std::vector<std::string> words;
    for (char c : text)
        words.push_back(std::string(1, c));
    return words;
}

bool all_digits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!isdigit((unsigned char)c))
            return false;
    return true;
}

class MenuProcess : public ::testing::Test {
protected:
    test_dir     dir;
    test_dir     sipp_dir;
    panod_peer   panod;
    mgw_peer     gateway;
    proc_harness vopui, voxua, registrar, caller;
    int          sip_port = 0;

    void SetUp() override
    {
        dir.sub("tmp/");
        dir.sub("dev/");
        std::ofstream(dir.path + "/dev/vpdspctl").put('\0');   /* the voice DSP's stand-in */
        std::ofstream(dir.path + "/dev/vpdsp").put('\0');
        std::ofstream(dir.sub("etc/hosts")) << "127.0.0.1 localhost\n";
        std::ofstream(dir.sub("etc/resolv.conf")) << "nameserver 127.0.0.1\n";
        ASSERT_EQ(0, mkfifo((dir.path + "/etc/ipin").c_str(), 0600));
        std::string store = std::string(syscfg_factory_text()) + "\nSIP_LOCAL_PHONE_NUM=1001\n" +
                            "SIP_PROXY=" + SIP_SERVER + "\n";
        ASSERT_EQ(0, panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, dir.path, {}, store))
            << proc_output(&panod.proc);
        panod.keyinject = KEYINJECT_BIN;

        vopui.driven_clock = true;
        ASSERT_EQ(0, proc_start(&vopui, { VOPUI_BIN }, dir.path,
                                { "DEVICE_PORTS=5005=" + std::to_string(test_free_port()) }));
        ASSERT_EQ(0, mgw_peer_start(&gateway, MGW_BIN, dir.path, 1)) << proc_output(&gateway.proc);
        int reg_port = sip_peers_free_port();
        std::string why;
        ASSERT_EQ(0, sip_peers_start_sipp(&registrar, sipp_dir, REGISTRAR_OK, reg_port,
                                          { "-m", "1", "-timeout", "60s" }, &why)) << why;
        sip_port = sip_peers_free_port();
        /* voxua looks for the handset's socket once, at its start */
        ASSERT_EQ(0, proc_wait_path(&vopui, dir.path + "/tmp/.vopui")) << proc_output(&vopui);
        ASSERT_EQ(0, proc_start(&voxua, { VOXUA_BIN, "-s", "127.0.0.1:" + std::to_string(reg_port),
                                          "-u", "1001", "--noalive", "--lport",
                                          std::to_string(sip_port), "--ui", "/tmp/.vopui" },
                                dir.path));
        /* registered: the idle screen is loaded */
        ASSERT_TRUE(in_state("IDLE")) << out();
        /* the line's gateway connection, so that a call can open its channel */
        ASSERT_EQ(0, mgw_peer_wait(&gateway, [](const std::vector<json_line> &l) {
            for (const json_line &j : l)
                if (j.is("request"))
                    return true;
            return false;
        }, 60000)) << proc_output(&voxua);
    }

    void TearDown() override
    {
        for (proc_harness *p : { &caller, &registrar })
            if (p->pid > 0)
                proc_stop(p, SIGKILL, 1000);
        if (voxua.pid > 0) {
            EXPECT_EQ(0, proc_stop(&voxua)) << proc_output(&voxua);
        }
        if (vopui.pid > 0) {
            EXPECT_EQ(0, proc_stop(&vopui)) << proc_output(&vopui);
        }
        if (gateway.proc.pid > 0)
            mgw_peer_stop(&gateway);
        if (panod.proc.pid > 0)
            panod_peer_stop(&panod);
    }

    /* A sipp caller that hangs up once answered. */
    void call()
    {
        std::string why;
        ASSERT_EQ(0, sip_peers_start_sipp(&caller, sipp_dir, UAC_ANSWERED, sip_peers_free_port(),
                                          { "-m", "1", "-timeout", "60s",
                                            "127.0.0.1:" + std::to_string(sip_port) },
                                          &why)) << why;
    }

    /* Waits until the state is loaded (the times-th time since the start). */
    bool in_state(const std::string &name, int times = 1)
    {
        return proc_wait_output(&vopui, STATE + name + "\n", 60000, times) == 0;
    }
    /* How many times the state was loaded so far: taken while another state is shown, so that
     * in_state(name, loads(name) + 1) waits for the next load ("IDLE" is loaded twice on the
     * way in, once more when its timeout of 0 redraws it). */
    int loads(const std::string &name)
    {
        return proc_count_output(&vopui, STATE + name + "\n");
    }

    /* Waits until panod shows the golden picture; or, updating, waits a moment for the panel to
     * draw the screen, then writes the frame. */
    bool shows(const std::string &name)
    {
        if (update_golden()) {
            sleep(2);
            std::vector<uint8_t> rgb;
            int w = 0, h = 0;
            return panod_peer_frame(&panod, &rgb, &w, &h) == 0 &&
                   panel_png_write(GOLDEN + name, rgb.data(), w, h) == 0;
        }
        return panod_peer_wait_picture(&panod, GOLDEN + name, 60000) == 0;
    }

    /* A stand-in's log from byte `from` on. */
    std::string log_from(const char *rel, size_t from)
    {
        std::ifstream f(dir.path + rel);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string all = ss.str();
        return from < all.size() ? all.substr(from) : "";
    }
    size_t log_size(const char *rel) { return log_from(rel, 0).size(); }
    /* Waits until the log holds text after byte `from`. */
    bool logs(const char *rel, size_t from, const std::string &text)
    {
        for (int i = 0; i < 600; i++) {
            if (log_from(rel, from).find(text) != std::string::npos)
                return true;
            usleep(100000);
        }
        return false;
    }

    std::string out()
    {
        return proc_output(&vopui) + "\n--- voxua\n" + proc_output(&voxua) + "\n--- panod\n" +
               proc_output(&panod.proc);
    }
};

TEST_F(MenuProcess, FunctionKeyToTheAdminMenusSipServerAndBack)
{
    const std::string password = factory("ADMIN_PASSWORD");
    ASSERT_TRUE(all_digits(password)) << "the factory password is typed one digit a press";

    ASSERT_EQ(0, panod_peer_keys(&panod, { "fcn", "4" }));    /* 4 with FCN is the menu key */
    ASSERT_TRUE(in_state("setup_menu")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "2" }));
    ASSERT_TRUE(in_state("setup_menu", 2)) << out();          /* the key reloads the menu */
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));
    ASSERT_TRUE(in_state("waiting_password")) << out();
    EXPECT_TRUE(shows("password.png")) << out();              /* the masked prompt, empty */

    ASSERT_EQ(0, panod_peer_keys(&panod, digit_keys(password)));
    EXPECT_TRUE(shows("password_typed.png")) << out();        /* masked as typed */
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));
    ASSERT_TRUE(in_state("admin_menu")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "4" }));
    ASSERT_TRUE(in_state("admin_menu", 2)) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));
    EXPECT_TRUE(shows("sip_server.png")) << out();            /* "SIP Server Address", its value */

    /* END: the admin menu list again (no state load), END: the setup menu, END: IDLE */
    ASSERT_EQ(0, panod_peer_keys(&panod, { "esc" }));
    EXPECT_TRUE(shows("admin_menu.png")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "esc" }));
    ASSERT_TRUE(in_state("setup_menu", 3)) << out();
    int idle = loads("IDLE");
    ASSERT_EQ(0, panod_peer_keys(&panod, { "esc" }));
    EXPECT_TRUE(in_state("IDLE", idle + 1)) << out();
    /* what vopui printed while the password was typed and checked does not hold it */
    std::string all = proc_output(&vopui);
    size_t from = all.find(std::string(STATE) + "waiting_password\n");
    size_t to = all.find(std::string(STATE) + "admin_menu\n", from);
    ASSERT_NE(std::string::npos, to);
    EXPECT_EQ(std::string::npos, all.substr(from, to - from).find(password)) << all;
}

TEST_F(MenuProcess, CallInTheAdminMenuReachesTheRingingScreen)
{
    ASSERT_EQ(0, panod_peer_keys(&panod, { "fcn", "4" }));
    ASSERT_TRUE(in_state("setup_menu")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "2", "ok" }));
    ASSERT_TRUE(in_state("waiting_password")) << out();
    ASSERT_TRUE(shows("password.png")) << out();
    std::vector<std::string> typed = digit_keys(factory("ADMIN_PASSWORD"));
    typed.push_back("ok");
    ASSERT_EQ(0, panod_peer_keys(&panod, typed));
    ASSERT_TRUE(in_state("admin_menu")) << out();

    int idle = loads("IDLE");
    ASSERT_NO_FATAL_FAILURE(call());
    /* the menu hands the call to the idle screen, which shows it ringing; SND answers */
    ASSERT_TRUE(in_state("IDLE", idle + 1)) << out();
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    /* SND once panod shows the ringing screen: before, panod is still in the menu's mode and
     * makes the key a menu choice, which the ringing screen does not take */
    ASSERT_TRUE(shows("ringing.png")) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller) << out();
    EXPECT_TRUE(in_state("IN CALLING STATE")) << out();
}

TEST_F(MenuProcess, CallRingsBehindTheLockAndIsAnsweredAfterTheCode)
{
    const std::string code = factory("LOCK_CODE");
    ASSERT_TRUE(all_digits(code) && code.size() == 3) << code;

    ASSERT_EQ(0, panod_peer_keys(&panod, { "fcn", "5" }));    /* 5 with FCN is the lock key */
    ASSERT_TRUE(in_state("LOCK")) << out();                   /* the question */
    /* the function key stays pressed after 5: the code's digits must wait for its end */
    ASSERT_EQ(0, proc_wait_output(&panod.proc, "fcn pressed timeout", 60000)) << out();
    ASSERT_EQ(0, panod_peer_keys(&panod, { "sto" }));
    ASSERT_TRUE(in_state("LOCK", 2)) << out();                /* locked */
    EXPECT_TRUE(shows("locked.png")) << out();

    size_t voice0 = log_size(VOICE_LOG);
    ASSERT_NO_FATAL_FAILURE(call());
    /* the call reaches the handset and rings, held behind the locked screen: the ringing
     * screen is not loaded */
    ASSERT_EQ(0, proc_wait_output(&vopui, "emit event: OnIncomingCall", 60000)) << out();
    EXPECT_TRUE(logs(VOICE_LOG, voice0, "channel play")) << log_from(VOICE_LOG, voice0);
    EXPECT_TRUE(shows("locked.png")) << out();
    EXPECT_EQ(0, proc_count_output(&vopui, std::string(STATE) + "IN RINGING STATE")) << out();

    int idle = loads("IDLE");
    ASSERT_EQ(0, panod_peer_keys(&panod, digit_keys(code)));
    ASSERT_TRUE(in_state("IDLE", idle + 1)) << out();
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();       /* the held call is presented */
    ASSERT_TRUE(shows("ringing.png")) << out();               /* and shown: SND is a key again */
    ASSERT_EQ(0, panod_peer_keys(&panod, { "ok" }));
    /* the caller got its 200 and hung up; its BYE was answered */
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller) << out();
    EXPECT_TRUE(in_state("IN CALLING STATE")) << out();
}

}  // namespace

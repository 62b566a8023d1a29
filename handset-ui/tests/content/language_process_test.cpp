/*
 * The real vopui in the language the store names, on a text panel: its catalogue is the one
 * the build installs as the device's /usr/share/locale, the locale itself is made with
 * localedef into a folder named by LOCPATH.  A call from a sipp caller through voxua brings
 * the ringing screen, whose text reaches the display translated.  The recording display stands
 * in for panod, so the packet is read as vopui sent it.
 */
#include "content_fixture.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

#include "testing/fake_display.h"
#include "testing/mgw_peer.h"
#include "testing/sip_peers.h"
#include "testing/test_ports.h"

PROCESS_TESTS(LanguageProcess);

namespace {

std::string run_command(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "cannot run " + cmd;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class LanguageProcess : public ContentTest {
protected:
    test_dir     sipp_dir;
    fake_display disp;
    mgw_peer     gateway;
    proc_harness vopui, voxua, registrar, caller;

    void TearDown() override
    {
        for (proc_harness *p : { &caller, &registrar })
            if (p->pid > 0)
                proc_stop(p, SIGKILL, 1000);
        for (proc_harness *p : { &voxua, &vopui })
            if (p->pid > 0) {
                std::string out = proc_output(p);
                EXPECT_EQ(0, proc_stop(p)) << out;
            }
        if (gateway.proc.pid > 0)
            mgw_peer_stop(&gateway);
        ContentTest::TearDown();
    }

    /* Whether any connection to the display has sent a packet of that type whose payload
     * begins with text; polls until the deadline. */
    bool sent_beginning(char type, const std::string &text, int timeout_ms = PROC_WAIT_MS)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 50) {
            fake_display_poll(&disp, 50);
            for (size_t c = 0; c < disp.conns.size(); c++)
                for (const display_packet &p : disp.conns[c].packets)
                    if (p.type == type && p.payload.compare(0, text.size(), text) == 0)
                        return true;
        }
        return false;
    }
};

TEST_F(LanguageProcess, RingingScreenOnATextPanelIsTranslated)
{
    std::string locpath = dir.path + "/locales";
    mkdir(locpath.c_str(), 0755);
    std::string made = run_command("localedef -i zh_CN -f UTF-8 '" + locpath + "/zh_CN' 2>&1; echo \"status $?\"");
    ASSERT_NE(std::string::npos, made.find("status 0")) << made;
    store({ { "LANG", "zh_CN" }, { "LCD", "0" }, { "SIP_LOCAL_PHONE_NUM", "1001" } });

    dir.sub("dev/");
    std::ofstream(dir.path + "/dev/vpdspctl").put('\0');   /* the voice DSP's stand-in */
    std::ofstream(dir.path + "/dev/vpdsp").put('\0');
    std::ofstream(dir.path + "/dev/glcd");                  /* the text panel's icons */
    std::ofstream(dir.sub("etc/hosts")) << "127.0.0.1 localhost\n";
    std::ofstream(dir.sub("etc/resolv.conf")) << "nameserver 127.0.0.1\n";
    ASSERT_EQ(0, mkfifo((dir.path + "/etc/ipin").c_str(), 0600));
    ASSERT_EQ(0, fake_display_listen(&disp, dir.path + "/tmp/panod.0"));

    vopui.driven_clock = true;
    ASSERT_EQ(0, proc_start(&vopui, { VOPUI_BIN }, dir.path,
                            { "DEVICE_PORTS=5005=" + std::to_string(test_free_port()),
                              "LOCPATH=" + locpath, "LANG=", "LC_ALL=" }));
    ASSERT_EQ(0, mgw_peer_start(&gateway, MGW_BIN, dir.path, 1)) << proc_output(&gateway.proc);
    int reg_port = sip_peers_free_port();
    std::string why;
    ASSERT_EQ(0, sip_peers_start_sipp(&registrar, sipp_dir, REGISTRAR_OK, reg_port,
                                      { "-m", "1", "-timeout", "60s" }, &why)) << why;
    int sip_port = sip_peers_free_port();
    /* voxua looks for the handset's socket once, at its start */
    ASSERT_EQ(0, proc_wait_path(&vopui, dir.path + "/tmp/.vopui")) << proc_output(&vopui);
    ASSERT_EQ(0, proc_start(&voxua, { VOXUA_BIN, "-s", "127.0.0.1:" + std::to_string(reg_port),
                                      "-u", "1001", "--noalive", "--lport",
                                      std::to_string(sip_port), "--ui", "/tmp/.vopui" },
                            dir.path));
    ASSERT_EQ(0, proc_wait_output(&vopui, "ui client load state: IDLE", 60000))
        << proc_output(&vopui) << proc_output(&voxua) << fake_display_dump(&disp);
    ASSERT_EQ(0, mgw_peer_wait(&gateway, [](const std::vector<json_line> &l) {
        for (const json_line &j : l)
            if (j.is("request"))
                return true;
        return false;
    }, 60000)) << proc_output(&voxua);

    ASSERT_EQ(0, sip_peers_start_sipp(&caller, sipp_dir, UAC_CANCELLED, sip_peers_free_port(),
                                      { "-m", "1", "-timeout", "60s",
                                        "127.0.0.1:" + std::to_string(sip_port) }, &why)) << why;
    EXPECT_EQ(0, proc_wait_output(&vopui, "ui client load state: IN RINGING STATE\n", 60000))
        << proc_output(&vopui) << proc_output(&voxua);
    /* "INCOMING CALL:\n" in the catalogue, then the caller */
    EXPECT_TRUE(sent_beginning('T', "来电：\n"))
        << fake_display_dump(&disp) << proc_output(&vopui);
    EXPECT_FALSE(sent_beginning('T', "INCOMING CALL:", 0)) << fake_display_dump(&disp);
    EXPECT_EQ(0, proc_wait_exit(&caller, 60000)) << proc_output(&caller);
}

}  // namespace

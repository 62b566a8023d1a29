/* The main record from the store, stale daemons, display channels. */
#include "vop_fixture.h"

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "syscfg/syscfg.h"

// Checks the vopui record built from stored settings, the process killer, the display channels and
// the dial prefix, all through the fixture's shared record r. Tests that need a differently
// configured record release r, write the settings and only then call init_vopui_struct, since the
// settings are taken in at that point. The process tests use real child processes described by
// cmdline files under a private proc directory. The channel tests compare r's descriptors with the
// connections the fake display has counted.
TEST_F(VopTest, RecordFromTheStore)
{
    // An empty or unset SAVERG_VOL gives level 3 and volume -45, yet RG_VOL then reads back as
    // empty text, not "3". A stored "0" is a real level, giving -96, and must not fall back to 3.
    // LCD values 0 and 1 stand as types, while 2, 4 and unset all give 3.
    struct {
        const char *lcd;             /* NULL: unset */
        const char *saverg;          /* NULL: unset */
        int         lcd_type;
        int         rg_level, rg_vol;
        const char *rg_key;
    } rows[] = {
        { "0", "5", 0, 5, -11, "5" },
        { "1", "", 1, 3, -45, "" },
        { "2", nullptr, 3, 3, -45, "" },
        { "4", "0", 3, 0, -96, "0" },
        { nullptr, "3", 3, 3, -45, "3" },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.lcd ? w.lcd : "(unset)");
        // r is filled again for each row, so the previous row's contents are released first. Rows
        // with NULL write no key, so they rely on the reload to start without the last row's
        // value.
        vopui_release(&r);
        syscfg_reload();
        if (w.lcd) {
            ASSERT_EQ(0, setsyscfg("LCD", w.lcd));
        }
        if (w.saverg) {
            ASSERT_EQ(0, setsyscfg("SAVERG_VOL", w.saverg));
        }
        ASSERT_EQ(0, setsyscfg("SIDE_TONE", "7"));
        ASSERT_EQ(0, setsyscfg("ENABLE_DO_NOT_DISTURB", "1"));
        ASSERT_EQ(0, setsyscfg("DISABLE_ALL_CID", "yes"));
        init_vopui_struct(&r);
        EXPECT_EQ(w.lcd_type, r.owner.lcd_type);
        EXPECT_EQ(w.rg_level, r.rg_level);
        EXPECT_EQ(w.rg_vol, rg_vol);
        ASSERT_NE(nullptr, getsyscfg("RG_VOL"));
        EXPECT_STREQ(w.rg_key, getsyscfg("RG_VOL"));
        // SAVEEP_VOL is not written in this test, so level 3 and volume -45 are the defaults, the
        // same pair the ringer falls back to.
        EXPECT_EQ(3, r.ep_level);
        EXPECT_EQ(-45, ep_vol);
        EXPECT_EQ(7, side_tone);
        EXPECT_EQ(1, r.dnd);
        // The stored text "yes" does not count as on; the do-not-disturb flag above was stored as
        // "1" and does.
        EXPECT_EQ(0, r.hide_all_cid);
        EXPECT_EQ(1, r.net_up);
        EXPECT_EQ(1, r.plugged);
        EXPECT_EQ(1, r.vol_target);
        EXPECT_STREQ("00:00:00", r.call_time);
        ASSERT_NE(nullptr, r.last_number);
        EXPECT_STREQ("", r.last_number);
        EXPECT_EQ(nullptr, r.browser);     /* the browser is not there yet: start-up goes on */
    }
}

TEST_F(VopTest, LanguageOnlyForTextPanels)
{
    vopui_release(&r);
    ASSERT_EQ(0, setsyscfg("LCD", "0"));
    ASSERT_EQ(0, setsyscfg("LANG", "de_DE"));
    // Cleared before each init, so a LANG found afterwards can only have been put there by
    // init_vopui_struct and not by the shell or the first half of the test.
    unsetenv("LANG");
    init_vopui_struct(&r);
    ASSERT_NE(nullptr, getenv("LANG"));
    EXPECT_STREQ("de_DE", getenv("LANG"));
    vopui_release(&r);
    ASSERT_EQ(0, setsyscfg("LCD", "3"));
    unsetenv("LANG");
    init_vopui_struct(&r);
    EXPECT_EQ(nullptr, getenv("LANG"));
}

TEST_F(VopTest, MemoryDialRecordCopiesOrLeaves)
{
    // Room for three characters and the terminator: a missing key leaves "old" in place, and
    // "12345" is cut to "123".
    char out[4] = "old";
    get_memorydial_record("NO_SUCH_KEY", out, sizeof out);
    EXPECT_STREQ("old", out);
    ASSERT_EQ(0, setsyscfg("SAVEEP_VOL", "12345"));
    get_memorydial_record("SAVEEP_VOL", out, sizeof out);
    EXPECT_STREQ("123", out);
}

// Forks a child that only waits for signals and never returns into the test code. The parent gets
// its pid, or -1 when fork fails, and must end and reap the child itself.
static pid_t sleeper()
{
    pid_t pid = fork();
    if (pid == 0) {
        for (;;)
            pause();
    }
    return pid;
}

// The bytes go out by the string's length, so embedded NULs between arguments reach the file. The
// temporary stream closes at the end of the statement, so the file is complete before killall
// reads it.
static void write_cmdline(const std::string &dir, const std::string &bytes)
{
    std::ofstream(dir + "/cmdline", std::ios::binary) << bytes;
}

TEST_F(VopTest, KillallSignalsOnlyTheExactName)
{
    using namespace std::string_literals;
    // Both are real processes, so a match on the prefix "voxua" alone would kill the second one
    // too. The first has a full path in its cmdline, so the folders must be ignored in the
    // comparison.
    pid_t voxua = sleeper(), voxua2 = sleeper();
    ASSERT_GT(voxua, 0);
    ASSERT_GT(voxua2, 0);
    write_cmdline(dir.sub(("proc/" + std::to_string(voxua) + "/").c_str()),
                  "/usr/sbin/voxua\0--ui\0/tmp/.vopui\0"s);
    write_cmdline(dir.sub(("proc/" + std::to_string(voxua2) + "/").c_str()), "voxua2\0"s);
    dir.sub("proc/self/");
    dir.sub("proc/99999999/");                 /* no cmdline: passed over */

    killall("voxua", SIGTERM);
    int status = 0;
    // Blocks until the child ends, so a signal that was not sent shows up as a hang here.
    ASSERT_EQ(voxua, waitpid(voxua, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(0, waitpid(voxua2, &status, WNOHANG));   /* still there */
    // The survivor would pause for ever, so it is killed and reaped before the test ends.
    kill(voxua2, SIGKILL);
    waitpid(voxua2, &status, 0);
}

TEST_F(VopTest, KillallWithoutProcGoesOn)
{
    killall("voxua", SIGTERM);       /* no proc view in this device root: logged, nothing else */
    SUCCEED();
}

TEST_F(VopTest, DisplayChannels)
{
    int first = r.ui.display_fd;
    // Channel 1 is already current, and asking for the current channel is refused with -1.
    EXPECT_EQ(-1, change_channel(&r, 1));
    EXPECT_EQ(0, change_channel(&r, 2));
    EXPECT_EQ(2, r.channel);
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 2));
    EXPECT_NE(first, r.ui.display_fd);
    EXPECT_EQ(0, change_channel(&r, 3));
    EXPECT_EQ(3, r.channel);
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 3));
    int second = r.ui.display_fd2;
    EXPECT_GE(second, 0);
    EXPECT_EQ(0, change_channel(&r, 1));
    EXPECT_EQ(1, r.channel);
    // Leaving channel 2 puts the main descriptor back in display_fd and closes the display's
    // connection 1; channel 3 lives apart in display_fd2.
    EXPECT_EQ(first, r.ui.display_fd);
    EXPECT_EQ(second, r.ui.display_fd2);         /* channel 3's connection is kept */
    EXPECT_EQ(0, fake_display_wait_closed(&disp, 1));
    close_channel(&r, 3);
    EXPECT_EQ(-1, r.ui.display_fd2);
    EXPECT_EQ(0, fake_display_wait_closed(&disp, 2));
    // An unknown channel also returns 0 but changes nothing, so the result alone does not prove a
    // switch.
    EXPECT_EQ(0, change_channel(&r, 7));
    EXPECT_EQ(1, r.channel);
}

/* The paths the screens take through the channels: the volume keys cover the call screen on
 * channel 2, the colour panel's up/down text goes beside it on channel 3, its saving closes
 * channel 3 and the call screen's redraw asks for channel 1.  Whatever the order, channel 1's
 * connection stays open and takes the screen again, each connection is closed only by leaving
 * its own channel, none is opened twice, and a state loaded on the way is kept. */
TEST_F(VopTest, DisplayChannelPathsKeepTheMainConnection)
{
    static const ui_state_row no_rows[] = { { nullptr, nullptr } };
    struct step {
        char op;                     /* 'c' change_channel, 'x' close_channel */
        int  n;
    };
    struct {
        const char       *name;
        std::vector<step> steps;
        int               channel;   /* at the end */
        std::vector<bool> open;      /* the row's connections in their order, main first */
    } rows[] = {
        { "up/down saved, then redraw", { { 'c', 3 }, { 'x', 3 }, { 'c', 1 } }, 1, { true, false } },
        { "redraw under the up/down text", { { 'c', 3 }, { 'c', 1 } }, 1, { true, true } },
        { "redraw, then up/down saved", { { 'c', 3 }, { 'c', 1 }, { 'x', 3 } }, 1, { true, false } },
        { "up/down again after a redraw", { { 'c', 3 }, { 'c', 1 }, { 'c', 3 } }, 3, { true, true } },
        { "volume screen, redraw", { { 'c', 2 }, { 'c', 1 } }, 1, { true, false } },
        { "volume, up/down saved", { { 'c', 2 }, { 'c', 3 }, { 'x', 3 } }, 2, { true, true, false } },
        { "volume, up/down saved, redraw", { { 'c', 2 }, { 'c', 3 }, { 'x', 3 }, { 'c', 1 } }, 1,
          { true, false, false } },
        { "volume, up/down, redraw", { { 'c', 2 }, { 'c', 3 }, { 'c', 1 } }, 1, { true, false, true } },
        { "volume again over up/down", { { 'c', 2 }, { 'c', 3 }, { 'c', 2 } }, 2, { true, true, true } },
        { "up/down, volume, redraw, saved", { { 'c', 3 }, { 'c', 2 }, { 'c', 1 }, { 'x', 3 } }, 1,
          { true, false, false } },
        { "channel 2 closed with nothing over 1", { { 'x', 2 } }, 1, { true } },
        { "channel 3 closed with none open", { { 'x', 3 } }, 1, { true } },
        { "volume screen closed", { { 'c', 2 }, { 'x', 2 } }, 1, { true, false } },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.name);
        vopui_release(&r);
        init_vopui_struct(&r);
        // The fake display keeps entries from earlier rows, so this row's connections are indexed
        // from here, with the main one at base.
        size_t base = disp.conns.size();
        ASSERT_EQ(0, ui_client_open(&r.ui));
        r.channel = 1;
        ui_client_load_state(&r.ui, "BEFORE", no_rows, -1);
        int main_fd = r.ui.display_fd;
        for (size_t i = 0; i < w.steps.size(); i++) {
            if (w.steps[i].op == 'c') {
                // Worked out before the call, because change_channel itself alters r.channel.
                int already = w.steps[i].n == r.channel;   /* refused, as always */
                EXPECT_EQ(already ? -1 : 0, change_channel(&r, w.steps[i].n)) << "step " << i;
            } else
                close_channel(&r, w.steps[i].n);
            // Loaded after the first step, so the final name check fails if a later return to
            // channel 1 brings back "BEFORE".
            if (i == 0)
                ui_client_load_state(&r.ui, "MEANWHILE", no_rows, -1);
        }
        EXPECT_EQ(w.channel, r.channel);
        EXPECT_STREQ("MEANWHILE", r.ui.state_name);
        fake_display_poll(&disp, 0);
        // Must hold before the loop indexes conns. It also catches a double open: channels 2, 3, 2
        // make three switches but only two connections besides the main one.
        ASSERT_EQ(base + w.open.size(), disp.conns.size()) << fake_display_dump(&disp);
        for (size_t c = 0; c < w.open.size(); c++)
            EXPECT_EQ(w.open[c], disp.conns[base + c].fd >= 0) << "connection " << c;
        if (w.channel == 1) {
            EXPECT_EQ(main_fd, r.ui.display_fd);
            // The main connection may already hold packets, so the wait is for one more than now.
            // The expected packet carries the text's length in four digits, 0011 for the 11
            // characters of "call screen".
            size_t before = disp.conns[base].packets.size();
            ASSERT_GT(ui_client_display(&r.ui, "call screen"), 0);
            ASSERT_EQ(0, fake_display_wait_packets(&disp, base, before + 1));
            EXPECT_EQ("T0011call screen", disp.conns[base].packets.back().text());
        } else if (w.channel == 2) {
            EXPECT_NE(main_fd, r.ui.display_fd);
        } else {
            EXPECT_GE(r.ui.display_fd2, 0);
        }
    }
}

TEST_F(VopTest, PrefixArgumentBeatsTheLanPrefix)
{
    ASSERT_EQ(0, setsyscfg("ENDPOINT_MODE", "AS_LAN_PHONE"));
    ASSERT_EQ(0, setsyscfg("LAN_PHONE_SUBNET", "5"));
    init_mgw_prefix(&r);
    EXPECT_STREQ("5", r.prefix);
    struct {
        std::vector<std::string> args;
        std::string              prefix;
    } rows[] = {
        { { "-p", "9" }, "9" },
        { { "--prefix", "77", "-x" }, "77" },
        { { "-q", "-p" }, "5" },                  /* -p with nothing after it */
        { { "-p", std::string(40, '1') }, std::string(31, '1') },
    };
    for (auto &w : rows) {
        // Arguments overwrite the prefix, so each row starts again from "5"; that is what a
        // trailing -p without a value must leave.
        snprintf(r.prefix, sizeof r.prefix, "5");
        std::vector<char *> argv{ const_cast<char *>("vopui") };
        for (auto &a : w.args)
            argv.push_back(a.data());
        vopui_args(&r, (int)argv.size(), argv.data());
        EXPECT_EQ(w.prefix, r.prefix);
    }
    r.endpoint_mode = 1;
    deliver(voxua_fd, "LINK");
    snprintf(r.prefix, sizeof r.prefix, "9");
    // The prefix goes out in front of the dialled digits: "9" and "12" arrive as "912".
    vopctrl_write_dial_digit(&r, "12", 2);
    EXPECT_EQ("912\n", reply(voxua_fd));
}

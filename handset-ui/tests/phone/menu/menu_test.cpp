/*
 * Drives the handset menus by key presses, events and simulated time, and compares the resulting
 * state, the current menu record and the packets sent to the panel. A test opens a menu, sends
 * keys with key(), and takes the packets with sent(). Since sent() hands over only what has gone
 * out since it was last called, a bare call drops the packets of the set-up steps. The menu
 * records and cur_menu are globals that the tests read and sometimes set directly, so the order of
 * key presses within a test matters. Calls such as sounds and idle-screen events are checked
 * through the menu_seen log.
 */
#include "menu_fixture.h"

#include <unistd.h>

#include "phone/admin/admin.h"
#include "phone/lock/lock.h"
#include "phone/menu/menu.h"
#include "syscfg/syscfg.h"
#include "testing/capture.h"

static const char *const NOTIFY = "notify\n<MPress SND to select\n<MPress END to exit menu\n";

/* A packet as on the wire. */
static std::string pkt(char type, const std::string &payload)
{
    // One type character, four length digits and the NUL fill the six bytes exactly. A payload of
    // 10000 bytes or more would need a fifth digit, which snprintf would cut off.
    char head[6];
    // The length counts the payload alone: type S with ALPHABET, eight letters, gives
    // S0008ALPHABET.
    snprintf(head, sizeof head, "%c%04zu", type, payload.size());
    return head + payload;
}

/* The menu text of the newest 'M' packet. */
static std::string last_menu(const std::vector<std::string> &packets)
{
    // Stays empty when there is no 'M' packet, so a comparison with the expected menu text then
    // fails instead of reading a missing element.
    std::string m;
    for (const auto &p : packets)
        if (p[0] == 'M')
            m = p.substr(5);
    // Later matches overwrite earlier ones, so a menu drawn twice yields its final look. The text
    // starts at offset 5, behind the type and the four length digits.
    return m;
}

TEST_F(MenuTest, LongMenuShowsAWindowOfFiveAroundTheSelection)
{
    // The selection counts from 0 while the labels count from 1, so 7 is the item labelled Z8. The
    // window then holds indexes 3 to 7, with the selection on its bottom row.
    admin_menu.selected = 7;
    menu_show(&r, &admin_menu);
    std::vector<std::string> p = sent();
    // The key help goes out first as a 'w' packet, then the list as an 'M' packet. ASSERT ends the
    // test on a wrong count, before p[0] is read.
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(pkt('w', NOTIFY), p[0]);
    EXPECT_EQ("Admin Configuration\n<Z4: SIP Server (PBX) IP Address\n<Z5: Change Security Code\n"
              "<Z6: Change Admin Password\n<Z7: Advanced Setup\n<R<Z8: ACP/PA Mode select",
              last_menu(p));
    EXPECT_EQ(&admin_menu, cur_menu);
}

TEST_F(MenuTest, FirstMenuPressShowsTheSecondItemReversedFor45Seconds)
{
    vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
    EXPECT_EQ("setup_menu", state());
    // The reversed row shows that the menu opens with index 1 selected, not 0. The row with the
    // password remark is a second line of that item and has no number of its own.
    EXPECT_EQ("Nimbrel Handset\nK57390\n<Z1: User Configuration\n"
              "<R<Z2: Admin Configuration\n<Z  (Password Required)\n<Z3: Version Information",
              last_menu(sent()));
    // Checks both sides of the limit: still open at 44999 ms, idle at 45000 ms.
    advance(44999);
    EXPECT_EQ("setup_menu", state());
    advance(1);
    EXPECT_EQ("IDLE", state());
    EXPECT_TRUE(menu_seen_has("IDLE .enter"));
}

TEST_F(MenuTest, NavigationKeysMoveAndWrapTheSelection)
{
    struct step { char key; int selected; const char *reversed; };
    vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
    // The menu opens on index 1, so one step left reaches index 0, the user configuration, which
    // 'S' then enters.
    key('l');
    ASSERT_EQ(0, setup_menu.selected);
    key('S');
    ASSERT_EQ("user_menu", state());
    sent();
    // The rows run in sequence, each starting from the selection the previous one left, so they
    // cannot be reordered freely. The first row uses a digit, which sets the position outright:
    // '2' gives index 1 whatever was selected before. From there 'l' gives 0, and another 'l'
    // wraps to 5.
    static const step steps[] = {
        { '2', 1, "<R<Z2: Ringer Volume Level" },
        { 'l', 0, "<R<Z1: Earpiece Volume Level" },
        { 'l', 5, "<R<Z6: Reset Default Configuration" },   /* first to last */
        { 'r', 0, "<R<Z1: Earpiece Volume Level" },         /* last to first */
        { 'r', 1, "<R<Z2: Ringer Volume Level" },
        { '9', 5, "<R<Z6: Reset Default Configuration" },   /* past the end: the last */
        { '*', 5, "<R<Z6: Reset Default Configuration" },   /* moves nothing, drawn again */
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(1, s.key));
        key(s.key);
        EXPECT_EQ(s.selected, user_menu.selected);
        EXPECT_NE(std::string::npos, last_menu(sent()).find(s.reversed));
        EXPECT_EQ("user_menu", state());
    }
}

TEST_F(MenuTest, DigitNineSelectsTheLastSetupItem)
{
    vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
    sent();
    // A digit beyond the three items is clamped to the last one, index 2, rather than ignored. It
    // only moves the selection and does not enter the item.
    key('9');
    EXPECT_EQ(2, setup_menu.selected);
    EXPECT_NE(std::string::npos, last_menu(sent()).find("<R<Z3: Version Information"));
}

TEST_F(MenuTest, AKeyClicksOnTheRingerAndTheArrowTimerRestores)
{
    with_audio();
    acp_out = 0;
    vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
    key('r');
    // The whole log is compared, so the order of the two port writes and the tone counts, and
    // opening the menu must have logged nothing. The second port value follows the current kt_vol
    // instead of a fixed number.
    EXPECT_EQ((std::vector<std::string>{ "port 48 5", "port 32 " + std::to_string(kt_vol), "tone 6" }),
              menu_seen);
    // Emptied so that the entry found below can only come from the 100 ms that pass next.
    menu_seen.clear();
    advance(100);
    EXPECT_TRUE(menu_seen_has("arrow_timeout"));
}

TEST_F(MenuTest, VersionScreenIsALeafThatEndLeavesTwice)
{
    file("usr/etc/VERSION", "NAME=x\nVERSION=1.2.3\n");
    file("etc/PATCH", "PATCH=4\n");            /* not under /usr/etc: the image's copy */
    set("MODE", "K57");
    set("CPU", "ARM9");
    vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
    key('3');
    sent();
    key('S');
    std::vector<std::string> p = sent();
    // The leaf screen is drawn with a single 'w' packet and no 'M' packet. The blank lines in its
    // text include the newline that the patch value brings along.
    ASSERT_EQ(1u, p.size());
    EXPECT_EQ("disp\n<MNimbrel Handset\n<S     K57390     \n<SH/W Ver: K57-ARM9-507RHX\n"
              "<SS/W ver: 1.2.3.4\n\n\nnotify\n<MPress END to exit\n", p[0].substr(5));
    EXPECT_EQ('w', p[0][0]);
    EXPECT_EQ(&leaf_menu, cur_menu);
    // The parent link is what the first 'B' follows back to the list. The second 'B', pressed on
    // the list itself, leaves for the idle screen.
    EXPECT_EQ(&setup_menu, leaf_menu.parent);

    key('B');                                  /* back to the list, the state not reloaded */
    p = sent();
    EXPECT_EQ("setup_menu", state());
    EXPECT_EQ(&setup_menu, cur_menu);
    EXPECT_NE(std::string::npos, last_menu(p).find("<R<Z3: Version Information"));
    for (const auto &x : p)
        EXPECT_NE('o', x[0]) << x;             /* no state load: no panel word */
    key('B');
    EXPECT_EQ("IDLE", state());
}

TEST_F(MenuTest, VersionTexts)
{
    struct c { const char *version, *patch, *want; };
    // Every matching line is appended: VERSION values lose their newline, while PATCH values get a
    // leading dot and keep theirs. So VERSION 1 and 2 with PATCH 7 and 8 give 12, then .7 and a
    // newline, then .8 and a newline.
    static const c cases[] = {
        { nullptr, nullptr, "" },
        { "VERSION=1.2.3\n", nullptr, "1.2.3" },
        { "VERSION=1.2.3\n", "PATCH=4\n", "1.2.3.4\n" },
        { "A\nVERSION=1\nB\nVERSION=2\n", "PATCH=7\nPATCH=8\n", "12.7\n.8\n" },
        { "VERSION=0123456789012345678901234567890123456789\n", nullptr,
          "0123456789012345678901234567890" },                     /* 31 characters */
        { nullptr, "PATCH=4\n", ".4\n" },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.want);
        // Removes what the previous case wrote, since a null field means the file must be absent.
        // Without this, the overlong VERSION case would still find the PATCH lines of the case
        // before it.
        unlink((dir.path + "/usr/etc/VERSION").c_str());
        unlink((dir.path + "/usr/etc/PATCH").c_str());
        if (k.version)
            file("usr/etc/VERSION", k.version);
        if (k.patch)
            file("usr/etc/PATCH", k.patch);
        char out[MENU_VERSION];
        read_version(out);
        EXPECT_EQ(k.want, std::string(out));
    }
}

TEST_F(MenuTest, HardwareTexts)
{
    struct c { const char *store, *want; };
    // A missing value leaves its place empty but keeps the dash, so without MODE and CPU the text
    // is --507RHX. A MODE of 34 characters is cut to 31 and leaves no room for the CPU or the
    // suffix.
    static const c cases[] = {
        { "MODE=K57\nCPU=ARM9\n", "K57-ARM9-507RHX" },
        { "MODE=K57\n", "K57--507RHX" },
        { "CPU=ARM9\n", "-ARM9-507RHX" },
        { "OTHER=1\n", "--507RHX" },
        { "MODE=0123456789012345678901234567890123\n", "0123456789012345678901234567890" },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.store);
        store(k.store);
        char out[MENU_VERSION];
        read_hw_version(out);
        EXPECT_EQ(k.want, std::string(out));
    }
}

TEST_F(MenuTest, SetupChoiceFollowsTheSelectionNotTheLineNumber)
{
    vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
    sent();
    std::string out = capture_stdout([&] { choice("0"); });   /* panod's line 0; item 1 is selected */
    EXPECT_NE(std::string::npos, out.find("menu choice 0\n")) << out;
    EXPECT_EQ("waiting_password", state());
    std::vector<std::string> p = sent();
    // The prompt has to come before the 'S' packet. Further packets may follow, so only a minimum
    // is required before the two are read.
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(pkt('P', "<i1\ndisp\n<MEnter Password:\n<M \n\nnotify\n<MPress SND to confirm\n"
                       "<MPress END to cancel\n"), p[0]);
    EXPECT_EQ("S0008ALPHABET", p[1]);
}

TEST_F(MenuTest, UserLevelsAreLeafScreens)
{
    set("EP_VOL", "4");
    set("RG_VOL", "2");
    set("KT_VOL", "3");
    struct c { char digit; const char *screen; };
    static const c cases[] = {
        { '1', "disp\n<M    Earpiece     \n<M  volume level  \n<M \n<M4\n\nnotify\n<MPress END to exit\n" },
        { '2', "disp\n<M     Ringer     \n<M  volume level  \n<M \n<M2\n\nnotify\n<MPress END to exit\n" },
        { '3', "disp\n<M    Keytone    \n<M  volume level  \n<M \n<M3\n\nnotify\n<MPress END to exit\n" },
        { '4', nullptr }, { '6', nullptr },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(1, k.digit));
        // Each case puts the list and its state in place directly, so it does not depend on where
        // the previous one ended.
        menu_show(&r, &user_menu);
        ui_client_load_state(&r.ui, "user_menu", user_menu_state, MENU_TIMEOUT);
        key(k.digit);
        sent();
        key('S');
        // A case without a screen expects 'S' to send nothing and leave the list current.
        if (!k.screen) {
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(&user_menu, cur_menu);
            continue;
        }
        // sent_of() gives payloads without the five-byte head, so they compare directly with the
        // bare screen text.
        std::vector<std::string> w = sent_of('w');
        ASSERT_EQ(1u, w.size());
        EXPECT_EQ(k.screen, w[0]);
        EXPECT_EQ(&leaf_menu, cur_menu);
        key('B');
        EXPECT_EQ(&user_menu, cur_menu);
        EXPECT_EQ("user_menu", state());
    }
    // The last case left the user list open. Although this test never went through the setup menu,
    // leaving the list still leads there.
    key('B');                                   /* END on the list: the setup menu */
    EXPECT_EQ("setup_menu", state());
    EXPECT_EQ(&setup_menu, cur_menu);
}

TEST_F(MenuTest, FunctionRecordByMode)
{
    struct c { char pbx; const char *pa; phone_menu *want; };
    // Mode '2' takes its own record even when PA_MODE_ENABLE is 1. In the other modes, including
    // an unset 0, the value 1 picks function_menu_pam, and 0 or a missing setting picks
    // function_menu_acp.
    c cases[] = {
        { '2', "1", &function_menu_sbm },
        { '1', "1", &function_menu_pam },
        { 0, "1", &function_menu_pam },
        { '1', "0", &function_menu_acp },
        { 0, nullptr, &function_menu_acp },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(1, k.pbx ? k.pbx : '-') + (k.pa ? k.pa : "absent"));
        store(k.pa ? std::string("PA_MODE_ENABLE=") + k.pa + "\n" : "OTHER=1\n");
        r.pbx_mode = k.pbx;
        vopui_function_menu(&r.ui, "OnFCNKeyPress", "z");
        EXPECT_EQ(k.want, cur_menu);
        EXPECT_EQ("function_menu", state());
        // Finding the text at position 0 makes this a prefix check, covering only the rows common
        // to the three records. Labels here count from 0, so the selected index 1 is the row
        // marked 1.
        EXPECT_EQ(0u, last_menu(sent()).find("Nimbrel Handset\nFCN\n<Z0-Change Lock Code\n<R<Z1-Ringer Volume"));
    }
    EXPECT_EQ("8-PA Mode-Disable", std::string(function_menu_acp.items[8]));
    EXPECT_EQ("8-<Undefined>", std::string(function_menu_sbm.items[8]));
    EXPECT_EQ("9-Call Pickup", std::string(function_menu_pam.items[9]));
}

TEST_F(MenuTest, FunctionMenuTimesOutAfter30Seconds)
{
    vopui_function_menu(&r.ui, "OnFCNKeyPress", "z");
    advance(29999);
    EXPECT_EQ("function_menu", state());
    advance(1);
    EXPECT_EQ("IDLE", state());
}

TEST_F(MenuTest, FunctionDigits)
{
    // The table is compared as well as the name because digits 0 and 5 both lead to a state called
    // LOCK and differ only in their tables.
    struct c { char pbx; char digit; const char *state; const ui_state_row *table; };
    static const c cases[] = {
        { '1', '0', "LOCK", lock_code_state },           /* change the lock code */
        { '1', '4', "setup_menu", setup_menu_state },
        { '1', '5', "LOCK", confirm_lock_state },        /* lock the keypad */
        { '1', '3', "function_menu", function_menu_state },
        { '1', '6', "function_menu", function_menu_state },
        { '1', '7', "function_menu", function_menu_state },
        { '2', '8', "function_menu", function_menu_state },   /* no PA mode on SwiftBroadband */
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(1, k.digit));
        r.pbx_mode = k.pbx;
        vopui_function_menu(&r.ui, "OnFCNKeyPress", "z");
        sent();
        // Unlike in the setup and user lists, a digit here runs its item at once, without 'S'.
        key(k.digit);
        EXPECT_EQ(k.state, state());
        EXPECT_EQ(k.table, r.ui.state_table);
        // Items that stay in the function menu must not even redraw it.
        if (k.table == function_menu_state) {
            EXPECT_TRUE(sent().empty());
        }
    }
}

TEST_F(MenuTest, FunctionChoiceRunsTheSelectedIndexAndNinePicksUp)
{
    vopui_function_menu(&r.ui, "OnFCNKeyPress", "z");
    // Moves from the opening index 1 to 0, so 'S' must reach the same table as pressing digit 0.
    key('l');                                    /* index 0 */
    key('S');
    EXPECT_EQ(lock_code_state, r.ui.state_table);

    vopui_function_menu(&r.ui, "OnFCNKeyPress", "z");
    std::string err = capture_stderr([&] { key('9'); });
    EXPECT_NE(std::string::npos, err.find("event = OnKeyPress data = 9\n")) << err;
    EXPECT_NE(std::string::npos, err.find("do pick up ...\n")) << err;
}

/* Every menu and settings state hands a call to the idle screen, which shows it; the copy is
 * not kept. */
TEST_F(MenuTest, ACallInAnyMenuGoesToTheIdleScreen)
{
    static const struct { const char *name; const ui_state_row *table; } states[] = {
        { "setup_menu", setup_menu_state },
        { "user_menu", user_menu_state },
        { "function_menu", function_menu_state },
        { "waiting_password", waiting_password_state },
        { "admin_menu", admin_menu_state },
        { "extension_number_config", extension_number_config_state },
        { "waiting_extension_number", waiting_extension_number_state },
        { "waiting_old_security_code", waiting_old_security_code_state },
        { "waiting_new_security_code", waiting_new_security_code_state },
        { "waiting_security_code_confirm", waiting_security_code_confirm_state },
        { "waiting_old_admin_passwd", waiting_old_admin_passwd_state },
        { "waiting_new_admin_passwd", waiting_new_admin_passwd_state },
        { "waiting_admin_passwd_confirm", waiting_admin_passwd_confirm_state },
        { "waiting_advanced_password", waiting_advanced_password_state },
        { "PA_MODE_CONFIG", pa_mode_config_state },
        { "SBB_MODE_CONFIG", sbb_mode_config_state },
        { "SBB_CHANGE_MODE", sbb_change_mode_state },
        { "advanced_menu", advanced_menu_state },
        { "waiting_gain", waiting_gain_state },
        { "cng_config_state", cng_config_state },
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.name);
        // The log is compared whole below, so the entries of the previous state have to go first.
        menu_seen.clear();
        // Plants an older copy, so the null check at the end proves that it was dropped and not
        // merely never set.
        menu_ci_set("stale");
        ui_client_load_state(&r.ui, s.name, s.table, MENU_TIMEOUT);
        // The data must arrive unchanged, closing bracket included, and only after the idle state
        // has been entered.
        EXPECT_EQ(0, ui_client_emit_event(&r.ui, "OnIncomingCall", "12,Alice)"));
        EXPECT_EQ("IDLE", state());
        EXPECT_EQ((std::vector<std::string>{ "IDLE .enter", "IDLE OnIncomingCall:12,Alice)" }),
                  menu_seen);
        EXPECT_EQ(nullptr, ci);
    }
}

TEST_F(MenuTest, ALeafKeyDrawsTheLeafRecord)
{
    vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
    key('3');
    key('S');
    sent();
    // An arrow key on a leaf draws the leaf record's own text instead of moving the selection in
    // the parent list. The parent link survives this, so 'B' still returns to the setup menu.
    key('r');                                    /* on the version screen */
    EXPECT_EQ("leaf", last_menu(sent()));
    EXPECT_EQ(&leaf_menu, cur_menu);
    key('B');
    EXPECT_EQ(&setup_menu, cur_menu);
}

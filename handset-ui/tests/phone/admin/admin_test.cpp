/*
 * Walks the admin and advanced menus key by key and compares the engine state, the current menu,
 * the screen packets and the store file with what each step should leave. The PasswordTest helpers
 * get past the password prompt and throw away the packets this causes, so a test starts at the
 * screen it is about. The network tests write a route table and interface files instead and read
 * the values back. Packets are handed out once, so the order of sent() and last_screen() calls is
 * part of each check.
 */
#include "admin_fixture.h"

#include <net/if.h>

#include "phone/admin/admin.h"
#include "phone/menu/menu.h"
#include "syscfg/syscfg.h"
#include "testing/capture.h"

/* Interface flags as the kernel gives them: up and running, or down (broadcast and multicast
 * only). */
static constexpr unsigned IF_UP   = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
static constexpr unsigned IF_DOWN = IFF_BROADCAST | IFF_MULTICAST;

// Shared by the admin prompt and the advanced prompt, which answer a bad entry with the same text.
// The refusals in the two change dialogues have an extra "Press SND" line and are spelt out in
// their own table.
static const char *const MISMATCHED =
    "<i2\ndisp\n<MMismatched Password\n<Mplease enter again:\n<M \n\nnotify\n"
    "<MPress END to cancel\n";

/* The payload of the first packet of a type, "" when none. */
static std::string first_of(const std::vector<std::string> &p, char type)
{
    // The first match wins, and the five characters cut off are the type byte and the length
    // digits. Working on a kept list lets a test ask for several types from one sent().
    for (const auto &x : p)
        if (x[0] == type)
            return x.substr(5);
    return "";
}

class PasswordTest : public AdminTest {
protected:
    /* MENU, then SND on the second item: the admin password prompt. */
    void prompt()
    {
        // Calls the menu handler directly instead of pressing a key, so the prompt can be reached
        // from whatever state an earlier pass of a loop left.
        vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
        key('S');
        ASSERT_EQ("waiting_password", state());
        sent();
    }
    /* The admin menu with item n (1-based) selected. */
    void admin_item(char n)
    {
        // Logs in with the factory password, so a test that changes the password must put it back
        // before calling this again. The item is only selected here; the test presses SND itself
        // to open it.
        prompt();
        input("1234");
        ASSERT_EQ("admin_menu", state());
        key(n);
        sent();
    }
};

TEST_F(PasswordTest, PasswordCodeOrNeither)
{
    // A null menu marks an entry that must be refused. The near misses are one character too long
    // or too short, so a comparison of just the beginning would be caught.
    struct c { const char *typed; const char *state; phone_menu *menu; };
    static const c cases[] = {
        { "1234", "admin_menu", &admin_menu },           /* the factory password */
        { "*#5283", "advanced_menu", &advanced_menu },   /* the advanced code opens its menu */
        { "12345", "waiting_password", nullptr },
        { "*#528", "waiting_password", nullptr },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.typed);
        prompt();
        input(k.typed);
        EXPECT_EQ(k.state, state());
        // Kept in a variable because two packet types are looked up in it; a second sent() would
        // come back empty.
        std::vector<std::string> p = sent();
        if (k.menu) {
            EXPECT_EQ(k.menu, cur_menu);
        } else {
            EXPECT_EQ(MISMATCHED, first_of(p, 'P'));
            EXPECT_EQ("ALPHABET", first_of(p, 'S'));
        }
    }
}

TEST_F(PasswordTest, AbsentPasswordOpensNothingAndTheCodeIsASetting)
{
    // The store then holds the code and nothing else, so the factory password is gone and the
    // factory code is replaced. The prompt survives each refusal, which is why all three entries
    // go to the same one.
    store("ADMIN_ADVANCED_CODE=*#1111\n");
    prompt();
    input("1234");
    EXPECT_EQ("waiting_password", state());
    input("*#5283");
    EXPECT_EQ("waiting_password", state());
    input("*#1111");
    EXPECT_EQ("advanced_menu", state());
}

TEST_F(PasswordTest, EndOnThePromptReturnsToTheSetupMenu)
{
    prompt();
    key('B');
    // The engine's state and cur_menu are held separately, so both are checked: a return that
    // changed only one would leave the keys and the screen out of step.
    EXPECT_EQ("setup_menu", state());
    EXPECT_EQ(&setup_menu, cur_menu);
}

TEST_F(PasswordTest, PasswordsAndCodesAreNeverLogged)
{
    // Values unlike the factory ones, so that a hit in the output can only come from this run.
    store("ADMIN_PASSWORD=pw4711\nSECU_CODE=883311\n");
    std::string err;
    // The captures are nested so that a single run fills both strings, one for each stream.
    std::string out = capture_stdout([&] {
        err = capture_stderr([&] {
            vopui_main_menu(&r.ui, "OnMenuKeyPress", "M");
            key('S');
            input("pw4710");
            input("pw4711");
            key('6');
            key('S');                       /* change the admin password */
            input("pw4711");
            input("pw9999");
            input("pw9999");
            key('5');
            key('S');                       /* change the security code */
            input("883311");
            input("225566");
            input("225566");
            key('7');
            key('S');
            input("*#5283");
        });
    });
    // Proves that both changes and the last login really happened. Without these, a run stuck at
    // the first prompt would log nothing and pass.
    ASSERT_EQ(std::string("pw9999"), getsyscfg("ADMIN_PASSWORD"));
    ASSERT_EQ(std::string("225566"), getsyscfg("SECU_CODE"));
    ASSERT_EQ("advanced_menu", state());
    // Fragments catch more than whole values: "pw47" covers both the mistyped and the right
    // password, and "5283" finds the advanced code with or without its prefix.
    for (const char *secret : { "pw47", "pw9999", "883311", "225566", "5283" }) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(std::string::npos, out.find(secret)) << out;
        EXPECT_EQ(std::string::npos, err.find(secret)) << err;
    }
}

/* The two changes, each: a wrong old value keeps its prompt; a mismatched repetition keeps the
 * first entry; the matching one stores once and returns to the admin menu. */
TEST_F(PasswordTest, CodeAndPasswordChanges)
{
    // The four long texts follow the order of the dialogue: old value refused, new value asked
    // for, repetition asked for, repetition refused.
    struct c {
        char item; const char *key, *old_value, *charset, *wrong_old, *new_prompt, *repeat,
            *mismatch;
    };
    static const c cases[] = {
        { '5', "SECU_CODE", "123456", "DTMF",
          "<i2\ndisp\n<MSecurity Code Error\n<Mplease enter again:\n<M \n\nnotify\n"
          "<MPress SND to confirm\n<MPress END to cancel\n",
          "<i2\ndisp\n<MPlease Enter New\n<MSecurity Code:\n<M \n\nnotify\n"
          "<MPress SND to confirm\n<MPress END to cancel\n",
          "<i2\ndisp\n<MPlease Repeat New\n<MSecurity Code:\n<M \n\nnotify\n"
          "<MPress SND to confirm\n<MPress END to cancel\n",
          "<i2\ndisp\n<MMismatched New Code\n<Mplease enter again:\n<M \n\nnotify\n"
          "<MPress SND to confirm\n<MPress END to cancel\n" },
        { '6', "ADMIN_PASSWORD", "1234", "ALPHABET",
          "<i2\ndisp\n<MPassword Error\n<Mplease enter again:\n<M \n\nnotify\n"
          "<MPress SND to confirm\n<MPress END to cancel\n",
          "<i2\ndisp\n<MPlease Enter New\n<MAdmin Password:\n<M \n\nnotify\n"
          "<MPress SND to confirm\n<MPress END to cancel\n",
          "<i2\ndisp\n<MPlease Repeat New\n<MAdmin Password:\n<M \n\nnotify\n"
          "<MPress SND to confirm\n<MPress END to cancel\n",
          "<i2\ndisp\n<MMismatched Password\n<Mplease enter again:\n<M \n\nnotify\n"
          "<MPress SND to confirm\n<MPress END to cancel\n" },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.key);
        admin_item(k.item);
        key('S');
        std::vector<std::string> p = sent();
        EXPECT_EQ(k.charset, first_of(p, 'S'));
        EXPECT_NE("", first_of(p, 'p'));                  /* masked */
        // The state name differs between the two items, so it is remembered here and compared
        // after the refusal.
        std::string state_before = state();

        input("wrong");
        p = sent();
        EXPECT_EQ(k.wrong_old, first_of(p, 'p'));
        EXPECT_EQ(state_before, state());

        input(k.old_value);
        EXPECT_EQ(k.new_prompt, first_of(sent(), 'p'));
        // The new value is 777111 and the first repetition 777112. After that refusal 777111 is
        // typed only once more and is accepted, so it was compared with the entry kept from the
        // first prompt.
        input("777111");
        EXPECT_EQ(k.repeat, first_of(sent(), 'p'));
        input("777112");
        EXPECT_EQ(k.mismatch, first_of(sent(), 'p'));
        EXPECT_EQ(std::string(k.old_value), getsyscfg(k.key));
        // Nothing may reach the store file before the repetition matches.
        EXPECT_EQ(std::string::npos, saved().find("777111"));
        input("777111");
        EXPECT_EQ("admin_menu", state());
        EXPECT_EQ(&admin_menu, cur_menu);
        EXPECT_EQ(std::string("777111"), getsyscfg(k.key));
        EXPECT_NE(std::string::npos, saved().find(std::string(k.key) + "=777111\n"));
        // Back to the factory values for the next pass. Otherwise the security code 777111 from
        // the first pass would still be in the file, and the second pass would fail its check that
        // 777111 is not there yet.
        store("ADMIN_PASSWORD=1234\nSECU_CODE=123456\n");
    }
}

TEST_F(PasswordTest, AWrongOldCodeThenEndChangesNothing)
{
    admin_item('5');
    key('S');
    input("000000");
    EXPECT_EQ("waiting_old_security_code", state());
    // END at the old-code prompt leaves the whole dialogue and goes back to the admin menu, not to
    // an earlier prompt.
    key('B');
    EXPECT_EQ("admin_menu", state());
    EXPECT_EQ(std::string("123456"), getsyscfg("SECU_CODE"));
}

TEST_F(PasswordTest, AdvancedSetupPrompt)
{
    admin_item('7');
    key('S');
    std::vector<std::string> p = sent();
    EXPECT_EQ("waiting_advanced_password", state());
    // This prompt comes in a 'P' packet, like the admin password prompt, whereas the change
    // dialogues use 'p'.
    EXPECT_EQ("<i2\ndisp\n<MEnter Advanced:\n<MSetup Password:\n<M \n\nnotify\n"
              "<MPress SND to confirm\n<MPress END to cancel\n", first_of(p, 'P'));
    input("1234");                                         /* the admin password is no code */
    EXPECT_EQ(MISMATCHED, first_of(sent(), 'P'));
    EXPECT_EQ("waiting_advanced_password", state());
    input("*#5283");
    EXPECT_EQ("advanced_menu", state());
    key('B');                                              /* END on the list: the admin menu */
    EXPECT_EQ("admin_menu", state());
}

TEST_F(PasswordTest, GainUpToTwentyIsStoredAsTyped)
{
    // The limit applies to the number, but what is stored is the text itself: "007" stays "007"
    // and is not rewritten as "7". The very long number must be refused too, so it may not wrap
    // round to a small value.
    struct c { const char *typed; bool stored; };
    static const c cases[] = {
        { "20", true }, { "21", false }, { "abc", true }, { "007", true }, { "5x", true },
        { "99999999999999999999999", false },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.typed);
        // No case types this text, so finding it afterwards shows that a refused entry left the
        // setting alone.
        setsyscfg("VPDSP_AFEGC_MIC", "keep");
        // Menu and state are both set by hand on every pass, because a refused value leaves the
        // pass before at waiting_gain. This also avoids the password prompt.
        menu_show(&r, &advanced_menu);
        ui_client_load_state(&r.ui, "advanced_menu", advanced_menu_state, MENU_TIMEOUT);
        key('1');
        key('S');
        ASSERT_EQ("waiting_gain", state());
        EXPECT_EQ("<i1\ndisp\n<MChange to:\n<M \n\nnotify\n<MPress SND to confirm\n"
                  "<MPress END to cancel\n", first_of(sent(), 'i'));
        input(k.typed);
        if (k.stored) {
            EXPECT_EQ("advanced_menu", state());
            EXPECT_EQ(std::string(k.typed), getsyscfg("VPDSP_AFEGC_MIC"));
            EXPECT_NE(std::string::npos, saved().find(std::string("VPDSP_AFEGC_MIC=") + k.typed));
        } else {
            EXPECT_EQ("waiting_gain", state());
            EXPECT_EQ("<i2\ndisp\n<MInvalid Gain Value\n<Mplease enter again:\n<M \n\nnotify\n"
                      "<MPress END to cancel\n", first_of(sent(), 'i'));
            EXPECT_EQ(std::string("keep"), getsyscfg("VPDSP_AFEGC_MIC"));
        }
    }
}

TEST_F(PasswordTest, PbxModeChoice)
{
    // The mode is put in the record only and not in the store, so the null PBX_MODE further down
    // shows that nothing has been saved yet.
    r.pbx_mode = '1';
    admin_item('9');
    key('S');
    static const char *const VEXTAL =
        "disp\n<MCurrent Mode:\n<M  Vextal Mode  \n\nnotify\n<MPress 1 to select NVM\n"
        "<MPress 2 to select SBM\n<MPress END to exit\n";
    EXPECT_EQ(VEXTAL, last_screen());
    EXPECT_EQ("SBB_MODE_CONFIG", state());

    key('3');                                              /* not a mode */
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ("SBB_MODE_CONFIG", state());

    // Choosing a mode only opens a second screen. The record and the store stay as they were until
    // STO is pressed there, and END goes back to the list with the old mode still shown.
    key('2');
    EXPECT_NE(std::string::npos, last_screen().find("<MSwitftBroadband Mode\n"));
    EXPECT_EQ("SBB_CHANGE_MODE", state());
    key('B');                                              /* END: nothing saved */
    EXPECT_EQ(VEXTAL, last_screen());
    EXPECT_EQ("SBB_MODE_CONFIG", state());
    EXPECT_EQ(nullptr, getsyscfg("PBX_MODE"));
    EXPECT_EQ('1', r.pbx_mode);

    key('2');
    // Saving prints its line during the key press, so only that key is captured. The store, the
    // file and the record must then all agree on mode 2.
    std::string out = capture_stdout([&] { key('Y'); });
    EXPECT_NE(std::string::npos, out.find("save pbx mode: 2\n")) << out;
    EXPECT_EQ(std::string("2"), getsyscfg("PBX_MODE"));
    EXPECT_NE(std::string::npos, saved().find("PBX_MODE=2\n"));
    EXPECT_EQ('2', r.pbx_mode);
    EXPECT_EQ("admin_menu", state());

    // Opens the item again to show that the screen follows the mode just saved.
    key('9');
    key('S');
    EXPECT_NE(std::string::npos, last_screen().find("<MSwiftBroadband Mode\n"));
}

TEST_F(PasswordTest, PaModeAndComfortNoiseToggle)
{
    struct c { char item; bool advanced; const char *key, *on, *off, *state; };
    // The second row ties the comfort noise screen to H323_DISABLE_FASTSTART, where a stored 1
    // shows "CNG On" and a 0 shows "CNG Off".
    static const c cases[] = {
        { '8', false, "PA_MODE_ENABLE",
          "disp\n<MPA Mode\n\nnotify\n<MPress SND to toggle mode\n<MPress END to exit\n",
          "disp\n<MACP Mode\n\nnotify\n<MPress SND to toggle mode\n<MPress END to exit\n",
          "PA_MODE_CONFIG" },
        { '3', true, "H323_DISABLE_FASTSTART",
          "disp\n<MCNG On\n\nnotify\n<MPress SND to toggle\n<MPress END to exit\n",
          "disp\n<MCNG Off\n\nnotify\n<MPress SND to toggle\n<MPress END to exit\n",
          "cng_config_state" },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.key);
        store("ADMIN_PASSWORD=1234\n");                    /* the flag absent: off */
        // The two items sit in different menus, so the matching menu and state are loaded
        // directly, without a login.
        if (k.advanced) {
            menu_show(&r, &advanced_menu);
            ui_client_load_state(&r.ui, "advanced_menu", advanced_menu_state, MENU_TIMEOUT);
        } else {
            menu_show(&r, &admin_menu);
            ui_client_load_state(&r.ui, "admin_menu", admin_menu_state, MENU_TIMEOUT);
        }
        key(k.item);
        key('S');
        EXPECT_EQ(k.off, last_screen());
        EXPECT_EQ(k.state, state());
        // Every SND on this screen flips the flag and saves it at once: absent counts as off, the
        // first press writes 1 and the second writes 0. The key stays in the file as 0 and is not
        // removed, and the state does not change until END.
        key('S');
        EXPECT_EQ(k.on, last_screen());
        EXPECT_NE(std::string::npos, saved().find(std::string(k.key) + "=1\n"));
        key('S');
        EXPECT_EQ(k.off, last_screen());
        EXPECT_NE(std::string::npos, saved().find(std::string(k.key) + "=0\n"));
        EXPECT_EQ(k.state, state());
        key('B');
        EXPECT_EQ(k.advanced ? "advanced_menu" : "admin_menu", state());
    }
}

TEST_F(PasswordTest, ExtensionNumber)
{
    set("SIP_LOCAL_PHONE_NUM", "1001");
    admin_item('1');
    key('S');
    EXPECT_EQ("disp\n<MExtension number\n<M \n<M1001\n\nnotify\n<MPress STO to edit\n"
              "<MPress END to exit\n", last_screen());
    EXPECT_EQ("extension_number_config", state());
    // With a number set, the screen has a state of its own and offers STO. That opens the edit
    // prompt, and a number entered there is saved and leads straight back to the admin menu.
    key('Y');
    std::vector<std::string> p = sent();
    EXPECT_EQ("<i1\ndisp\n<MEnter Extension Number:\n<M \n\nnotify\n<MPress SND to confirm\n"
              "<MPress END to cancel\n", first_of(p, 'i'));
    EXPECT_EQ("DTMF", first_of(p, 'S'));
    input("2002");
    EXPECT_EQ("admin_menu", state());
    EXPECT_NE(std::string::npos, saved().find("SIP_LOCAL_PHONE_NUM=2002\n"));

    set("SIP_LOCAL_PHONE_NUM", "");
    // The state is already admin_menu here, so the item is selected without another login. An
    // empty number gives a plain leaf with no STO line.
    key('1');
    key('S');
    EXPECT_EQ("disp\n<MExtension number\n<M \n<MNo set\n\nnotify\n<MPress END to exit\n",
              last_screen());
    EXPECT_EQ("admin_menu", state());                      /* a leaf of the admin menu */
    key('S');                                              /* SND on a leaf does nothing */
    EXPECT_TRUE(sent().empty());
    // On a leaf the state still reads admin_menu, so cur_menu is what tells that the first END
    // only closed the leaf. The second END then leaves the admin menu.
    key('B');
    EXPECT_EQ(&admin_menu, cur_menu);
    EXPECT_EQ("admin_menu", state());
    key('B');
    EXPECT_EQ("setup_menu", state());
}

TEST_F(PasswordTest, SipServer)
{
    // Replacing the store removes SIP_PROXY altogether, which is what brings up "Not set".
    store("ADMIN_PASSWORD=1234\n");
    admin_item('4');
    key('S');
    EXPECT_EQ("disp\n<MSIP Server Address\n<M \n<MNot set\n\nnotify\n<MPress END to exit\n",
              last_screen());
    key('B');
    set("SIP_PROXY", "10.0.0.5");
    // END left item 4 selected, so SND alone opens it again, now with the address just set.
    key('S');
    EXPECT_EQ("disp\n<MSIP Server Address\n<M \n<M10.0.0.5\n\nnotify\n<MPress END to exit\n",
              last_screen());
}

/* ---- network values ---- */

TEST_F(AdminTest, DefaultGatewayFromTheRouteTable)
{
    static const char *const HEAD =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct c { const char *routes; const char *want; };
    // The gateway field holds the address bytes in reverse: 0100A8C0 is read from its last pair to
    // its first, C0 A8 00 01. In the Linux route table flag 1 means up, 2 gateway and 4 host, so
    // 0003 is a usable gateway route, 0001 has no gateway and 0007 is a route to a single host.
    static const c cases[] = {
        { "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "192.168.0.1" },
        { "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
          "eth1\t00000000\t FE01A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
          "eth1\t00000000\t0202000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "10.0.2.2" },   /* last wins */
        { "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "" },          /* no gateway */
        { "eth0\t00000000\t0100A8C0\t0007\t0\t0\t0\t00000000\t0\t0\t0\n", "" },          /* not exactly 3 */
        { "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
          "garbage line\n"
          "eth0\t00000000\tzz00A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "192.168.0.1" }, /* passed over */
        { "", "" },
    };
    iface("lo", IF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
    iface("eth0", IF_UP, "192.168.0.10", "255.255.255.0");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.routes);
        // The file is written anew for each case. Cases that expect "" come after ones that found
        // a gateway, so a result carried over from the earlier call would show.
        file("proc/net/route", std::string(HEAD) + k.routes);
        char gw[ADMIN_NET_TEXT];
        admin_default_gateway(gw);
        EXPECT_EQ(k.want, std::string(gw));
    }
}

TEST_F(AdminTest, NetworkScreensFromTheInterface)
{
    // One default route serves all the cases, so the gateway line depends only on whether eth0 is
    // up. It is shown even when the interface has no address.
    file("proc/net/route",
         "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    static const char *const DOWN =
        "disp\n<M \n<MADDR:device not up\n<MMASK:device not up\n<MGW:device not up\n\nnotify\n"
        "<MPress END to exit\n";
    /* eth0's file: its flags (0 for no file at all), address and mask (NULL leaves the line
     * out); eth1 is always up, so a missing eth0 is not taken from another interface. */
    struct c { unsigned flags; const char *addr, *mask, *mode; char item; const char *screen; };
    // Item 3 shows address, mask and gateway whatever the mode. Item 2 goes by ETH0_MODE: "DHCP"
    // gives the address screen and "AUTO" the "DHCP enable" one.
    static const c cases[] = {
        { IF_UP, "192.168.0.10", "255.255.255.0", "DHCP", '3',
          "disp\n<M \n<MADDR:192.168.0.10\n<MMASK:255.255.255.0\n<MGW:192.168.0.1\n\nnotify\n"
          "<MPress END to exit\n" },
        { IF_DOWN, "192.168.0.10", "255.255.255.0", "DHCP", '3', DOWN },
        { 0, nullptr, nullptr, "DHCP", '3', DOWN },                           /* no eth0 */
        { IF_UP, nullptr, nullptr, "DHCP", '3',                               /* up, no address */
          "disp\n<M \n<MADDR:0.0.0.0\n<MMASK:0.0.0.0\n<MGW:192.168.0.1\n\nnotify\n"
          "<MPress END to exit\n" },
        { IF_UP, "192.168.0.10", "255.255.255.0", "DHCP", '2',
          "disp\n<MStatic IP Address\n<M \n<M192.168.0.10\n\nnotify\n<MPress END to exit\n" },
        { IF_DOWN, "192.168.0.10", "255.255.255.0", "DHCP", '2',
          "disp\n<MStatic IP Address\n<M \n<Mdevice not up\n\nnotify\n<MPress END to exit\n" },
        { IF_UP, "192.168.0.10", "255.255.255.0", "AUTO", '2',
          "disp\n<M \n<M  DHCP enable  \n\nnotify\n<MPress END to exit\n" },
    };
    iface("eth1", IF_UP, "10.0.0.2", "255.0.0.0");
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.flags) + (k.addr ? k.addr : "-") + k.item);
        // The interface file outlasts a pass, so the case without eth0 has to remove the one made
        // by the case before it.
        if (k.flags)
            iface("eth0", k.flags, k.addr, k.mask);
        else
            no_iface("eth0");
        set("ETH0_MODE", k.mode);
        // The pass before ended on a leaf, so the admin menu is put back before the next item is
        // chosen.
        menu_show(&r, &admin_menu);
        ui_client_load_state(&r.ui, "admin_menu", admin_menu_state, MENU_TIMEOUT);
        key(k.item);
        // Drops the packets from showing the menu and moving the selection, so last_screen() can
        // only return what SND brought up.
        sent();
        key('S');
        EXPECT_EQ(k.screen, last_screen());
        EXPECT_EQ(&leaf_menu, cur_menu);
    }
}

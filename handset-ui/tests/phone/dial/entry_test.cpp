/*
 * What the codes leave the screen waiting for: an interface address typed after *03 or *04, a
 * phone book position after *50, and the read-outs (*01, *02, *05) with what '#' and a new key
 * do after them.
 */
#include "dial_fixture.h"

#include <cstdio>
#include <net/if.h>
#include <string>

#include "evloop/evloop.h"
#include "netif/netif.h"
#include "phone/phonebook/phbook.h"
#include "syscfg/syscfg.h"

using namespace std::string_literals;

/* A plain number as the daemon receives it: the digits, their NUL, the line end. */
static std::string dialled(const std::string &number) { return number + "\0\n"s; }

/* ---- addresses ---------------------------------------------------------------------------------- */

TEST_F(DialTest, LanAddressIsStoredAndApplied)
{
    set("USER_CMD_ENABLE", "1");
    open_screen();
    type("*03");
    EXPECT_EQ(1, r.entry_mode);
    EXPECT_STREQ("1", getsyscfg("DIS_POUND_KEY_AS_DIGIT_THIS"));
    EXPECT_EQ(0, ev("OnInput", "*0310*0*0*7"));
    EXPECT_TRUE(shown('T', on_colour_panel("IP ADDR SETTED")));
    EXPECT_EQ("hu\n", replies());            /* then the call is ended */
    EXPECT_STREQ("IDLE", state());
    ASSERT_EQ(0, syscfg_reload());           /* saved, not only set */
    EXPECT_STREQ("10.0.0.7", getsyscfg("ETH0_IPADDR"));
    EXPECT_STREQ("FIXED", getsyscfg("ETH0_MODE"));

    open_screen();
    type("*04");
    EXPECT_EQ(2, r.entry_mode);
    EXPECT_EQ(0, ev("OnInput", "*04192*168*5*200"));
    ASSERT_EQ(0, syscfg_reload());
    EXPECT_STREQ("192.168.5.200", getsyscfg("ETH1_IPADDR"));
    EXPECT_STREQ("FIXED", getsyscfg("ETH1_MODE"));
}

/* Only four groups of one to three digits, each at most 255: anything else is refused, shown,
 * and nothing is stored. */
TEST_F(DialTest, MalformedAddressesAreRefused)
{
    set("USER_CMD_ENABLE", "1");
    const char *refused[] = {
        "*0310*0*7",          /* two separators */
        "*0310**0*7",         /* an empty group */
        "*03256*0*0*7",       /* over 255 */
        "*0310*0*0*a",        /* a letter */
        "*0310*0*0*1234",     /* a four-digit last group */
        "*0310*0*0*",         /* an empty last group */
        "*03*10*0*0*7",       /* an empty first group */
        "*031*2*3*4*5",       /* five groups */
        "*03",                /* nothing after the code */
        "*0310.0.0.7",
    };
    for (const char *typed : refused) {
        SCOPED_TRACE(typed);
        set("USER_CMD_ENABLE", "1");         /* each round reads the saved store again */
        open_screen();
        type("*03");
        EXPECT_EQ(-1, ev("OnInput", typed));
        EXPECT_TRUE(shown('T', on_colour_panel("ERROR IP ADDR!")));
        EXPECT_FALSE(shown('T', on_colour_panel("IP ADDR SETTED")));
        EXPECT_EQ("hu\n", replies());
        EXPECT_STREQ("IDLE", state());
        ASSERT_EQ(0, syscfg_reload());
        EXPECT_STREQ("DHCP", getsyscfg("ETH0_MODE"));
        EXPECT_EQ(nullptr, getsyscfg("ETH0_IPADDR"));
    }
}

/* A replaced code: the address begins after the code in use. */
TEST_F(DialTest, AddressAfterAReplacedCode)
{
    set("USER_CMD_ENABLE", "1");
    set("STAR_CMD_SET_LAN_IP", "#77");
    open_screen();
    type("#77");
    EXPECT_EQ(1, r.entry_mode);
    EXPECT_EQ(0, ev("OnInput", "#7710*1*2*3"));
    EXPECT_STREQ("10.1.2.3", getsyscfg("ETH0_IPADDR"));
}

/* ---- the phone book's positions -------------------------------------------------------------- */

/* *50 and a position dial the entry at that place of the phone book file's list, newest first:
 * after a delete and an add the record numbers no longer follow that order. */
TEST_F(DialTest, PhoneBookCodeDialsTheEntryAtAPosition)
{
    dir.sub("var/lib/vop/");
    ASSERT_EQ(0, init_phonebook(PHBOOK_PATH, PHBOOK_MAX_ENTRIES));
    ASSERT_EQ(0, add_item(PHBOOK_PATH, "1001", "Ann", nullptr, nullptr, nullptr));   /* record 1 */
    ASSERT_EQ(0, add_item(PHBOOK_PATH, "1002", "Bob", nullptr, nullptr, nullptr));   /* record 2 */
    ASSERT_EQ(0, add_item(PHBOOK_PATH, "1003", "Cy", nullptr, nullptr, nullptr));    /* record 3 */
    ASSERT_EQ(0, delete_by_no(PHBOOK_PATH, 2));
    ASSERT_EQ(0, add_item(PHBOOK_PATH, "1004", "Di", nullptr, nullptr, nullptr));    /* record 2 again */
    set("USER_CMD_ENABLE", "1");

    static const struct {
        const char *code;      /* the code in use, "" for the built-in *50 */
        const char *keys;      /* typed, then sent as the input */
        const char *number;    /* dialled */
    } cases[] = {
        { "", "*502", "1003" },   /* the second-newest, not record 2 */
        { "", "*501", "1004" },
        { "", "*503", "1001" },
        { "#7", "#72", "1003" },  /* the position follows a replaced code of another length */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        set("STAR_CMD_GET_PHBOOK_NUM", c.code);
        snprintf(r.last_number, VOPUI_LAST_NUMBER, "%s", "9999");
        open_screen();
        type(c.keys);
        EXPECT_EQ(3, r.entry_mode);
        EXPECT_EQ("", replies());                /* the code and the position dial nothing */
        EXPECT_EQ(0, ev("OnInput", c.keys));
        EXPECT_EQ(dialled(c.number), replies());
        EXPECT_STREQ(c.number, r.last_number);
        EXPECT_STREQ("AWAITING INPUT", state());
    }

    /* A position past the list's end: the message, the call ended, nothing dialled. */
    set("STAR_CMD_GET_PHBOOK_NUM", "");
    open_screen();
    type("*504");
    EXPECT_EQ(-1, ev("OnInput", "*504"));
    EXPECT_TRUE(shown('T', on_colour_panel("EMPTY NUMBER!")));
    EXPECT_EQ("hu\n", replies());
    EXPECT_STREQ("IDLE", state());
}

/* ---- read-outs ------------------------------------------------------------------------------------ */

TEST_F(DialTest, AddressReadOuts)
{
    set("USER_CMD_ENABLE", "1");
    struct {
        const char *name;
        const char *eth0, *ppp0, *eth1;   /* the interfaces' addresses; NULL: no such file */
        const char *code, *said;
    } cases[] = {
        { "lan from eth0",  "10.1.2.3", "172.16.0.9", nullptr, "*01", "10.1.2.3" },
        { "lan from ppp0",  nullptr, "172.16.0.9", nullptr,    "*01", "172.16.0.9" },
        { "lan: none",      nullptr, nullptr, nullptr,         "*01", "0" },
        { "pc port",        "10.1.2.3", nullptr, "192.168.5.1", "*02", "192.168.5.1" },
        { "pc port: none",  "10.1.2.3", "172.16.0.9", nullptr, "*02", "0" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string netif = dir.path + "/var/netif/";
        for (const char *n : { "eth0", "ppp0", "eth1" })
            unlink((netif + n).c_str());
        const char *addrs[] = { c.eth0, c.ppp0, c.eth1 };
        const char *names[] = { "eth0", "ppp0", "eth1" };
        for (int i = 0; i < 3; i++) {
            if (addrs[i]) {
                ASSERT_EQ(0, netif_host_make(names[i], IFF_UP, addrs[i], "255.255.0.0"));
            }
        }
        open_screen();
        type(c.code);
        EXPECT_TRUE(dial_seen_has("digit "s + c.said));
        EXPECT_TRUE(shown('T', "disp\n<L \n<M"s + c.said + "\n"));   /* markup: panod draws it */
        EXPECT_STREQ(c.said, http_num);
        EXPECT_EQ(4, r.entry_mode);
    }
}

/* The own number, on the text panel as the bare text; then '#' dials what was read out. */
TEST_F(DialTest, OwnNumberReadOutThenPoundDialsIt)
{
    set("USER_CMD_ENABLE", "1");
    r.owner.lcd_type = 1;
    struct { const char *type, *sip, *h323, *said; } cases[] = {
        { "SIP", "", "77", "0" },
        { "SIP", "1001", "77", "1001" },
        { "H323", "1001", "77", "77" },
        { nullptr, "1001", "77", "0" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type ? c.type : "(none)") + " " + c.said);
        if (c.type)
            setsyscfg("ENDPOINT_TYPE", c.type);
        else
            ASSERT_EQ(0, syscfg_reload());   /* drops ENDPOINT_TYPE again */
        setsyscfg("USER_CMD_ENABLE", "1");
        setsyscfg("SIP_LOCAL_PHONE_NUM", c.sip);
        setsyscfg("H323_PHONE_NUM", c.h323);
        open_screen();
        type("*05");
        EXPECT_TRUE(shown('T', c.said));
        EXPECT_TRUE(dial_seen_has("digit "s + c.said));
    }
    ev("OnPoundKeyPress", "#");
    EXPECT_EQ(0, r.entry_mode);
    EXPECT_EQ("0"s + '\0' + "\n", replies());
}

/* After a read-out a key starts a new number, and a typed input dials the read-out. */
TEST_F(DialTest, KeyOrInputAfterAReadOut)
{
    set("USER_CMD_ENABLE", "1");
    setsyscfg("ENDPOINT_TYPE", "SIP");
    setsyscfg("SIP_LOCAL_PHONE_NUM", "1001");
    open_screen();
    type("*05");
    mark();
    type("4");
    EXPECT_EQ(0, r.entry_mode);
    EXPECT_STREQ("4", r.digits);
    /* the dialling screen again, the key its input's first text, so panod draws what follows */
    EXPECT_TRUE(shown('i', "<i1\ndisp\n<L \n<M \n<M \n\nnotify\n<MPress SND to place call\n"
                           "<MPress CLR to backspace\n<MPress END to cancel\n"));
    EXPECT_TRUE(shown('m', "4"));
    app_run_for(DIAL_AUTO_DEFAULT * 1000);
    EXPECT_EQ("4"s + '\0' + "\n", replies());

    open_screen();
    type("*05");
    ev("OnInput", "*05");
    EXPECT_EQ("1001"s + '\0' + "\n", replies());
}

/* ---- the network reset, and a reboot nobody hears --------------------------------------------------- */

TEST_F(DialTest, NetworkResetPutsTheFactoryAddressesBack)
{
    set("USER_CMD_ENABLE", "1");
    setsyscfg("ETH0_IPADDR", "10.0.0.7");
    open_screen();
    type("*06612391");
    EXPECT_TRUE(dial_seen_has("tone 3"));
    EXPECT_TRUE(shown('T', on_colour_panel("NET CFG RESTED!")));
    ASSERT_EQ(0, syscfg_reload());
    struct { const char *key, *value; } want[] = {
        { "DEFAULT_ROUTE", "192.168.0.254" }, { "ETH0_IPADDR", "192.168.0.1" },
        { "ETH0_MODE", "FIXED" }, { "ETH1_IPADDR", "192.168.5.1" }, { "ETH1_MODE", "FIXED" },
    };
    for (const auto &w : want)
        EXPECT_STREQ(w.value, getsyscfg(w.key)) << w.key;
    /* the call was ended: the phone stays on the idle screen, and later keys dial nothing */
    EXPECT_EQ("hu\n", replies());
    EXPECT_STREQ("IDLE", state());
    app_run_for(DIAL_CODE_WAIT * 1000);
    EXPECT_STREQ("IDLE", state());
    EXPECT_EQ("", replies());
}

/* The text panels take the messages as the bare texts they show. */
TEST_F(DialTest, TextPanelMessagesAreBareTexts)
{
    struct {
        const char              *code, *input;
        std::vector<std::string> texts;
    } rows[] = {
        { "*03", "*0310*0*7", { "ERROR IP ADDR!" } },
        { "*03", "*0310*0*0*7", { "IP ADDR SETTED" } },
        { "*50", "*507", { "EMPTY NUMBER!" } },
        { "*06612391", nullptr, { "NET CFG RESTED!" } },
        { "*06613582", nullptr, { "DTMF:  ", "START RESET", "REBOOTING..." } },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.texts[0]);
        set("USER_CMD_ENABLE", "1");
        r.owner.lcd_type = 1;
        open_screen();
        type(w.code);
        if (w.input)
            ev("OnInput", w.input);
        std::vector<std::string> bare;
        for (const auto &s : screens())
            if (s.size() >= 5 && s[0] == 'T')
                bare.push_back(s.substr(5));
        EXPECT_EQ(w.texts, bare);
    }
}

TEST_F(DialTest, RebootWithoutAControllerFails)
{
    EXPECT_EQ(-1, reboot_device());
}

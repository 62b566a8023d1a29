/* The dial string, the caller and call-state texts, and the small text helpers. */
#include "vop_fixture.h"

#include "syscfg/syscfg.h"

// One dial: the settings in the record and the store, the number, and the exact datagram voxua
// must receive.
struct dial_case {
    const char *name;
    // 0 dials through the gateway, 1 on the LAN, 2 plainly.
    int         mode;
    const char *endpoint_type;   /* NULL: unset */
    int         hide_all_cid;
    // An override for one call: in the SIP cases 3 withholds the number and 2 shows it, whatever
    // hide_all_cid says, and dialing puts it back to 0. The H323 case leaves it at 3.
    int         next_cid;
    const char *access_key;      /* NULL: unset */
    const char *prefix;
    const char *number;
    // A std::string because the plain form carries a zero byte before its newline.
    std::string sent;
    int         next_cid_after;
};

TEST_F(VopTest, DialStringsByteForByte)
{
    using namespace std::string_literals;
    // The s suffix keeps all five bytes of "123\0\n"; a bare literal would end at the zero.
    // Gateway numbers are rewritten first and then put behind the key: 012 becomes 8612, and with
    // key 17 the datagram is 178612. On the LAN three stars make an address, sent without the
    // prefix, while two stars leave a number that gets the 9.
    const dial_case cases[] = {
        { "plain", 2, nullptr, 0, 0, nullptr, "", "123", "123\0\n"s, 0 },
        { "plain withheld", 2, "SIP", 1, 0, nullptr, "", "123", "_123\n", 0 },
        { "plain, not SIP, never withheld", 2, "H323", 1, 3, nullptr, "", "123", "123\0\n"s, 3 },
        { "next call withheld", 2, "SIP", 0, 3, nullptr, "", "123", "_123\n", 0 },
        { "next call shown", 2, "SIP", 1, 2, nullptr, "", "123", "123\0\n"s, 0 },
        { "gateway 012", 0, nullptr, 0, 0, "17", "", "012", "178612\n", 0 },
        { "gateway 0044", 0, nullptr, 0, 0, "17", "", "0044", "1744\n", 0 },
        { "gateway 55", 0, nullptr, 0, 0, "17", "", "55", "1755\n", 0 },
        { "gateway, empty key", 0, nullptr, 0, 0, "", "", "012", "8612\n", 0 },
        { "gateway, no key", 0, nullptr, 0, 0, nullptr, "", "0044", "44\n", 0 },
        { "gateway withheld", 0, "SIP", 1, 0, "17", "", "55", "_1755\n", 0 },
        { "LAN address", 1, nullptr, 0, 0, nullptr, "9", "10*0*0*7", "10.0.0.7\n", 0 },
        { "LAN number", 1, nullptr, 0, 0, nullptr, "9", "12", "912\n", 0 },
        { "LAN two stars are a number", 1, nullptr, 0, 0, nullptr, "9", "1*2*3", "91*2*3\n", 0 },
    };
    // Makes voxua the reply target; with no sender known the dial would have nowhere to go.
    deliver(voxua_fd, "LINK");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the case before stored, so a null field really means unset.
        syscfg_reload();
        if (c.endpoint_type) {
            ASSERT_EQ(0, setsyscfg("ENDPOINT_TYPE", c.endpoint_type));
        }
        if (c.access_key) {
            ASSERT_EQ(0, setsyscfg("ACCESS_KEY", c.access_key));
        }
        r.endpoint_mode = c.mode;
        r.hide_all_cid = c.hide_all_cid;
        r.next_cid = c.next_cid;
        snprintf(r.prefix, sizeof r.prefix, "%s", c.prefix);
        int n = vopctrl_write_dial_digit(&r, c.number, strlen(c.number));
        EXPECT_EQ(c.sent, reply(voxua_fd));
        // The count covers the newline and the zero byte: 5 for "123\0\n".
        EXPECT_EQ((int)c.sent.size(), n);
        EXPECT_EQ(c.next_cid_after, r.next_cid);
    }
}

TEST_F(VopTest, EndpointModeFromTheStore)
{
    // An unknown mode, including the right word in lower case, gives 2 just as an unset one does.
    // The subnet becomes the prefix in LAN mode alone, cut to 31 characters: the 40-digit row
    // keeps its first 31.
    struct {
        const char *mode, *subnet;
        int         want;
        const char *prefix;
    } rows[] = {
        { nullptr, nullptr, 2, "" },
        { "AS_DEFAULT_VOICE_GW", "9", 0, "" },
        { "AS_LAN_PHONE", "192.168.1.", 1, "192.168.1." },
        { "AS_LAN_PHONE", nullptr, 1, "" },
        { "AS_LAN_PHONE", "0123456789012345678901234567890123456789", 1,
          "0123456789012345678901234567890" },
        { "as_lan_phone", "9", 2, "" },
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.mode ? w.mode : "(unset)");
        syscfg_reload();
        if (w.mode)
            setsyscfg("ENDPOINT_MODE", w.mode);
        if (w.subnet)
            setsyscfg("LAN_PHONE_SUBNET", w.subnet);
        // Cleared so that a prefix from the row before cannot pass for this row's result.
        r.prefix[0] = '\0';
        init_mgw_prefix(&r);
        EXPECT_EQ(w.want, r.endpoint_mode);
        EXPECT_STREQ(w.prefix, r.prefix);
    }
}

TEST(VopTexts, GatewayForm)
{
    // A leading 00 is dropped, while a single leading 0 turns into 86, so the double zero has to
    // be recognised first.
    struct {
        const char *in, *out;
    } rows[] = { { "0044", "44" }, { "012", "8612" }, { "0", "86" }, { "55", "55" }, { "", "" } };
    for (const auto &w : rows) {
        char out[128] = {0};
        prefix_conver(w.in, out);
        EXPECT_STREQ(w.out, out) << w.in;
    }
    // Four parts count as an address, with dots and stars mixed freely; five parts or a single one
    // do not.
    EXPECT_EQ(1, is_ipaddr("10.0.0.7"));
    EXPECT_EQ(1, is_ipaddr("10*0.0*7"));
    EXPECT_EQ(0, is_ipaddr("1.2.3.4.5"));
    EXPECT_EQ(0, is_ipaddr("12"));
    char out[16] = {0};
    conver_ipaddr("10*0*0*7", out);
    EXPECT_STREQ("10.0.0.7", out);
}

TEST(VopTexts, CallerText)
{
    // The number decides first: without one the name is UNKNOWN even if a name was sent, and a
    // number without a name gives GUEST. Long texts are cut to 63 and 127 characters, one less
    // than the arrays below, which leaves room for the terminator.
    struct {
        std::string in, number, name;
    } rows[] = {
        { "12,Alice)", "12", "Alice" },
        { ",Bob)", "", "UNKNOWN" },
        { "12,)", "12", "GUEST" },
        { "12)", "12", "GUEST" },
        { "", "", "UNKNOWN" },
        { "12,Smith,J)", "12", "J" },                 /* a later comma starts the name again */
        { std::string(200, '1') + ",Al)", std::string(63, '1'), "Al" },
        { "12," + std::string(200, 'a') + ")", "12", std::string(127, 'a') },
    };
    for (const auto &w : rows) {
        char number[64], name[128];
        // Filled with x so that a result left unwritten or unterminated does not match.
        memset(number, 'x', sizeof number);
        memset(name, 'x', sizeof name);
        EXPECT_EQ(0, get_callinfo(w.in.c_str(), number, name));
        EXPECT_EQ(w.number, number) << w.in;
        EXPECT_EQ(w.name, name) << w.in;
    }
}

TEST_F(VopTest, CallStateText)
{
    // The number ends at the first comma, the name is skipped, and the seconds follow the second
    // comma. 0x10 is read as hexadecimal, giving 16.
    struct {
        std::string in, out;
        int         secs;
    } rows[] = {
        { "2002,Bob,65", "2002", 65 },
        { "2002,,0x10", "2002", 16 },
        { ",Bob,7", "", 7 },
        { "2002,Bob", "", -1 },             /* fewer than two commas: nothing changes */
        { "2002", "", -1 },
        { std::string(100, '9') + ",b,3", std::string(63, '9'), 3 },
    };
    for (const auto &w : rows) {
        char out[64];
        memset(out, 'x', sizeof out);
        // Marks "not written". With fewer than two commas call_secs keeps the -1, while out still
        // comes back as an empty string.
        r.call_secs = -1;
        parse_cid_and_time(&r, w.in.c_str(), out);
        EXPECT_EQ(w.out, out) << w.in;
        EXPECT_EQ(w.secs, r.call_secs) << w.in;
    }
}

TEST(VopTexts, Chop)
{
    struct {
        const char *in, *out;
    } rows[] = { { "  idle \r\n", "idle" }, { "idle", "idle" }, { "   ", "" }, { "", "" },
                 { "\tDTMF 5 ", "DTMF 5" } };
    for (const auto &w : rows) {
        // A guard character in front of the text: trimming backwards over "   " or "" must stop at
        // the start and not reach it.
        std::string buf = std::string("#") + w.in;
        char *start = &buf[1];
        // The result may begin further on than start, so the returned pointer is the one to read.
        // The space inside "DTMF 5" stays.
        char *got = chop(start);
        EXPECT_STREQ(w.out, got) << w.in;
        EXPECT_EQ('#', buf[0]);              /* never written before the text */
    }
}

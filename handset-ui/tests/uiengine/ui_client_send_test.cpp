/*
 * The senders as the display server receives them: the packets of each, in order, and the
 * result the caller gets.
 */
#include <cstring>
#include <functional>

#include "fault/alloc_fault.h"
#include "ui_client_fixture.h"

namespace {

// Gives a packet as it is on the wire: the type, four decimal length digits, then the payload, so
// 'T' with "Hello" is "T0005Hello".
std::string pkt(char type, const std::string &payload)
{
    return display_packet{ type, payload }.text();
}

}  // namespace

// Runs each sender and compares both its result and its exact packets. The result is the byte
// count of the last packet written, not of the sequence: the first input case sends four packets
// but returns 7, the size of "L000212".
TEST_F(UiClientTest, SenderPackets)
{
    static const char *const menu[] = { "Title", "Call List", "Settings", nullptr };
    // The second byte is a NUL, so the expected packet is built with an explicit length of 7, five
    // header bytes and two payload bytes. Without that length the string would stop at the NUL.
    static const uint8_t mute_off[2] = { 2, 0 };
    static const uint8_t no_bar[2] = { 3, 0xFF };
    const std::string t300(300, 'x');
    // These two sit on either side of the payload limit: 8189 characters and the 5 header bytes
    // make a packet of 8194, and one character more is refused.
    const std::string t8189(8189, 'y');
    const std::string t8190(8190, 'z');

    const struct {
        const char                  *what;
        std::function<int()>         send;
        std::vector<std::string>     packets;
        int                          result;
    } cases[] = {
        { "icon: two raw bytes, the state 0 among them", [&] { return ui_client_icon(&ctx, mute_off); },
          { std::string("B0002\x02\x00", 7) }, 7 },
        { "icon: a volume bar off", [&] { return ui_client_icon(&ctx, no_bar); },
          { std::string("B0002\x03\xff", 7) }, 7 },
        { "input: charset, initial text and length all sent",
          [&] { return ui_client_input2(&ctx, "Number", "DTMF", 12, "55"); },
          { "i0006Number", "S0004DTMF", "m000255", "L000212" }, 7 },
        { "input: \"dtmf\" is no charset, \"\" no text, 0 no length",
          [&] { return ui_client_input2(&ctx, "Number", "dtmf", 0, ""); }, { "i0006Number" }, 11 },
        { "input: no initial text given", [&] { return ui_client_input2(&ctx, "N", "ALPHABET", 5, nullptr); },
          { "i0001N", "S0008ALPHABET", "L00015" }, 6 },
        { "full-screen input", [&] { return ui_client_input(&ctx, "Name", "ALPHABET", 20); },
          { "I0004Name", "S0008ALPHABET", "L000220" }, 7 },
        { "full-screen password", [&] { return ui_client_input_password(&ctx, "PIN", "DTMF", -1); },
          { "P0003PIN", "S0004DTMF" }, 9 },
        { "password with a text", [&] { return ui_client_input_password2(&ctx, "PIN", "x", 4, "12"); },
          { "p0003PIN", "m000212", "L00014" }, 6 },
        { "menu password with a text",
          [&] { return ui_client_menu_input_password2(&ctx, "PIN", "DTMF", 4, "9"); },
          { "P0003PIN", "S0004DTMF", "m00019", "L00014" }, 6 },
        { "menu: items joined by line feeds", [&] { return ui_client_menu(&ctx, menu); },
          { "M0024Title\nCall List\nSettings" }, 29 },
        { "record menu", [&] { return ui_client_record_menu(&ctx, menu); },
          { "R0024Title\nCall List\nSettings" }, 29 },
        { "icons by name", [&] { return ui_client_show_icon_on(&ctx, "line1") + ui_client_show_icon_off(&ctx, "line1"); },
          { "N0005line1", "F0005line1" }, 20 },
        { "wallpaper", [&] { return ui_load_wallpaper(&ctx, ""); }, { "W0000" }, 5 },
        { "panel word", [&] { return ui_client_lock_oled(&ctx, "dison"); }, { "o0005dison" }, 10 },
        { "full-screen text", [&] { return ui_client_display_menu(&ctx, "<LHello"); },
          { "w0007<LHello" }, 12 },
        { "300 characters go whole", [&] { return ui_client_display(&ctx, t300.c_str()); },
          { pkt('T', t300) }, 305 },
        { "8,189 characters go", [&] { return ui_client_display(&ctx, t8189.c_str()); },
          { pkt('T', t8189) }, 8194 },
        { "8,190 characters are refused", [&] { return ui_client_display(&ctx, t8190.c_str()); },
          {}, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Taking the packet count first leaves earlier cases and their markers out of the
        // comparison. The marker then proves that nothing extra was sent, which is what the
        // refused text with its empty list relies on.
        size_t from = disp.conns[0].packets.size();
        EXPECT_EQ(c.result, c.send());
        EXPECT_EQ(c.packets, sent_before_mark(from));
    }
}

/* The copy of the last text is one program-wide buffer of 255 characters; the packet is not. */
TEST_F(UiClientTest, LastContentKeepsTheLastTextCutTo255)
{
    const std::string t300(300, 'x');
    ui_client_display(&ctx, t300.c_str());
    EXPECT_EQ(std::string(255, 'x'), last_content);

    ui_client_display_menu(&ctx, "menu text");
    EXPECT_STREQ("menu text", last_content);
    ui_client_display2(&ctx, "not kept");          /* no second connection: nothing sent */
    EXPECT_STREQ("menu text", last_content);

    // The kept text goes out as a 'T' packet although it was first sent as 'w': 5 header bytes and
    // 9 characters make 14. Redisplaying also empties the copy, so the next call sends the header
    // alone and returns 5.
    EXPECT_EQ(14, ui_client_redisplay(&ctx));
    EXPECT_STREQ("", last_content);
    EXPECT_EQ(5, ui_client_redisplay(&ctx));       /* the emptied copy: a packet of length 0 */
    EXPECT_EQ((std::vector<std::string>{ "T0300" + t300, "w0009menu text", "T0009menu text",
                                         "T0000" }),
              sent_before_mark(0));
}

/* display2 writes on the second connection alone. */
TEST_F(UiClientTest, Display2GoesOnTheSecondConnection)
{
    ASSERT_EQ(0, ui_client_open3(&ctx));
    // Index 1 exists in the server's list only once the second connection has been accepted.
    ASSERT_EQ(0, fake_display_wait_conns(&disp, 2));
    EXPECT_EQ(10, ui_client_display2(&ctx, "Hello"));
    ASSERT_EQ(0, fake_display_wait_packets(&disp, 1, 1));
    EXPECT_EQ(std::vector<std::string>{ "T0005Hello" }, fake_display_texts(&disp, 1));
    // An empty list up to the marker shows that the text did not go out on the first connection as
    // well.
    EXPECT_EQ(std::vector<std::string>{}, sent_before_mark(0));

    ui_client_close3(&ctx);
    EXPECT_EQ(-1, ctx.display_fd2);
    EXPECT_EQ(0, fake_display_wait_closed(&disp, 1));
}

/* A failed first write ends the sequence with -1; a later one does not stop it. */
TEST_F(UiClientTest, WriteFailures)
{
    ui_client broken;
    ui_client_init(&broken);
    // A descriptor of -1 makes the very first write fail, without involving the server.
    broken.display_fd = -1;
    EXPECT_EQ(-1, ui_client_input2(&broken, "N", "DTMF", 5, "1"));
    EXPECT_EQ(-1, ui_client_display(&broken, "x"));

    /* The server gone: the write fails, and the program lives on (no SIGPIPE). */
    fake_display_close(&disp, 0);
    EXPECT_EQ(-1, ui_client_display(&ctx, "after the server went"));
}

// The builder reports the whole packet size through len, header included: 5 + 5 = 10 for "hello".
// The caller owns the buffer and frees it. A payload of 8190 bytes gets a null pointer, the same
// limit the senders show.
TEST(UiClientPacket, BuilderLimits)
{
    size_t len = 0;
    char *p = ui_client_make_packet('T', "hello", 5, &len);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(10u, len);
    EXPECT_STREQ("T0005hello", p);           /* a NUL after the payload, not sent */
    free(p);
    std::string big(8190, 'a');
    EXPECT_EQ(nullptr, ui_client_make_packet('T', big.data(), big.size(), &len));
}

/* No memory for a packet: nothing is sent and the sequence stops there with 0. */
TEST_F(UiClientTest, NoMemoryForAPacket)
{
    size_t from = disp.conns[0].packets.size();
    // The argument picks which malloc fails, counted from here: 1 hits the only packet of the
    // display call, while 2 lets the 'I' packet through and hits the 'S' packet. The length packet
    // is then never tried, and the result is 0 although 6 bytes were sent.
    alloc_fault_fail_malloc(1);
    EXPECT_EQ(0, ui_client_display(&ctx, "lost"));
    EXPECT_EQ(1, alloc_fault_fired());
    alloc_fault_fail_malloc(2);                    /* the prompt goes, its 'S' cannot be built */
    EXPECT_EQ(0, ui_client_input(&ctx, "N", "DTMF", 5));
    EXPECT_EQ(1, alloc_fault_fired());
    // Disarmed before the marker is sent, since building that packet needs memory too.
    alloc_fault_disarm();
    EXPECT_EQ(std::vector<std::string>{ "I0001N" }, sent_before_mark(from));
}

/* The gateway records' byte forms, the codec map and the account's preferred codecs.  Wire
 * bytes are written out by hand here, so an encoder and a decoder that agree on a wrong
 * layout still fail. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "phone/media/mg_info.h"
#include "runtime/switches.h"

namespace {

sockaddr_in sin_of(const char *ip, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
}

/* A format's 51 bytes as the gateway sends them. */
std::vector<uint8_t> fmt_bytes(const std::string &name, uint8_t pt)
{
    // Starting from 51 zeros pads a short name with NULs and makes the fields not set here read as
    // 0.
    std::vector<uint8_t> b(51, 0);
    for (size_t i = 0; i < name.size() && i < 32; i++)
        b[i] = (uint8_t)name[i];
    b[32] = pt;
    // Least significant byte first: 0x40, 0x1F is 0x1F40, which is 8000.
    b[38] = 0x40, b[39] = 0x1F;                 /* clock rate 8000 */
    b[42] = 8;                                  /* frame bytes */
    return b;
}

// A head of 34 bytes, with the kind at 0, the name from 1 and the format count at 33, then 51
// bytes for each format; three formats make 34 + 153 = 187. The name copy has no limit of its own,
// so keep names to 32 characters or they run into the count.
std::vector<uint8_t> device_bytes(const std::string &name, int formats, uint8_t kind = 1)
{
    std::vector<uint8_t> b(34, 0);
    b[0] = kind;
    for (size_t i = 0; i < name.size(); i++)
        b[1 + i] = (uint8_t)name[i];
    b[33] = (uint8_t)formats;
    for (int i = 0; i < formats; i++) {
        // The name and payload type both carry the index, so a test can tell which format a
        // decoder stopped at or kept.
        auto f = fmt_bytes("c" + std::to_string(i), (uint8_t)i);
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

// A head of 35 bytes, with the name from 0 and the device count at 34, then the devices one after
// another without padding. Two devices of three formats give 35 + 2 * 187 = 409 bytes. Byte 33
// stays 0 unless a test sets it.
std::vector<uint8_t> gateway_bytes(const std::string &name, int devices, int formats_each)
{
    std::vector<uint8_t> b(35, 0);
    for (size_t i = 0; i < name.size(); i++)
        b[i] = (uint8_t)name[i];
    b[34] = (uint8_t)devices;
    for (int i = 0; i < devices; i++) {
        auto d = device_bytes("dev" + std::to_string(i), formats_each);
        b.insert(b.end(), d.begin(), d.end());
    }
    return b;
}

TEST(MgSin, EncodesInNetworkOrderAndNoneAsZeros)
{
    sockaddr_in sa = sin_of("10.0.0.5", 5004);
    uint8_t out[6];
    ASSERT_EQ(0, encode_sin(&sa, out));
    EXPECT_EQ((std::vector<uint8_t>{ 0x0A, 0x00, 0x00, 0x05, 0x13, 0x8C }), std::vector<uint8_t>(out, out + 6));
    ASSERT_EQ(0, encode_sin(nullptr, out));
    EXPECT_EQ(std::vector<uint8_t>(6, 0), std::vector<uint8_t>(out, out + 6));
    // Only the family differs from the address encoded above, so the family alone can be the
    // reason for the refusal.
    sockaddr_in v6 = sa;
    v6.sin_family = AF_INET6;
    EXPECT_EQ(-1, encode_sin(&v6, out));

    EXPECT_EQ(nullptr, decode_sin(std::vector<uint8_t>(6, 0).data()));
    const uint8_t wire[6] = { 0x0A, 0x00, 0x00, 0x05, 0x13, 0x8C };
    sockaddr_in *back = decode_sin(wire);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(AF_INET, back->sin_family);
    EXPECT_EQ(sa.sin_addr.s_addr, back->sin_addr.s_addr);
    EXPECT_EQ(5004, ntohs(back->sin_port));
    // The decoded address is a heap block that belongs to the caller.
    free(back);
}

TEST(MgFmt, LayoutNameLimitsAndCapacity)
{
    media_fmt f{};
    // Exactly as long as the name field, so nothing on the wire marks the end of the name and the
    // decoder has to end it itself.
    std::string name32(32, 'n');
    f.name = name32.data();
    f.payload_type = 0x112;                    /* only the low byte travels */
    f.bit_rate = 0x01020304;
    f.clock_rate = 8000;
    f.frame_bytes = 0x0A0B;
    f.samples_per_frame = 80;
    f.frames_per_packet = 2;
    f.frame_time = 10;
    uint8_t out[64];
    // A byte the encoder forgets to write shows up as 0xEE here, where a zeroed buffer would hide
    // it.
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(51, encode_media_fmt(&f, out, sizeof out));
    EXPECT_EQ('n', out[31]);                   /* 32 characters: no terminator */
    EXPECT_EQ(0x12, out[32]);
    // Numbers go least significant byte first: the bit rate at 33, the clock rate at 38, the frame
    // bytes at 42, then 80, 2 and 10 at 44, 46 and 48. Bytes 37 and 50 come out as zero, which the
    // 0xEE fill makes visible.
    EXPECT_EQ((std::vector<uint8_t>{ 0x04, 0x03, 0x02, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x0B, 0x0A, 80, 0, 2, 0, 10, 0, 0 }),
              std::vector<uint8_t>(out + 33, out + 51));
    // One byte short of a record. The decode below reads this same buffer, so the two refused
    // calls must also leave the bytes in it as they were.
    EXPECT_EQ(-1, encode_media_fmt(&f, out, 50));
    media_fmt nameless{};
    EXPECT_EQ(-1, encode_media_fmt(&nameless, out, sizeof out));

    media_fmt back{};
    EXPECT_EQ(-1, decode_media_fmt(out, 50, &back));
    ASSERT_EQ(51, decode_media_fmt(out, 51, &back));
    EXPECT_EQ(name32, back.name);
    EXPECT_EQ(0x12, back.payload_type);
    EXPECT_EQ(0x01020304, back.bit_rate);
    EXPECT_EQ(8000, back.clock_rate);
    EXPECT_EQ(0x0A0B, back.frame_bytes);
    EXPECT_EQ(10, back.frame_time);
    // The same struct is filled again below, so what the first decode put into it is released
    // here.
    media_fmt_free(&back);

    // A name over 32 characters is cut, not refused, and the record stays 51 bytes long, so the
    // payload type behind the name does not move.
    std::string name40(40, 'x');
    f.name = name40.data();
    ASSERT_EQ(51, encode_media_fmt(&f, out, sizeof out));
    ASSERT_EQ(51, decode_media_fmt(out, 51, &back));
    EXPECT_EQ(std::string(32, 'x'), back.name);
    media_fmt_free(&back);
}

TEST(MgChannel, EncodesBareAndWithFormat)
{
    // With no addresses and no format the record is its 33-byte head: id at 0, kind at 4, mode at
    // 8 and, from 9, room for four addresses of 6 bytes each, all zeros here.
    channel_info bare{};
    bare.id = 1;
    bare.kind = 1;
    bare.mode = 3;
    uint8_t out[100];
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(33, encode_channel_info(&bare, out, sizeof out));
    EXPECT_EQ((std::vector<uint8_t>{ 1, 0, 0, 0, 1, 0, 0, 0, 3 }), std::vector<uint8_t>(out, out + 9));
    EXPECT_EQ(std::vector<uint8_t>(24, 0), std::vector<uint8_t>(out + 9, out + 33));
    EXPECT_EQ(-1, encode_channel_info(&bare, out, 32));

    sockaddr_in remote = sin_of("192.0.2.7", 4000);
    media_fmt fmt{};
    char ulaw[] = "ulaw";
    fmt.name = ulaw;
    channel_info full = bare;
    full.remote_rtp = &remote;
    full.fmt = &fmt;
    // A format adds 51 bytes to the 33 of the head, so 84 is the least that fits and 83 is one too
    // few.
    EXPECT_EQ(-1, encode_channel_info(&full, out, 83));
    ASSERT_EQ(84, encode_channel_info(&full, out, sizeof out));
    // The remote RTP address is the third of the four, at 9 + 2 * 6 = 21; port 4000 is 0x0FA0.
    EXPECT_EQ((std::vector<uint8_t>{ 192, 0, 2, 7, 0x0F, 0xA0 }), std::vector<uint8_t>(out + 21, out + 27));
    EXPECT_EQ('u', out[33]);

    // An address that cannot be encoded fails the whole record; it is not sent as if it were
    // absent.
    sockaddr_in v6 = remote;
    v6.sin_family = AF_INET6;
    full.remote_rtp = &v6;
    EXPECT_EQ(-1, encode_channel_info(&full, out, sizeof out));
}

TEST(MgChannel, DecodesByLength)
{
    std::vector<uint8_t> wire(33, 0);
    wire[0] = 7;
    wire[8] = 3;
    const uint8_t rtp[6] = { 127, 0, 0, 1, 0x9C, 0x40 };
    memcpy(wire.data() + 9, rtp, 6);
    auto fmt = fmt_bytes("alaw", 8);

    // A channel is either the bare 33 bytes or at least 84 with a format. A length in between is a
    // format cut short and is refused. Bytes behind the format are accepted, and the result is
    // then the whole length, 100 and not 84.
    static const struct { size_t len; int rc; bool fmt; } cases[] = {
        { 32, -1, false }, { 33, 33, false }, { 34, -1, false }, { 50, -1, false },
        { 83, -1, false }, { 84, 84, true }, { 100, 100, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<uint8_t> in = wire;
        in.insert(in.end(), fmt.begin(), fmt.end());
        // The buffer holds at least 84 bytes even where the length passed is less. A decoder that
        // looks past its length therefore finds a good format and gives a wrong result, instead of
        // failing by chance.
        in.resize(c.len < in.size() ? in.size() : c.len, 0);
        channel_info info{};
        EXPECT_EQ(c.rc, decode_channel_info(in.data(), c.len, &info));
        if (c.rc > 0) {
            EXPECT_EQ(7, info.id);
            EXPECT_EQ(3, info.mode);
            ASSERT_NE(nullptr, info.local_rtp);
            EXPECT_EQ(40000, ntohs(info.local_rtp->sin_port));
            EXPECT_EQ(nullptr, info.remote_rtp);          /* six zero bytes */
            EXPECT_EQ(c.fmt, info.fmt != nullptr);
            if (info.fmt) {
                EXPECT_STREQ("alaw", info.fmt->name);
            }
        }
        channel_info_free(&info);
    }
}

TEST(MgGateway, DescriptionAndCapsAtSixteen)
{
    auto wire = gateway_bytes("gw", 2, 3);
    wire[33] = 0x2A;
    media_gateway_info gw{};
    // The count works both ways: on entry it is the room for devices, on return the number
    // decoded.
    gw.count = MG_MAX_DEVICES;
    ASSERT_EQ((int)wire.size(), decode_media_gateway_info(wire.data(), wire.size(), &gw));
    EXPECT_STREQ("gw", gw.name);
    EXPECT_EQ(0x022A, gw.value);               /* bytes 33 and 34, not interpreted */
    ASSERT_EQ(2, gw.count);
    EXPECT_STREQ("audio", gw.devices[1]->kind);
    EXPECT_STREQ("dev1", gw.devices[1]->name);
    ASSERT_EQ(3, gw.devices[1]->count);
    EXPECT_STREQ("c2", gw.devices[1]->formats[2]->name);
    media_gateway_info_free(&gw);

    auto many = gateway_bytes("gw", 20, 0);
    gw = {};
    // The first decode left 2 in the count, so the room has to be stated again before the struct
    // is reused.
    gw.count = MG_MAX_DEVICES;
    // Twenty devices without formats, 35 + 20 * 34 = 715 bytes. The four that find no room are no
    // error, so the result must still be positive.
    EXPECT_LT(0, decode_media_gateway_info(many.data(), many.size(), &gw));
    EXPECT_EQ(16, gw.count);
    media_gateway_info_free(&gw);
}

/* A device announcing more formats than it has room for keeps 16, and the device behind it
 * is still read from where it begins. */
TEST(MgGateway, DeviceOverItsCapacityLeavesTheNextDeviceIntact)
{
    std::vector<uint8_t> wire(35, 0);
    wire[34] = 2;
    // The big device takes 34 + 20 * 51 = 1054 bytes, so the next begins at 35 + 1054 = 1089. A
    // decoder that stepped over only the 16 formats it keeps would look for it at 885, in the
    // middle of the formats. Kind 2 tells the second device from the first.
    auto big = device_bytes("big", 20), next = device_bytes("next", 1, 2);
    wire.insert(wire.end(), big.begin(), big.end());
    wire.insert(wire.end(), next.begin(), next.end());
    media_gateway_info gw{};
    gw.count = MG_MAX_DEVICES;
    ASSERT_EQ((int)wire.size(), decode_media_gateway_info(wire.data(), wire.size(), &gw));
    ASSERT_EQ(2, gw.count);
    EXPECT_EQ(16, gw.devices[0]->count);
    EXPECT_STREQ("c15", gw.devices[0]->formats[15]->name);
    EXPECT_STREQ("next", gw.devices[1]->name);
    EXPECT_STREQ("video", gw.devices[1]->kind);
    media_gateway_info_free(&gw);
}

TEST(MgGateway, FailuresKeepWhatWasDecoded)
{
    /* A format cut short: the device keeps the ones before it. */
    auto dev = device_bytes("d", 3);
    device_info d{};
    d.count = MG_MAX_FORMATS;
    // 187 bytes less 10 leave 177. The third format begins at 34 + 2 * 51 = 136 and has 41 of its
    // 51 bytes, so two are kept although the call fails.
    EXPECT_EQ(-1, decode_device_info(dev.data(), dev.size() - 10, &d));
    EXPECT_EQ(2, d.count);
    device_info_free(&d);

    // The short device is one byte under the 34-byte head and filled with ones, so its kind is
    // valid and only the length can be at fault. The other two have a full head and a kind that is
    // neither 1 nor 2.
    static const struct { const char *what; std::vector<uint8_t> wire; } refused[] = {
        { "short device", std::vector<uint8_t>(33, 1) },
        { "kind 5", device_bytes("d", 0, 5) },
        { "kind 0", device_bytes("d", 0, 0) },
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        device_info x{};
        x.count = MG_MAX_FORMATS;
        EXPECT_EQ(-1, decode_device_info(c.wire.data(), c.wire.size(), &x));
        device_info_free(&x);
    }

    /* The second device fails: it is freed, the first stays. */
    auto gwire = gateway_bytes("gw", 2, 1);
    // The first device takes 34 + 51 bytes after the 35-byte head, so byte 120 is the first of the
    // second device.
    gwire[35 + 34 + 51] = 9;                   /* the second device's kind */
    media_gateway_info gw{};
    gw.count = MG_MAX_DEVICES;
    EXPECT_EQ(-1, decode_media_gateway_info(gwire.data(), gwire.size(), &gw));
    EXPECT_EQ(1, gw.count);
    EXPECT_STREQ("dev0", gw.devices[0]->name);
    media_gateway_info_free(&gw);

    gw = {};
    gw.count = MG_MAX_DEVICES;
    // One byte less than the gateway's head.
    EXPECT_EQ(-1, decode_media_gateway_info(gwire.data(), 34, &gw));
}

TEST(MgMap, Lookups)
{
    // Several gateway names may share one payload type, as the three g729 forms share 18. The
    // match is exact in case, so "G729" finds nothing.
    static const struct { const char *mg; int pt; } by_mg[] = {
        { "ulaw", 0 }, { "alaw", 8 }, { "g7231", 4 }, { "g729", 18 }, { "g729a", 18 },
        { "g729ab", 18 }, { "gsm", 3 }, { "G729", -1 }, { "ilbc", -1 }, { "", -1 },
    };
    for (const auto &c : by_mg) {
        SCOPED_TRACE(c.mg);
        mg_map_item *m = find_mg_item_by_mg(c.mg);
        EXPECT_EQ(c.pt, m ? m->payload_type : -1);
    }
    // SDP names, unlike gateway names, match in any case, and a trailing "/1" is accepted. The
    // clock rate is required: "PCMA" alone finds no row.
    static const struct { const char *sdp; const char *row; } by_sdp[] = {
        { "PCMU/8000", "PCMU/8000" }, { "pcmu/8000/1", "PCMU/8000" }, { "g729/8000", "G729/8000" },
        { "PCMA", nullptr }, { "telephone-event/8000", nullptr },
    };
    for (const auto &c : by_sdp) {
        SCOPED_TRACE(c.sdp);
        mg_map_item *m = find_mg_item_by_sdp(c.sdp);
        // EXPECT_STREQ takes two null pointers as equal, so one check serves the found and the
        // missing rows.
        EXPECT_STREQ(c.row, m ? m->sdp_name : nullptr);
    }
    ASSERT_NE(nullptr, find_mg_item_by_pt(4));
    // "g7231" also leads to payload type 4, so going from a name to a number and back need not
    // return the same name.
    EXPECT_STREQ("g723", find_mg_item_by_pt(4)->mg_name);
    EXPECT_EQ(nullptr, find_mg_item_by_pt(101));
    EXPECT_EQ(nullptr, find_mg_item_by_mg(nullptr));

    // The marks sit in the one shared table, whose end is a row without a gateway name. Two rows
    // are marked first so that the reset has something to clear.
    find_mg_item_by_pt(8)->used = 1;
    find_mg_item_by_pt(0)->used = 1;
    mg_map_reset();
    for (mg_map_item *m = mg_map; m->mg_name; m++)
        EXPECT_EQ(0, m->used) << m->mg_name;
}

// The environment belongs to the whole process, so the preference is removed and the switches are
// reset after each test; otherwise the next one could see this one's list.
struct PreferredCodecs : ::testing::Test {
    void SetUp() override { gi_syscfg_type = 1; }   /* the configuration comes from the environment */
    void TearDown() override
    {
        unsetenv("P1_AUDIO_CODEC_PREFERENCE");
        switches_reset();
    }
};

TEST_F(PreferredCodecs, TokensSeparatorsRepeatsAndUnknowns)
{
    // Unset and empty differ: without the variable all seven codecs are offered, with an empty one
    // none. Order follows the value and a repeat is dropped. An unknown name is passed over and
    // reading goes on, as with "speex, ulaw", but an empty token ends the list, so "ilbc,,ulaw"
    // gives nothing.
    static const struct { const char *value; std::vector<std::string> codecs; } cases[] = {
        { nullptr, { "ulaw", "alaw", "g7231", "g729", "g729a", "g729ab", "gsm" } },
        { "g729 , alaw : ulaw", { "g729", "alaw", "ulaw" } },
        { "g729;alaw", { "g729" } },                      /* ';' ends the list */
        { "G729", {} },                                    /* names keep their case */
        { "alaw,alaw,gsm", { "alaw", "gsm" } },
        { "g729a g729ab", { "g729a", "g729ab" } },         /* white space alone separates */
        { "ilbc,,ulaw", { } },                             /* the second ',' is an empty token */
        { "speex, ulaw", { "ulaw" } },
        { "", {} },
    };
    std::string long_token = std::string(70, 'u') + ",gsm";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("P1_AUDIO_CODEC_PREFERENCE", c.value, 1);
        else
            unsetenv("P1_AUDIO_CODEC_PREFERENCE");
        char name[] = "audio0";
        device_info *d = build_mg_info(1, name);
        ASSERT_NE(nullptr, d);
        EXPECT_STREQ("audio", d->kind);
        // This compares pointers: the device keeps the caller's name, not a copy, so the name must
        // live as long as the device.
        EXPECT_EQ(name, d->name);
        std::vector<std::string> got;
        for (int i = 0; i < d->count; i++)
            got.push_back(d->formats[i]->name);
        EXPECT_EQ(c.codecs, got);
        EXPECT_EQ(nullptr, d->formats[d->count]);          /* the list ends with an empty slot */
        // A built device is released with a plain free, where the decoded ones above go through
        // device_info_free.
        free(d);
    }
    setenv("P1_AUDIO_CODEC_PREFERENCE", long_token.c_str(), 1);
    device_info *d = build_mg_info(1, "x");
    ASSERT_EQ(1, d->count);                                /* too long to name a codec: passed over */
    EXPECT_STREQ("gsm", d->formats[0]->name);
    EXPECT_EQ(8000, d->formats[0]->clock_rate);
    free(d);
}

}  // namespace

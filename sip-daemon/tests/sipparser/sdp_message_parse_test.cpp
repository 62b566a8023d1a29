/*
 * Checks how SDP text is read into a description and written back. The parse tests feed whole
 * texts through parse or parse_ok and look at the result with accessors, where media position -1
 * means the session part and 0 the first m= line. The print tests compare the written text with
 * the input byte for byte, copy descriptions, and remove required fields to see the writer refuse.
 * Descriptions are held by sdp_ptr, so they are released even when a failed ASSERT leaves a test
 * early.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sipparser/sdp_message.h"
#include "sdp_offers.h"

namespace {

// Makes unique_ptr release a description through sdp_message_free, which also has to free the
// lists and texts inside it; a plain delete would not fit.
struct sdp_deleter {
    void operator()(sdp_message *s) const { sdp_message_free(s); }
};
using sdp_ptr = std::unique_ptr<sdp_message, sdp_deleter>;

/* Parses into a fresh description; rc tells how it went, the description is kept either way. */
sdp_ptr parse(const std::string &text, int *rc)
{
    sdp_message *sdp = nullptr;
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can only be used in a
    // function that returns void.
    EXPECT_EQ(0, sdp_message_init(&sdp));
    *rc = sdp_message_parse(sdp, text.c_str());
    // Handed back even when rc is -1, so that a test can look at the lines read before the failure
    // and the record is still freed.
    return sdp_ptr(sdp);
}

// For texts that must be accepted. A refusal is reported with the text itself, but the test goes
// on with whatever was read.
sdp_ptr parse_ok(const std::string &text)
{
    int rc;
    sdp_ptr sdp = parse(text, &rc);
    EXPECT_EQ(0, rc) << text;
    return sdp;
}

// Returns the written text, or "(failed)" when the writer refuses, which then differs from the
// expected text in the comparison. On refusal the writer must also leave no text behind.
std::string print(sdp_message *sdp)
{
    char *text = nullptr;
    if (sdp_message_to_str(sdp, &text) != 0) {
        EXPECT_EQ(nullptr, text);
        return "(failed)";
    }
    // Copied first, because the heap text belongs to the caller and is freed on the next line.
    std::string s = text;
    free(text);
    return s;
}

int media_count(sdp_message *sdp)
{
    return ksip_list_size(sdp->m_medias);
}

// Swaps each '\n' for the given line end, so one text serves all three forms: with "\r", "v=0\n"
// becomes "v=0\r".
std::string with_ends(const char *lines, const char *eol)
{
    std::string out;
    for (const char *p = lines; *p; p++) {
        if (*p == '\n')
            out += eol;
        else
            out += *p;
    }
    return out;
}

// The smallest useful offer: the required v, o and t lines and one media. Its last line is ended
// too, as an unended last line can make the parser refuse the text, which AcceptedAndRefused shows
// with t=.
const char BASIC[] =
    "v=0\n"
    "o=- 1 1 IN IP4 10.0.0.1\n"
    "s=-\n"
    "t=0 0\n"
    "m=audio 5004 RTP/AVP 0 8 101\n"
    "a=rtpmap:101 telephone-event/8000\n";

}  // namespace

/* CR LF, a lone LF and a lone CR all end a line. */
TEST(SdpParse, BasicOfferWithEveryLineEnd)
{
    for (const char *eol : { "\r\n", "\n", "\r" }) {
        // Names the line end in a failure report, where the raw characters would be invisible. A
        // lone CR is told from CR LF by its second character, which is the terminating zero.
        SCOPED_TRACE(eol[0] == '\r' ? (eol[1] ? "CRLF" : "CR") : "LF");
        sdp_ptr sdp = parse_ok(with_ends(BASIC, eol));
        EXPECT_STREQ("0", sdp_message_v_version_get(sdp.get()));
        EXPECT_STREQ("10.0.0.1", sdp_message_o_addr_get(sdp.get()));
        ASSERT_EQ(1, media_count(sdp.get()));
        EXPECT_STREQ("audio", sdp_message_m_media_get(sdp.get(), 0));
        EXPECT_STREQ("5004", sdp_message_m_port_get(sdp.get(), 0));
        EXPECT_STREQ("RTP/AVP", sdp_message_m_proto_get(sdp.get(), 0));
        EXPECT_STREQ("0", sdp_message_m_payload_get(sdp.get(), 0, 0));
        EXPECT_STREQ("8", sdp_message_m_payload_get(sdp.get(), 0, 1));
        EXPECT_STREQ("101", sdp_message_m_payload_get(sdp.get(), 0, 2));
        // The m= line has three formats, at positions 0 to 2; asking for the next one gives null,
        // which is how a caller can find the end.
        EXPECT_EQ(nullptr, sdp_message_m_payload_get(sdp.get(), 0, 3));
        EXPECT_STREQ("rtpmap", sdp_message_a_att_field_get(sdp.get(), 0, 0));
        EXPECT_STREQ("101 telephone-event/8000", sdp_message_a_att_value_get(sdp.get(), 0, 0));
        // The rtpmap line follows m= and so belongs to media 0; the session part must have no
        // attribute.
        EXPECT_EQ(nullptr, sdp_message_attribute_get(sdp.get(), -1, 0));
    }
}

/* Each case is BASIC with one change, or a whole text; "" as rc 0 means accepted. */
TEST(SdpParse, AcceptedAndRefused)
{
    // The rc column is what sdp_message_parse must return: 0 for accepted, -1 for refused. A line
    // out of order is refused while the time lines are still to come. A line of a known type with
    // a malformed value is refused even after them, as in "m=audio 5004/ RTP/AVP 0". Numbers are
    // not range-checked, since the port is kept as text.
    static const struct { const char *name; const char *text; int rc; } cases[] = {
        { "s before o", "v=0\r\ns=-\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\n", 0 },
        { "no s at all", "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\n", 0 },
        { "last line unended", "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0", -1 },
        { "t with one token", "v=0\r\no=- 1 1 IN IP4 h\r\nt=0\r\n", -1 },
        { "no v first", "o=- 1 1 IN IP4 h\r\nv=0\r\nt=0 0\r\n", -1 },
        { "no o", "v=0\r\ns=-\r\nt=0 0\r\n", -1 },
        { "no t", "v=0\r\no=- 1 1 IN IP4 h\r\nm=audio 1 RTP/AVP 0\r\n", -1 },
        { "o with five tokens", "v=0\r\no=- 1 1 IN IP4\r\nt=0 0\r\n", -1 },
        { "o with a double space", "v=0\r\no=-  1 1 IN IP4 h\r\nt=0 0\r\n", -1 },
        { "empty value", "v=\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\n", -1 },
        { "no = anywhere", "hello\r\n", -1 },
        { "empty text", "", -1 },
        { "starts with =", "=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\n", -1 },
        { "line out of order before t", "v=0\r\no=- 1 1 IN IP4 h\r\na=x\r\nt=0 0\r\n", -1 },
        { "b without colon", "v=0\r\no=- 1 1 IN IP4 h\r\nb=AS64\r\nt=0 0\r\n", -1 },
        { "m without formats or space",
          "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 5004 RTP/AVP\r\n", -1 },
        { "m with a double space",
          "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0  8\r\n", -1 },
        { "m with an empty port count",
          "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 5004/ RTP/AVP 0\r\n", -1 },
        { "fmtp with a colon and no value",
          "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\na=fmtp:\r\n", -1 },
        { "attribute without a name",
          "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\na=:x\r\n", -1 },
        { "c with an empty ttl", "v=0\r\no=- 1 1 IN IP4 h\r\nc=IN IP4 h/\r\nt=0 0\r\n", -1 },
        { "k with an empty method", "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nk=:x\r\n", -1 },
        { "port out of range stays text",
          "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 999999999999 RTP/AVP 0\r\n", 0 },
        { "fmtp flag without value",
          "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\na=fmtp\r\n", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int rc;
        sdp_ptr sdp = parse(c.text, &rc);
        EXPECT_EQ(c.rc, rc);
    }
}

TEST(SdpParse, LineForms)
{
    // One text with many line forms. Lines before m= land in the session part, read with position
    // -1, and those after it in media 0. The types c, b, k and a appear in both places, so a value
    // stored on the wrong level shows up.
    sdp_ptr sdp = parse_ok("v=0\r\n"
                           "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5 extra\r\n"
                           "s=SDP Seminar\r\n"
                           "i=A Seminar on the session description protocol\r\n"
                           "u=http://www.example.com/seminars/sdp.pdf\r\n"
                           "e=j.doe@example.com (Jane Doe)\r\n"
                           "e=second@example.com\r\n"
                           "p=+1 617 555-6011\r\n"
                           "c=IN IP4 224.2.1.1/127/3\r\n"
                           "b=CT:128\r\n"
                           "t=2873397496 2873404696\r\n"
                           "r=7d 1h 0 25h\r\n"
                           "t=0 0\r\n"
                           "z=2882844526 -1h 2898848070 0\r\n"
                           "k=uri:http://example.com/key:1\r\n"
                           "a=recvonly\r\n"
                           "a=tool:x:y\r\n"
                           "m=audio 49170/2 RTP/AVP 0 \r\n"
                           "i=voice\r\n"
                           "c=IN IP4 224.2.1.2/64\r\n"
                           "c=IN IP4 10.0.0.9\r\n"
                           "b=AS:64\r\n"
                           "k=prompt\r\n"
                           "a=ptime:20\r\n");
    sdp_message *s = sdp.get();
    EXPECT_STREQ("10.47.16.5 extra", sdp_message_o_addr_get(s));   /* the address runs to the end */
    EXPECT_STREQ("SDP Seminar", sdp_message_s_name_get(s));
    EXPECT_STREQ("second@example.com", sdp_message_e_email_get(s, 1));
    EXPECT_STREQ("+1 617 555-6011", sdp_message_p_phone_get(s, 0));
    EXPECT_STREQ("224.2.1.1", sdp_message_c_addr_get(s, -1, 0));
    EXPECT_STREQ("127", sdp_message_c_addr_multicast_ttl_get(s, -1, 0));
    EXPECT_STREQ("3", sdp_message_c_addr_multicast_int_get(s, -1, 0));
    EXPECT_STREQ("CT", sdp_message_b_bwtype_get(s, -1, 0));
    EXPECT_STREQ("2873404696", sdp_message_t_stop_time_get(s, 0));
    // An r= line belongs to the t= line before it. The two positions select the time description
    // and then the repeat inside it, so 0, 0 is the line between the two t= lines.
    EXPECT_STREQ("7d 1h 0 25h", sdp_message_r_repeat_get(s, 0, 0));
    EXPECT_STREQ("0", sdp_message_t_start_time_get(s, 1));
    EXPECT_STREQ("2882844526 -1h 2898848070 0", sdp_message_z_adjustments_get(s));
    EXPECT_STREQ("uri", sdp_message_k_keytype_get(s, -1));
    // The key line is cut at its first colon. The later ones, in "http:" and before the 1, stay
    // part of the data.
    EXPECT_STREQ("http://example.com/key:1", sdp_message_k_keydata_get(s, -1));
    EXPECT_STREQ("recvonly", sdp_message_a_att_field_get(s, -1, 0));
    // No colon in "recvonly" means a null value, not an empty one. In "tool:x:y" the first colon
    // ends the name, and the rest, "x:y", is the value.
    EXPECT_EQ(nullptr, sdp_message_a_att_value_get(s, -1, 0));
    EXPECT_STREQ("x:y", sdp_message_a_att_value_get(s, -1, 1));

    EXPECT_STREQ("49170", sdp_message_m_port_get(s, 0));
    // From "49170/2": the part after the slash is the number of ports, kept apart from the port
    // itself.
    EXPECT_STREQ("2", sdp_message_m_number_of_port_get(s, 0));
    EXPECT_STREQ("0", sdp_message_m_payload_get(s, 0, 0));
    EXPECT_EQ(nullptr, sdp_message_m_payload_get(s, 0, 1));   /* trailing space: no empty format */
    EXPECT_STREQ("voice", sdp_message_i_info_get(s, 0));
    EXPECT_STREQ("64", sdp_message_c_addr_multicast_ttl_get(s, 0, 0));
    EXPECT_EQ(nullptr, sdp_message_c_addr_multicast_int_get(s, 0, 0));
    // A media may have several c= lines; the last argument selects among them, so 1 is the second,
    // which has no slash and therefore no TTL.
    EXPECT_STREQ("10.0.0.9", sdp_message_c_addr_get(s, 0, 1));
    EXPECT_EQ(nullptr, sdp_message_c_addr_multicast_ttl_get(s, 0, 1));
    EXPECT_STREQ("prompt", sdp_message_k_keytype_get(s, 0));
    EXPECT_EQ(nullptr, sdp_message_k_keydata_get(s, 0));
    EXPECT_STREQ("ptime", sdp_message_a_att_field_get(s, 0, 0));
}

/* After the time lines the description ends quietly: at the end of the text, at an empty line
 * or at a line that fits nowhere.  What follows is not read. */
TEST(SdpParse, EndsQuietlyAfterTheTimeLines)
{
    // The rest column is put after a session that already has its t= line. The medias column
    // counts the m= lines that must have been read, and attrs0 the attributes of the first one. In
    // "b after a" both a=x and a=y are stored, giving 2, but the parse then ends before m=video,
    // giving 1 media.
    static const struct { const char *name; const char *rest; int medias; int attrs0; } cases[] = {
        { "empty line", "m=audio 1 RTP/AVP 0\r\n\r\nm=video 2 RTP/AVP 31\r\n", 1, 0 },
        { "unknown type x", "m=audio 1 RTP/AVP 0\r\nx=1\r\nm=video 2 RTP/AVP 31\r\n", 1, 0 },
        { "r after media", "m=audio 1 RTP/AVP 0\r\nr=1 2\r\nm=video 2 RTP/AVP 31\r\n", 1, 0 },
        /* b after a is out of order, yet that last pass still takes it for the media. */
        { "b after a", "m=audio 1 RTP/AVP 0\r\na=x\r\nb=AS:64\r\na=y\r\nm=video 2 RTP/AVP 31\r\n",
          1, 2 },
        /* A line without '=' is read together with the next line's value. */
        { "line without =", "m=audio 1 RTP/AVP 0\r\ngarbage\r\na=sendonly\r\n", 1, 1 },
        { "two medias", "m=audio 1 RTP/AVP 0\r\na=x\r\nm=video 2 RTP/AVP 31\r\n", 2, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Ending early still returns 0, so a caller cannot tell from the result that lines were
        // left unread. Only the counts below show it.
        sdp_ptr sdp = parse_ok(std::string("v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\n") + c.rest);
        EXPECT_EQ(c.medias, media_count(sdp.get()));
        EXPECT_EQ(c.attrs0,
                  ksip_list_size(static_cast<sdp_media *>(ksip_list_get(sdp->m_medias, 0))->a_attributes));
    }
    // The counts above do not show where the late b= line went; this checks that it is stored in
    // media 0.
    sdp_ptr sdp = parse_ok("v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n"
                           "a=x\r\nb=AS:64\r\n");
    EXPECT_STREQ("AS", sdp_message_b_bwtype_get(sdp.get(), 0, 0));
    // The assignment frees the previous description. The check shows that the joined line gives
    // the attribute "sendonly", with nothing of "garbage" in its name.
    sdp = parse_ok("v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\ngarbage\r\na=sendonly\r\n");
    EXPECT_STREQ("sendonly", sdp_message_a_att_field_get(sdp.get(), 0, 0));
}

/* A failing line leaves what was read before it; the caller frees the whole (ASan checks). */
TEST(SdpParse, FailureKeepsEarlierLines)
{
    int rc;
    sdp_ptr sdp = parse("v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n"
                        "a=rtpmap:0 PCMU/8000\r\nm=video 2/ RTP/AVP 31\r\n", &rc);
    EXPECT_EQ(-1, rc);
    // The refused line "m=video 2/ RTP/AVP 31" must not leave a half-filled media in the list, so
    // the count is 1 and not 2.
    EXPECT_EQ(1, media_count(sdp.get()));
    EXPECT_STREQ("rtpmap", sdp_message_a_att_field_get(sdp.get(), 0, 0));
}

TEST(SdpParse, RealWorldOffers)
{
    sdp_ptr sdp = parse_ok(OFFER_G711_G729_DTMF);
    EXPECT_EQ(4, ksip_list_size(static_cast<sdp_media *>(ksip_list_get(sdp->m_medias, 0))->m_payloads));
    // Compares the part of the fourth attribute's value after its first space, leaving out the
    // token in front of it.
    EXPECT_STREQ("annexb=no", strchr(sdp_message_a_att_value_get(sdp.get(), 0, 3), ' ') + 1);

    sdp = parse_ok(OFFER_AUDIO_VIDEO);
    ASSERT_EQ(2, media_count(sdp.get()));
    // The session and each media have bandwidth lists of their own: -1 reads the session's 512,
    // and 1 the second media's 448.
    EXPECT_STREQ("512", sdp_message_b_bandwidth_get(sdp.get(), -1, 0));
    EXPECT_STREQ("448", sdp_message_b_bandwidth_get(sdp.get(), 1, 0));

    sdp = parse_ok(OFFER_T38);
    EXPECT_STREQ("image", sdp_message_m_media_get(sdp.get(), 0));
    EXPECT_STREQ("udptl", sdp_message_m_proto_get(sdp.get(), 0));
    // Formats are kept as text, so a name such as "t38" is stored just like a payload number.
    EXPECT_STREQ("t38", sdp_message_m_payload_get(sdp.get(), 0, 0));
    EXPECT_STREQ("T38MaxBitRate", sdp_message_a_att_field_get(sdp.get(), 0, 1));

    sdp = parse_ok(OFFER_HOLD);
    EXPECT_STREQ("0.0.0.0", sdp_message_c_addr_get(sdp.get(), -1, 0));
    EXPECT_STREQ("sendonly", sdp_message_a_att_field_get(sdp.get(), 0, 2));
}

/* ---------------------------------------------------------------- serialiser and copy */

TEST(SdpPrint, EveryLineInItsOrder)
{
    // The lines stand in the order the writer uses, so the output must equal the input exactly.
    // Two r= lines before the second t= check that repeats are written with their own time
    // description, and the last media checks that a block without further lines is complete.
    const char *text =
        "v=0\r\n"
        "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\r\n"
        "s=SDP Seminar\r\n"
        "i=info\r\n"
        "u=http://www.example.com/sdp.pdf\r\n"
        "e=j.doe@example.com\r\n"
        "p=+1 617 555-6011\r\n"
        "c=IN IP4 224.2.1.1/127/3\r\n"
        "b=CT:128\r\n"
        "t=2873397496 2873404696\r\n"
        "r=7d 1h 0 25h\r\n"
        "r=1d 1h 0 1h\r\n"
        "t=0 0\r\n"
        "z=2882844526 -1h\r\n"
        "k=clear:secret:2\r\n"
        "a=recvonly\r\n"
        "m=audio 49170/2 RTP/AVP 0 8\r\n"
        "i=voice\r\n"
        "c=IN IP4 10.0.0.9\r\n"
        "b=AS:64\r\n"
        "k=prompt\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "m=video 51372 RTP/AVP 31\r\n";
    sdp_ptr sdp = parse_ok(text);
    EXPECT_EQ(text, print(sdp.get()));

    sdp_message *copy = nullptr;
    ASSERT_EQ(0, sdp_message_clone(sdp.get(), &copy));
    // The copy belongs to the caller and is freed apart from the original, so it needs an owner of
    // its own.
    sdp_ptr owned(copy);
    EXPECT_NE(sdp.get(), copy);
    // Comparing the written texts covers all the fields at once, where comparing pointers would
    // say nothing about the content.
    EXPECT_EQ(text, print(copy));
}

TEST(SdpPrint, OfferBuiltByAccessors)
{
    sdp_message *s = nullptr;
    ASSERT_EQ(0, sdp_message_init(&s));
    // Takes ownership right after init, so a failing assertion further down does not leak; s stays
    // usable as a plain pointer for the accessor calls.
    sdp_ptr sdp(s);
    sdp_message_v_version_set(s, strdup("0"));
    // These calls take over the heap texts, hence the strdup on each literal and no free in the
    // test.
    sdp_message_o_origin_set(s, strdup("userX"), strdup("1"), strdup("1"), strdup("IN"),
                             strdup("IP4"), strdup("192.168.1.20"));
    // The null is the TTL and "2" the address count. The writer then puts out a single "/2", which
    // matters for the copy below.
    sdp_message_c_connection_add(s, -1, strdup("IN"), strdup("IP4"), strdup("192.168.1.20"),
                                 nullptr, strdup("2"));
    // The media has to be added first, because the payload and attribute calls address it by its
    // position, 0. The null stands for the port count and keeps a "/" out of the m= line.
    sdp_message_m_media_add(s, strdup("audio"), strdup("10000"), nullptr, strdup("RTP/AVP"));
    sdp_message_m_payload_add(s, 0, strdup("0"));
    sdp_message_a_attribute_add(s, 0, strdup("sendrecv"), nullptr);
    /* No s= and no t=: printing still works, copying cannot. */
    EXPECT_EQ("v=0\r\no=userX 1 1 IN IP4 192.168.1.20\r\nc=IN IP4 192.168.1.20/2\r\n"
              "m=audio 10000 RTP/AVP 0\r\na=sendrecv\r\n",
              print(s));
    // An invalid non-null start value, so the null check after the failed clone proves that the
    // call itself cleared the pointer.
    sdp_message *copy = reinterpret_cast<sdp_message *>(1);
    EXPECT_EQ(-1, sdp_message_clone(s, &copy));
    EXPECT_EQ(nullptr, copy);

    /* With a t= line it copies; a count without a TTL comes back as the TTL. */
    sdp_message_t_time_descr_add(s, strdup("0"), strdup("0"));
    ASSERT_EQ(0, sdp_message_clone(s, &copy));
    sdp_ptr owned(copy);
    EXPECT_STREQ("2", sdp_message_c_addr_multicast_ttl_get(copy, -1, 0));
    EXPECT_EQ(nullptr, sdp_message_c_addr_multicast_int_get(copy, -1, 0));
}

/* Each case takes one required text away from a printable description. */
TEST(SdpPrint, RequiredFieldsMissing)
{
    // Each function returns the address of the text pointer inside the description, not the text,
    // so the loop below can both free the text and clear the field. Lambdas without captures
    // convert to plain function pointers.
    static const struct { const char *name; char **(*field)(sdp_message *); } cases[] = {
        { "version", [](sdp_message *s) { return &s->v_version; } },
        { "origin user", [](sdp_message *s) { return &s->o_username; } },
        { "origin address", [](sdp_message *s) { return &s->o_addr; } },
        { "connection address", [](sdp_message *s) { return &s->c_connection->c_addr; } },
        { "bandwidth value",
          [](sdp_message *s) { return &sdp_message_bandwidth_get(s, -1, 0)->b_bandwidth; } },
        { "time stop",
          [](sdp_message *s) {
              return &static_cast<sdp_time_descr *>(ksip_list_get(s->t_descrs, 0))->t_stop_time;
          } },
        { "key method", [](sdp_message *s) { return &s->k_key->k_keytype; } },
        { "attribute name",
          [](sdp_message *s) { return &sdp_message_attribute_get(s, 0, 0)->a_att_field; } },
        { "media port",
          [](sdp_message *s) {
              return &static_cast<sdp_media *>(ksip_list_get(s->m_medias, 0))->m_port;
          } },
        { "media protocol",
          [](sdp_message *s) {
              return &static_cast<sdp_media *>(ksip_list_get(s->m_medias, 0))->m_proto;
          } },
    };
    // Holds each optional line that a case reaches into, c, b, k, m and a; without them the
    // functions in the table would have no record to point at.
    const char *text = "v=0\r\no=- 1 1 IN IP4 h\r\nc=IN IP4 h\r\nb=AS:1\r\nt=0 0\r\nk=prompt\r\n"
                       "m=audio 1 RTP/AVP 0\r\na=sendrecv\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed anew for each case, so that exactly one field is missing at a time.
        sdp_ptr sdp = parse_ok(text);
        // Shows that the description prints before the field is removed, so the refusal below can
        // only come from the missing text.
        ASSERT_EQ(text, print(sdp.get()));
        char **field = c.field(sdp.get());
        // The text is freed here and the field then cleared; otherwise sdp_message_free would free
        // the same text again when sdp goes out of scope.
        free(*field);
        *field = nullptr;
        // Starts as an invalid non-null pointer, so the null check proves that the writer resets
        // it when it refuses.
        char *out = reinterpret_cast<char *>(1);
        EXPECT_EQ(-1, sdp_message_to_str(sdp.get(), &out));
        EXPECT_EQ(nullptr, out);
    }
}

/* Far past the first buffer: the text grows and nothing is cut. */
TEST(SdpPrint, LongDescriptionIsWhole)
{
    std::string text = "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n";
    // Adds 600 lines of 28 to 30 characters, 17890 in all. The running number makes each line
    // different, so a line lost, repeated or cut where the buffer grows breaks the comparison.
    for (int i = 0; i < 600; i++)
        text += "a=fmtp:" + std::to_string(i) + " mode=20;annexb=no\r\n";
    sdp_ptr sdp = parse_ok(text);
    EXPECT_EQ(text, print(sdp.get()));
}

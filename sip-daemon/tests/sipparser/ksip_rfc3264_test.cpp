/*
 * Tests the table of local media formats, the matching of an offer against it and the building of
 * the answer. The fixture makes a fresh table of six records for each of its tests, and offers are
 * parsed from text. Matching fills four result arrays with records of that table. An answer takes
 * a fixed order of steps: prepare a text skeleton from the offer, parse it into a message, match
 * one media position, then complete the parsed answer with the matched records. Tests of the steps
 * alone check limits, failure codes and what a failed call leaves behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sipparser/ksip_rfc3264.h"
#include "sdp_offers.h"

namespace {

// Lets a unique_ptr release a message with the parser's own free function, also when a test stops
// early at an ASSERT or assigns the next offer to the same variable.
struct sdp_deleter {
    void operator()(sdp_message *s) const { sdp_message_free(s); }
};
using sdp_ptr = std::unique_ptr<sdp_message, sdp_deleter>;

sdp_ptr parse(const char *text)
{
    sdp_message *sdp = nullptr;
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns one. After a failed parse the test goes on with whatever the message
    // holds.
    EXPECT_EQ(0, sdp_message_init(&sdp));
    EXPECT_EQ(0, sdp_message_parse(sdp, text)) << text;
    return sdp_ptr(sdp);
}

std::string print(sdp_message *sdp)
{
    char *text = nullptr;
    // A failed print gives a text that no expected SDP equals, so the comparison in the calling
    // test reports it.
    if (sdp_message_to_str(sdp, &text) != 0)
        return "(failed)";
    std::string s = text;
    free(text);
    return s;
}

/* A local format as the phone makes it: type, RTP/AVP, no port, one payload, one rtpmap. */
sdp_media *local_format(const char *media, const char *payload, const char *encoding)
{
    sdp_media *med = nullptr;
    EXPECT_EQ(0, sdp_media_init(&med));
    // The strings are heap copies because they get released with free(), as PrintCodecs does with
    // m_proto before it puts in another.
    med->m_media = strdup(media);
    med->m_proto = strdup("RTP/AVP");
    ksip_list_add(med->m_payloads, strdup(payload), -1);
    sdp_attribute *a = nullptr;
    EXPECT_EQ(0, sdp_attribute_init(&a));
    a->a_att_field = strdup("rtpmap");
    // The value repeats the payload number in front of the encoding, as in an rtpmap line: "0" and
    // "PCMU/8000" give "0 PCMU/8000".
    a->a_att_value = strdup((std::string(payload) + " " + encoding).c_str());
    ksip_list_add(med->a_attributes, a, -1);
    return med;
}

// The pointer returned belongs to the record, so it is good only as long as the record is. A null
// record reads as "(none)", which lets EXPECT_STREQ report a missing match.
const char *first_payload(const sdp_media *med)
{
    return med ? static_cast<const char *>(ksip_list_get(med->m_payloads, 0)) : "(none)";
}

/* The device's usual table: PCMU, PCMA, G.722, G.723 and G.729 audio, H.263 video. */
struct Rfc3264 : ::testing::Test {
    ksip_rfc3264 *cfg = nullptr;
    // Filled by ksip_rfc3264_match() with pointers to the table's own records and ended by a null
    // entry. Tests read them but must not free them, as TearDown releases the table.
    sdp_media *audio[KSIP_RFC3264_RESULTS], *video[KSIP_RFC3264_RESULTS];
    sdp_media *t38[KSIP_RFC3264_RESULTS], *app[KSIP_RFC3264_RESULTS];

    void SetUp() override
    {
        ASSERT_EQ(0, ksip_rfc3264_init(&cfg));
        // Place -1 means the first free one, so the order of these calls fixes the positions the
        // tests rely on: audio at 0 to 4, then the video record at 5.
        ksip_rfc3264_add_audio_media(cfg, local_format("audio", "0", "PCMU/8000"), -1);
        ksip_rfc3264_add_audio_media(cfg, local_format("audio", "8", "PCMA/8000"), -1);
        ksip_rfc3264_add_audio_media(cfg, local_format("audio", "9", "G722/8000"), -1);
        ksip_rfc3264_add_audio_media(cfg, local_format("audio", "4", "G723/8000"), -1);
        ksip_rfc3264_add_audio_media(cfg, local_format("audio", "18", "G729/8000"), -1);
        ksip_rfc3264_add_video_media(cfg, local_format("video", "34", "H263/90000"), -1);
    }
    void TearDown() override { ksip_rfc3264_free(cfg); }

    /* The payload numbers of the local records matched at pos, in order. */
    std::vector<std::string> matched(sdp_message *offer, int pos, sdp_media **tab)
    {
        // One call sets all four arrays, so tab has to be one of them, and a test can look at the
        // other three afterwards. The loop below ends at the null entry.
        EXPECT_EQ(0, ksip_rfc3264_match(cfg, offer, audio, video, t38, app, pos));
        std::vector<std::string> out;
        for (int i = 0; tab[i]; i++)
            out.push_back(first_payload(tab[i]));
        return out;
    }
};

using names = std::vector<std::string>;

}  // namespace

TEST_F(Rfc3264, TablePlacesAndCounting)
{
    int count = 0;
    // The end test answers 0 while a position holds a record and 1 once it is past the last, so
    // the loop counts audio and video as one row.
    while (ksip_rfc3264_endof_media(cfg, count) == 0)
        count++;
    EXPECT_EQ(6, count);                                          /* five audio, then video */
    EXPECT_STREQ("18", first_payload(ksip_rfc3264_get(cfg, 4)));
    EXPECT_STREQ("34", first_payload(ksip_rfc3264_get(cfg, 5)));
    EXPECT_EQ(nullptr, ksip_rfc3264_get(cfg, 6));
    EXPECT_EQ(1, ksip_rfc3264_endof_media(cfg, 6));

    /* A hole ends the count of its kind, but find still sees the records behind it. */
    ASSERT_EQ(0, ksip_rfc3264_del_audio_media(cfg, 1));
    EXPECT_STREQ("0", first_payload(ksip_rfc3264_get(cfg, 0)));
    // With audio place 1 empty, audio counts as one record and the video moves up from position 5
    // to 1. Formats 9, 4 and 18 are then out of reach by position until the hole is filled.
    EXPECT_STREQ("34", first_payload(ksip_rfc3264_get(cfg, 1)));
    EXPECT_EQ(1, ksip_rfc3264_endof_media(cfg, 2));
    EXPECT_STREQ("9", first_payload(ksip_rfc3264_find_audio(cfg, "9", nullptr)));
    EXPECT_EQ(nullptr, ksip_rfc3264_find_audio(cfg, "8", nullptr));

    /* -1 fills the hole first. */
    ASSERT_EQ(0, ksip_rfc3264_add_audio_media(cfg, local_format("audio", "3", "GSM/8000"), -1));
    // Position 1 is an audio record again, no longer the video one.
    EXPECT_STREQ("3", first_payload(ksip_rfc3264_get(cfg, 1)));
}

TEST(Rfc3264Table, AddDeleteLimits)
{
    ksip_rfc3264 *cfg = nullptr;
    ASSERT_EQ(0, ksip_rfc3264_init(&cfg));
    sdp_media *m = local_format("image", "t38", "x");
    // The refused record is not lost: m still belongs to the test and goes into place 1 next.
    EXPECT_EQ(-1, ksip_rfc3264_add_t38_media(cfg, m, 2));        /* only places 0 and 1 */
    EXPECT_EQ(0, ksip_rfc3264_add_t38_media(cfg, m, 1));
    // Place 1 is taken, so -1 has to pick place 0, which fills the table.
    EXPECT_EQ(0, ksip_rfc3264_add_t38_media(cfg, local_format("image", "t38", "y"), -1));
    sdp_media *extra = local_format("image", "t38", "z");
    EXPECT_EQ(-1, ksip_rfc3264_add_t38_media(cfg, extra, -1));   /* full */
    // The full table did not take this record, so the test has to free it.
    sdp_media_free(extra);
    EXPECT_EQ(-1, ksip_rfc3264_del_t38_media(cfg, 2));
    EXPECT_EQ(0, ksip_rfc3264_del_t38_media(cfg, 0));
    EXPECT_EQ(0, ksip_rfc3264_del_t38_media(cfg, 0));            /* an empty place is fine */
    // The limit itself is refused, so valid places run from 0 to KSIP_RFC3264_MAX_AUDIO - 1; video
    // deletion below has the same bound.
    EXPECT_EQ(-1, ksip_rfc3264_add_audio_media(cfg, m, KSIP_RFC3264_MAX_AUDIO));
    EXPECT_EQ(-1, ksip_rfc3264_del_video_media(cfg, KSIP_RFC3264_MAX_VIDEO));
    EXPECT_EQ(0, ksip_rfc3264_reset_media(cfg));
    EXPECT_EQ(1, ksip_rfc3264_endof_media(cfg, 0));
    ksip_rfc3264_free(cfg);

    // A null table is reported as -1, or as null where a record is returned, and freeing it has to
    // be harmless.
    EXPECT_EQ(-1, ksip_rfc3264_reset_media(nullptr));
    EXPECT_EQ(-1, ksip_rfc3264_add_audio_media(nullptr, nullptr, -1));
    EXPECT_EQ(-1, ksip_rfc3264_endof_media(nullptr, 0));
    EXPECT_EQ(nullptr, ksip_rfc3264_get(nullptr, 0));
    EXPECT_EQ(-1, ksip_rfc3264_accept_codec(nullptr));
    EXPECT_EQ(-1, ksip_rfc3264_remove(nullptr));
    EXPECT_EQ(-1, __ksip_rfc3264_print_codecs(nullptr));
    ksip_rfc3264_free(nullptr);
}

TEST_F(Rfc3264, FindAudio)
{
    // Columns are the format number from the m= line, its rtpmap value and the payload of the
    // local record expected, null for no match. With an rtpmap the encoding name decides: "8
    // PCMU/8000" finds local 0 although a local 8 exists. The number counts only when there is no
    // rtpmap.
    static const struct { const char *payload; const char *rtpmap; const char *local; } cases[] = {
        { "0", "0 PCMU/8000", "0" },
        { "0", nullptr, "0" },                          /* static number, no rtpmap */
        { "18", nullptr, "18" },
        { "96", "96 PCMA/8000", "8" },                  /* dynamic number, known by its name */
        { "96", "96 G729a/8000", "18" },                /* the G.729 family */
        { "97", "97 G7231/8000", "4" },                 /* the G.723 family */
        { "0", "0 pcmu/8000/1", "0" },                  /* case and the shorter length */
        { "8", "8 PCMU/8000", "0" },                    /* by name only, never by number */
        { "101", "101 telephone-event/8000", nullptr },
        { "8", "8PCMA/8000", nullptr },                 /* no space: no encoding */
        { "00", nullptr, nullptr },                     /* the number must have the same length */
        { "4294967296", nullptr, nullptr },
        { "99999999999999999999", "99999999999999999999 iLBC/8000", nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.payload) + " / " + (c.rtpmap ? c.rtpmap : "no rtpmap"));
        sdp_media *found = ksip_rfc3264_find_audio(cfg, c.payload, c.rtpmap);
        if (c.local)
            EXPECT_STREQ(c.local, first_payload(found));
        else
            EXPECT_EQ(nullptr, found);
    }
    EXPECT_EQ(nullptr, ksip_rfc3264_find_audio(nullptr, "0", nullptr));
    // The fixture adds no T.38 or application records, so these searches run over empty tables.
    EXPECT_EQ(nullptr, ksip_rfc3264_find_t38(cfg, "t38", nullptr));
    EXPECT_EQ(nullptr, ksip_rfc3264_find_app(cfg, "0", nullptr));
}

TEST_F(Rfc3264, FindVideoWantsTheWholeName)
{
    EXPECT_STREQ("34", first_payload(ksip_rfc3264_find_video(cfg, "96", "96 h263/90000")));
    // Here the shorter "H263" is not enough for the local "H263/90000", while the audio search
    // accepts a match over the shorter length. Case is ignored in both.
    EXPECT_EQ(nullptr, ksip_rfc3264_find_video(cfg, "96", "96 H263"));
    EXPECT_EQ(nullptr, ksip_rfc3264_find_video(cfg, "96", "96 H263-1998/90000"));
    EXPECT_STREQ("34", first_payload(ksip_rfc3264_find_video(cfg, "34", nullptr)));
}

TEST(Rfc3264StrNCmp, Cases)
{
    // The result is 1 for a match and 0 for none, the reverse of strcmp. Both encodings have to
    // contain the family number: "729" is in G729a and G729, but not in G723. A null argument
    // counts as no match.
    EXPECT_EQ(1, str_n_cmp(" G729a/8000", " G729/8000", "729"));
    EXPECT_EQ(0, str_n_cmp(" G729/8000", " G723/8000", "729"));
    EXPECT_EQ(0, str_n_cmp(nullptr, " G729", "729"));
    EXPECT_EQ(0, str_n_cmp(" G729", " G729", nullptr));
}

TEST_F(Rfc3264, MatchRealWorldOffers)
{
    sdp_ptr offer = parse(OFFER_G711_G729_DTMF);
    // The result holds payload numbers of local records, not those of the offer. The two differ
    // once a dynamic number is matched by name, as in the next offer.
    EXPECT_EQ((names{ "0", "8", "18" }), matched(offer.get(), 0, audio));
    EXPECT_EQ(nullptr, video[0]);

    offer = parse(OFFER_DYNAMIC);
    EXPECT_EQ((names{ "8" }), matched(offer.get(), 0, audio));

    offer = parse(OFFER_DTMF_ONLY);
    EXPECT_EQ(names{}, matched(offer.get(), 0, audio));

    offer = parse(OFFER_AUDIO_VIDEO);
    EXPECT_EQ((names{ "0" }), matched(offer.get(), 0, audio));
    EXPECT_EQ(nullptr, video[0]);
    EXPECT_EQ((names{ "34" }), matched(offer.get(), 1, video));
    // The call for position 0 had put a record into audio, so this shows that a new match clears
    // the lists it does not fill.
    EXPECT_EQ(nullptr, audio[0]);

    offer = parse(OFFER_T38);
    // Having no matching record is not a failure: the call still returns 0, which matched()
    // checks, and leaves the lists empty.
    EXPECT_EQ(names{}, matched(offer.get(), 0, t38));
    EXPECT_EQ(nullptr, audio[0]);
    EXPECT_EQ(nullptr, video[0]);
    EXPECT_EQ(nullptr, app[0]);

    offer = parse(OFFER_HOLD);
    EXPECT_EQ((names{ "0" }), matched(offer.get(), 0, audio));
    // This offer has a single m= line, so position 1 is already outside it. Unlike an empty match,
    // a bad position or a null table gives -1.
    EXPECT_EQ(-1, ksip_rfc3264_match(cfg, offer.get(), audio, video, t38, app, 1));
    EXPECT_EQ(-1, ksip_rfc3264_match(cfg, offer.get(), audio, video, t38, app, -1));
    EXPECT_EQ(-1, ksip_rfc3264_match(nullptr, offer.get(), audio, video, t38, app, 0));
}

TEST_F(Rfc3264, MatchPicksTheRightRtpmapAndKeepsDuplicates)
{
    /* 96's rtpmap comes first and starts with "9"; format 9 must still get its own. */
    sdp_ptr offer = parse("v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\n"
                          "m=audio 1 RTP/AVP 96 9 97\r\n"
                          "a=rtpmap:96 PCMA/8000\r\n"
                          "a=rtpmap:9 G722/8000\r\n"
                          "a=RTPMAP:97 PCMA/8000\r\n");
    // Traced by format: 96 is PCMA and finds local 8, 9 is G722 and finds local 9, and 97 finds
    // local 8 again through an attribute name in capitals. The result follows the offer's order
    // and may hold one record twice.
    EXPECT_EQ((names{ "8", "9", "8" }), matched(offer.get(), 0, audio));
}

TEST_F(Rfc3264, MatchStoresNineAtMost)
{
    std::string text = "v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 1 RTP/AVP";
    for (int i = 0; i < 12; i++)
        text += " 0";
    text += "\r\n";
    sdp_ptr offer = parse(text.c_str());
    // Twelve equal formats are offered and nine are kept, so that the tenth entry is left for the
    // closing null. The round brackets matter: names(9, "0") is a vector of nine "0" strings.
    EXPECT_EQ(names(9, "0"), matched(offer.get(), 0, audio));
    EXPECT_EQ(nullptr, audio[9]);
}

/* The traces are diagnostics the field relies on; their form is fixed. */
TEST_F(Rfc3264, Traces)
{
    sdp_ptr offer = parse("v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=ptime:20\r\n");
    // Capture starts after the parse, so the text checked comes from matching alone.
    testing::internal::CaptureStderr();
    ksip_rfc3264_match(cfg, offer.get(), audio, video, t38, app, 0);
    // Pushes out what stdio may still hold before the captured text is read.
    fflush(stderr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("ksip_rfc3264.cpp:"));
    EXPECT_NE(std::string::npos, err.find(":ksip_rfc3264_match():CHECKPOINT\n"));
    // The checks look for fragments, so line numbers in the trace may change without breaking the
    // test, while function names and wording may not.
    EXPECT_NE(std::string::npos, err.find("():remote_med->m_media=audio\n"));
    EXPECT_NE(std::string::npos, err.find(":ksip_rfc3264_match_audio():CHECKPOINT!\n"));
    EXPECT_NE(std::string::npos, err.find("():att_file = ptime\n"));
    // The offer has no rtpmap for format 0, so numbers are compared, and local 0 is the first
    // record tried.
    EXPECT_NE(std::string::npos, err.find("():compare between 0 and 0\n"));
    // An escape byte would mean terminal colour codes in the trace.
    EXPECT_EQ(std::string::npos, err.find("\x1b"));
}

TEST_F(Rfc3264, PrintCodecs)
{
    // A table of its own, with one audio and one fax record, keeps the expected text short and
    // shows that headings of empty kinds are printed too.
    ksip_rfc3264 *small = nullptr;
    ASSERT_EQ(0, ksip_rfc3264_init(&small));
    ksip_rfc3264_add_audio_media(small, local_format("audio", "0", "PCMU/8000"), -1);
    sdp_media *fax = local_format("image", "t38", "x");
    // local_format() has set RTP/AVP; the old string is released before another takes its place,
    // or it would leak.
    free(fax->m_proto);
    fax->m_proto = strdup("udptl");
    ksip_rfc3264_add_t38_media(small, fax, -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, __ksip_rfc3264_print_codecs(small));
    fflush(stdout);
    // The port reads "(null)" because local formats have none. The fax m= line shows X in place of
    // its payload and has no leading tab, yet its rtpmap line still shows t38.
    EXPECT_EQ("Audio codecs Supported:\n"
              "\tm=audio (null) RTP/AVP 0\n"
              "\ta=rtpmap:0 PCMU/8000\n"
              "\n"
              "Video codecs Supported:\n"
              "t38 configs Supported:\n"
              "m=image (null) udptl X\n"
              "\ta=rtpmap:t38 x\n"
              "\n"
              "Application config Supported:\n",
              testing::internal::GetCapturedStdout());
    ksip_rfc3264_free(small);
}

/* ---------------------------------------------------------------- the answer */

TEST_F(Rfc3264, SkeletonForAudioAndVideo)
{
    sdp_ptr offer = parse(OFFER_AUDIO_VIDEO);
    char buf[65535];
    ASSERT_EQ(0, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, sizeof(buf)));
    // X stands where the port goes and TOREPLACE where the address goes. The format lists are
    // empty, but the space after RTP/AVP stays.
    EXPECT_STREQ("v=0\r\no=userX 20000001 20000001 IN IP4 TOREPLACE\r\ns=-\r\n"
                 "c=IN IP4 TOREPLACE\r\nt=0 0\r\n"
                 "m=audio X RTP/AVP \r\n"
                 "m=video X RTP/AVP \r\n",
                 buf);
    // The skeleton has to survive the parser, because completing an answer works on a parsed
    // message. The port is kept as text, so X passes through unchanged.
    sdp_ptr answer = parse(buf);
    ASSERT_EQ(2, ksip_list_size(answer->m_medias));
    EXPECT_EQ(nullptr, sdp_message_m_payload_get(answer.get(), 0, 0));
    EXPECT_STREQ("X", sdp_message_m_port_get(answer.get(), 1));
}

TEST_F(Rfc3264, SkeletonDirectionsAndPorts)
{
    // lines is the media part of the offer and answer the part expected after the fixed head. A
    // one-way direction is mirrored, sendrecv adds no line, and inactive is repeated with port 0
    // instead of X. The offered port number is not copied, but a port count is: 1/2 gives X/2.
    static const struct { const char *name; const char *lines; const char *answer; } cases[] = {
        { "sendonly", "m=audio 1 RTP/AVP 0\r\na=sendonly\r\n",
          "m=audio X RTP/AVP \r\na=recvonly\r\n" },
        { "recvonly", "m=audio 1 RTP/AVP 0\r\na=recvonly\r\n",
          "m=audio X RTP/AVP \r\na=sendonly\r\n" },
        { "inactive", "m=audio 1 RTP/AVP 0\r\na=inactive\r\n",
          "m=audio 0 RTP/AVP \r\na=inactive\r\n" },
        { "sendrecv", "m=audio 1 RTP/AVP 0\r\na=sendrecv\r\n", "m=audio X RTP/AVP \r\n" },
        { "any case", "m=audio 1 RTP/AVP 0\r\na=SendOnly\r\n",
          "m=audio X RTP/AVP \r\na=recvonly\r\n" },
        { "first one decides", "m=audio 1 RTP/AVP 0\r\na=ptime:20\r\na=inactive\r\na=sendonly\r\n",
          "m=audio 0 RTP/AVP \r\na=inactive\r\n" },
        { "with a value", "m=audio 1 RTP/AVP 0\r\na=sendonly:1\r\n", "m=audio X RTP/AVP \r\n" },
        { "longer name", "m=audio 1 RTP/AVP 0\r\na=sendonlyx\r\n", "m=audio X RTP/AVP \r\n" },
        { "number of ports", "m=audio 1/2 RTP/AVP 0\r\n", "m=audio X/2 RTP/AVP \r\n" },
        { "port out of range", "m=audio 99999999999 RTP/AVP 0\r\n", "m=audio X RTP/AVP \r\n" },
    };
    const std::string head = "v=0\r\no=userX 20000001 20000001 IN IP4 TOREPLACE\r\ns=-\r\n"
                             "c=IN IP4 TOREPLACE\r\nt=0 0\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sdp_ptr offer = parse((std::string("v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\n") + c.lines).c_str());
        char buf[1024];
        ASSERT_EQ(0, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, sizeof(buf)));
        EXPECT_EQ(head + c.answer, buf);
    }
}

TEST_F(Rfc3264, SkeletonTimesAndRepeats)
{
    sdp_ptr offer = parse("v=0\r\no=- 1 1 IN IP4 h\r\nt=10 20\r\nr=7d 1h 0 25h\r\nt=0 0\r\n"
                          "m=audio 1 RTP/AVP 0\r\n");
    char buf[1024];
    ASSERT_EQ(0, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, sizeof(buf)));
    // The r= line has to stay below its own t=10 20 and ahead of t=0 0, or it would belong to the
    // wrong time. Its units are copied as written: 7d is not turned into seconds.
    EXPECT_NE(nullptr, strstr(buf, "s=-\r\nc=IN IP4 TOREPLACE\r\nt=10 20\r\nr=7d 1h 0 25h\r\n"
                                   "t=0 0\r\nm=audio X RTP/AVP \r\n"));

    /* One built by hand without a t= line still gets a skeleton that parses. */
    sdp_ptr bare = parse("v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n");
    // The lambda gives the list a callback taking void *, as it stores untyped pointers. An empty
    // list then takes the place of the old one, so the offer has no time entry at all.
    ksip_list_special_free(bare->t_descrs, [](void *p) { sdp_time_descr_free(static_cast<sdp_time_descr *>(p)); });
    bare->t_descrs = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    ksip_list_init(bare->t_descrs);
    ASSERT_EQ(0, ksip_rfc3264_prepare_answer(cfg, bare.get(), buf, sizeof(buf)));
    sdp_ptr answer = parse(buf);
    EXPECT_EQ(1, ksip_list_size(answer->m_medias));
}

/* A piece must leave one byte free beyond its NUL; a line that does not fit is never cut. */
TEST_F(Rfc3264, SkeletonThatDoesNotFit)
{
    sdp_ptr offer = parse(OFFER_HOLD);
    char buf[1024];
    ASSERT_EQ(0, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, sizeof(buf)));
    // The two extra bytes are the NUL and the one that must stay free, so this size just fits and
    // one less fails.
    int need = (int)strlen(buf) + 2;
    EXPECT_EQ(0, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, need));
    EXPECT_EQ(-1, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, need - 1));
    // The head is 74 bytes long. A t= line of 7 bytes, such as "t=0 0" with its line end, would
    // need 74 + 7 + 2 = 83, so at 81 the call fails after the head and the buffer still holds a
    // terminated text.
    EXPECT_EQ(-1, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, 74 + 7));   /* head, not t= */
    EXPECT_STREQ("v=0\r\no=userX 20000001 20000001 IN IP4 TOREPLACE\r\ns=-\r\n"
                 "c=IN IP4 TOREPLACE\r\n",
                 buf);
    EXPECT_EQ(-1, ksip_rfc3264_prepare_answer(nullptr, offer.get(), buf, sizeof(buf)));
    EXPECT_EQ(-1, ksip_rfc3264_prepare_answer(cfg, nullptr, buf, sizeof(buf)));
}

/* A hostile offer with long time or m= tokens gets -1, never a skeleton with a cut line. */
TEST_F(Rfc3264, SkeletonRefusesLongLines)
{
    // Two numbers of 60 digits and a space make 121 characters, well over what a t= line may have.
    std::string t_long = std::string(60, '1') + " " + std::string(60, '2');
    std::string proto_long = std::string(250, 'P');
    static const char *const base = "v=0\r\no=- 1 1 IN IP4 h\r\n";
    const std::string offers[] = {
        std::string(base) + "t=" + t_long + "\r\nm=audio 1 RTP/AVP 0\r\n",
        std::string(base) + "t=0 0\r\nm=audio 1 " + proto_long + " 0\r\n",
        std::string(base) + "t=0 0\r\nm=audio 1/" + std::string(200, '9') + " RTP/AVP 0\r\n",
    };
    for (const auto &text : offers) {
        SCOPED_TRACE(text.substr(0, 60));
        sdp_ptr offer = parse(text.c_str());
        // The buffer is far larger than any of these answers, so -1 can only come from the limit
        // on a single line.
        char buf[65535];
        EXPECT_EQ(-1, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, sizeof(buf)));
        size_t len = strlen(buf);
        // Stops the test before buf + len - 2 could point ahead of the buffer.
        ASSERT_GE(len, 2u);
        EXPECT_EQ("\r\n", std::string(buf + len - 2));          /* only whole lines were left */
    }
    /* The longest t= line that still fits: 99 characters with its line end. */
    for (int stop : { 47, 48 }) {
        // "t=" with 47 + 1 + 47 characters and the line end makes 2 + 95 + 2 = 99, which passes; a
        // 48-digit stop time makes 100 and is refused. The offer has no m= line, so nothing else
        // can decide the result.
        std::string t = std::string(47, '1') + " " + std::string(stop, '2');
        sdp_ptr offer = parse((std::string(base) + "t=" + t + "\r\n").c_str());
        char buf[1024];
        EXPECT_EQ(stop == 47 ? 0 : -1, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, sizeof(buf)));
    }
}

TEST_F(Rfc3264, SkeletonNeedsMediaAndProtocol)
{
    sdp_ptr offer = parse("v=0\r\no=- 1 1 IN IP4 h\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n");
    auto *med = static_cast<sdp_media *>(ksip_list_get(offer->m_medias, 0));
    // The protocol is taken out by hand after parsing. Setting the pointer to null keeps the
    // message from freeing it a second time, and a missing protocol has to fail the skeleton.
    free(med->m_proto);
    med->m_proto = nullptr;
    char buf[1024];
    EXPECT_EQ(-1, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, sizeof(buf)));
}

/* The whole answer path: skeleton, parse, match, complete. */
TEST_F(Rfc3264, FullAnswerPath)
{
    sdp_ptr offer = parse(OFFER_G711_G729_DTMF);
    char buf[65535];
    ASSERT_EQ(0, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, sizeof(buf)));
    sdp_ptr answer = parse(buf);
    // Matching must come before the loop, which reads audio up to its null entry. Each pass adds
    // one payload and its rtpmap to the same m= line, so the answer lists 0 8 18 in the order
    // matched.
    ASSERT_EQ(0, ksip_rfc3264_match(cfg, offer.get(), audio, video, t38, app, 0));
    for (int i = 0; audio[i]; i++)
        ASSERT_EQ(0, ksip_rfc3264_complete_answer(cfg, offer.get(), answer.get(), audio[i], 0));
    EXPECT_EQ("v=0\r\no=userX 20000001 20000001 IN IP4 TOREPLACE\r\ns=-\r\n"
              "c=IN IP4 TOREPLACE\r\nt=0 0\r\n"
              "m=audio X RTP/AVP 0 8 18\r\n"
              "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\n",
              print(answer.get()));
}

TEST_F(Rfc3264, CompleteAnswerTakesFirstOfEachOnly)
{
    sdp_ptr offer = parse(OFFER_HOLD);
    char buf[1024];
    ASSERT_EQ(0, ksip_rfc3264_prepare_answer(cfg, offer.get(), buf, sizeof(buf)));
    sdp_ptr answer = parse(buf);

    // A record with two payloads and two rtpmaps, as local_format() makes just one of each.
    // Completing must take payload 0 with its rtpmap and leave 8 out.
    sdp_media *two = local_format("audio", "0", "PCMU/8000");
    ksip_list_add(two->m_payloads, strdup("8"), -1);
    sdp_attribute *a = nullptr;
    sdp_attribute_init(&a);
    a->a_att_field = strdup("rtpmap");
    a->a_att_value = strdup("8 PCMA/8000");
    ksip_list_add(two->a_attributes, a, -1);
    ASSERT_EQ(0, ksip_rfc3264_complete_answer(cfg, offer.get(), answer.get(), two, 0));
    // The a=recvonly line is already in the skeleton, so the added rtpmap comes after it.
    EXPECT_NE(std::string::npos,
              print(answer.get()).find("m=audio X RTP/AVP 0\r\na=recvonly\r\na=rtpmap:0 PCMU/8000\r\n"));

    /* Failures change nothing. */
    sdp_media *no_rtpmap = nullptr;
    sdp_media_init(&no_rtpmap);
    // This record has a payload but no rtpmap. The answer must not get the payload before the
    // missing rtpmap is noticed, which the comparison with the earlier print checks.
    ksip_list_add(no_rtpmap->m_payloads, strdup("0"), -1);
    std::string before = print(answer.get());
    EXPECT_EQ(-1, ksip_rfc3264_complete_answer(cfg, offer.get(), answer.get(), no_rtpmap, 0));
    EXPECT_EQ(-1, ksip_rfc3264_complete_answer(cfg, offer.get(), answer.get(), two, 1));
    EXPECT_EQ(-1, ksip_rfc3264_complete_answer(cfg, offer.get(), answer.get(), two, -1));
    EXPECT_EQ(-1, ksip_rfc3264_complete_answer(nullptr, offer.get(), answer.get(), two, 0));
    EXPECT_EQ(before, print(answer.get()));
    sdp_media_free(no_rtpmap);
    // Both records still belong to the test after the calls, even though payload 0 of this one
    // went into the answer.
    sdp_media_free(two);
}

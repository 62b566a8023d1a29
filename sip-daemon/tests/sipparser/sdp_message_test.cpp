/*
 * Checks the accessors of an SDP description: what they return when it is empty or null, how
 * pos_media picks the session level (-1) or one m-line (0 and up), and who owns the texts passed
 * in. The fixture gives each of its tests a fresh description and frees it afterwards. Calls
 * expected to store a text get a heap copy, because the description keeps the pointer itself;
 * calls expected to fail get stack arrays, which must be neither stored nor freed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "sipparser/sdp_message.h"

// Makes the heap text that a successful set or add takes over. The tests never free these copies
// themselves, so passing a literal or a stack array to a call that succeeds would break the
// teardown.
static char *S(const char *s)
{
    return strdup(s);
}

struct SdpAccessors : ::testing::Test {
    // Starts null because TearDown runs even when the assertion in SetUp fails; sdp_message_free
    // accepts null.
    sdp_message *sdp = nullptr;
    void SetUp() override { ASSERT_EQ(0, sdp_message_init(&sdp)); }
    void TearDown() override { sdp_message_free(sdp); }
};

TEST_F(SdpAccessors, FreshDescriptionIsEmpty)
{
    EXPECT_EQ(nullptr, sdp_message_v_version_get(sdp));
    EXPECT_EQ(nullptr, sdp_message_o_username_get(sdp));
    EXPECT_EQ(nullptr, sdp_message_o_addr_get(sdp));
    EXPECT_EQ(nullptr, sdp_message_s_name_get(sdp));
    EXPECT_EQ(nullptr, sdp_message_i_info_get(sdp, -1));
    EXPECT_EQ(nullptr, sdp_message_u_uri_get(sdp));
    EXPECT_EQ(nullptr, sdp_message_e_email_get(sdp, 0));
    EXPECT_EQ(nullptr, sdp_message_p_phone_get(sdp, 0));
    EXPECT_EQ(nullptr, sdp_message_connection_get(sdp, -1, 0));
    EXPECT_EQ(nullptr, sdp_message_bandwidth_get(sdp, -1, 0));
    EXPECT_EQ(nullptr, sdp_message_t_start_time_get(sdp, 0));
    EXPECT_EQ(nullptr, sdp_message_r_repeat_get(sdp, 0, 0));
    EXPECT_EQ(nullptr, sdp_message_z_adjustments_get(sdp));
    EXPECT_EQ(nullptr, sdp_message_k_keytype_get(sdp, -1));
    EXPECT_EQ(nullptr, sdp_message_attribute_get(sdp, -1, 0));
    EXPECT_EQ(nullptr, sdp_message_m_media_get(sdp, 0));
    EXPECT_EQ(nullptr, sdp_message_m_payload_get(sdp, 0, 0));
    // The result is 0 while the position exists and -1 once it lies past the end. The session
    // level (-1) exists even in an empty description, whereas position 0 needs a first m-line.
    EXPECT_EQ(0, sdp_message_endof_media(sdp, -1));
    EXPECT_EQ(-1, sdp_message_endof_media(sdp, 0));
    EXPECT_EQ(0, ksip_list_size(sdp->m_medias));
}

TEST(SdpAccessorsNull, NullDescription)
{
    char text[] = "x";
    EXPECT_EQ(-1, sdp_message_v_version_set(nullptr, text));
    EXPECT_EQ(-1, sdp_message_a_attribute_add(nullptr, -1, text, nullptr));
    EXPECT_EQ(-1, sdp_message_m_media_add(nullptr, text, text, nullptr, text));
    EXPECT_EQ(-1, sdp_message_endof_media(nullptr, -1));
    EXPECT_EQ(-1, sdp_message_a_attribute_del(nullptr, -1, "x"));
    EXPECT_EQ(nullptr, sdp_message_v_version_get(nullptr));
    EXPECT_EQ(nullptr, sdp_message_c_addr_get(nullptr, -1, 0));
    EXPECT_EQ(nullptr, sdp_message_m_payload_get(nullptr, 0, 0));
    // Nothing to compare here: the free functions pass by returning normally on null.
    sdp_message_free(nullptr);
    sdp_media_free(nullptr);
    sdp_connection_free(nullptr);
}

/* Session and media levels of one description, addressed by pos_media. */
TEST_F(SdpAccessors, LevelsAndPositions)
{
    ASSERT_EQ(0, sdp_message_c_connection_add(sdp, -1, S("IN"), S("IP4"), S("10.0.0.1"),
                                              nullptr, nullptr));
    // The null is the optional port count. Audio is added without one and video with "2", so the
    // getter can be checked for both cases further down.
    ASSERT_EQ(0, sdp_message_m_media_add(sdp, S("audio"), S("5004"), nullptr, S("RTP/AVP")));
    ASSERT_EQ(0, sdp_message_m_media_add(sdp, S("video"), S("5006"), S("2"), S("RTP/AVP")));
    ASSERT_EQ(0, sdp_message_c_connection_add(sdp, 1, S("IN"), S("IP4"), S("224.2.1.1"),
                                              S("127"), S("3")));
    ASSERT_EQ(0, sdp_message_i_info_set(sdp, 1, S("camera")));
    ASSERT_EQ(0, sdp_message_b_bandwidth_add(sdp, 1, S("AS"), S("448")));
    // A key may be a type alone: "prompt" has no key data, and the data getter must then return
    // null.
    ASSERT_EQ(0, sdp_message_k_key_set(sdp, 0, S("prompt"), nullptr));
    ASSERT_EQ(0, sdp_message_m_payload_add(sdp, 1, S("34")));

    /* The session connection whatever pos says. */
    EXPECT_STREQ("10.0.0.1", sdp_message_c_addr_get(sdp, -1, 0));
    // The last argument picks one of several connections of an m-line. The session level has a
    // single connection, so even 7 returns it.
    EXPECT_STREQ("10.0.0.1", sdp_message_c_addr_get(sdp, -1, 7));
    // There is no fallback to the session level: audio has no connection of its own, so the result
    // is null and not 10.0.0.1. Code that wants the effective address has to ask again with -1.
    EXPECT_EQ(nullptr, sdp_message_c_addr_get(sdp, 0, 0));
    EXPECT_STREQ("224.2.1.1", sdp_message_c_addr_get(sdp, 1, 0));
    EXPECT_STREQ("127", sdp_message_c_addr_multicast_ttl_get(sdp, 1, 0));
    EXPECT_STREQ("3", sdp_message_c_addr_multicast_int_get(sdp, 1, 0));
    EXPECT_EQ(nullptr, sdp_message_c_addr_get(sdp, 1, 1));
    EXPECT_STREQ("camera", sdp_message_i_info_get(sdp, 1));
    EXPECT_EQ(nullptr, sdp_message_i_info_get(sdp, -1));
    EXPECT_STREQ("448", sdp_message_b_bandwidth_get(sdp, 1, 0));
    EXPECT_STREQ("prompt", sdp_message_k_keytype_get(sdp, 0));
    EXPECT_EQ(nullptr, sdp_message_k_keydata_get(sdp, 0));
    EXPECT_EQ(nullptr, sdp_message_k_keytype_get(sdp, -1));

    /* The m= accessors have nothing at -1. */
    EXPECT_EQ(nullptr, sdp_message_m_media_get(sdp, -1));
    EXPECT_EQ(-1, sdp_message_m_payload_add(sdp, -1, nullptr));
    EXPECT_STREQ("video", sdp_message_m_media_get(sdp, 1));
    EXPECT_STREQ("2", sdp_message_m_number_of_port_get(sdp, 1));
    EXPECT_EQ(nullptr, sdp_message_m_number_of_port_get(sdp, 0));
    // Payload 34 was added at position 1, so the list of the audio line at position 0 must still
    // be empty.
    EXPECT_EQ(0, ksip_list_size(static_cast<sdp_media *>(ksip_list_get(sdp->m_medias, 0))->m_payloads));
    EXPECT_STREQ("34", sdp_message_m_payload_get(sdp, 1, 0));
    // Two m-lines occupy positions 0 and 1, which makes 2 the first position past the end.
    EXPECT_EQ(0, sdp_message_endof_media(sdp, 1));
    EXPECT_EQ(-1, sdp_message_endof_media(sdp, 2));
}

/* One past the last m-line is missing: nothing is stored, and the caller keeps its texts. */
TEST_F(SdpAccessors, MissingMediaStoresNothing)
{
    ASSERT_EQ(0, sdp_message_m_media_add(sdp, S("audio"), S("5004"), nullptr, S("RTP/AVP")));
    // The same arrays go into every refused call. If one of those calls kept or freed a pointer,
    // later use or the teardown would hit stack memory.
    char a[] = "a", b[] = "b", c[] = "c";
    EXPECT_EQ(-1, sdp_message_c_connection_add(sdp, 1, a, b, c, nullptr, nullptr));
    EXPECT_EQ(-1, sdp_message_b_bandwidth_add(sdp, 1, a, b));
    EXPECT_EQ(-1, sdp_message_a_attribute_add(sdp, 1, a, b));
    EXPECT_EQ(-1, sdp_message_k_key_set(sdp, 1, a, b));
    EXPECT_EQ(-1, sdp_message_i_info_set(sdp, 1, a));
    EXPECT_EQ(-1, sdp_message_m_payload_add(sdp, 1, a));
    EXPECT_EQ(-1, sdp_message_a_attribute_del(sdp, 1, "a"));
    // Only -1 means the session level. Another negative value is refused, and the check of
    // c_connection below shows that it did not land there either.
    EXPECT_EQ(-1, sdp_message_c_connection_add(sdp, -2, a, b, c, nullptr, nullptr));
    auto *med = static_cast<sdp_media *>(ksip_list_get(sdp->m_medias, 0));
    EXPECT_EQ(0, ksip_list_size(med->c_connections));
    EXPECT_EQ(0, ksip_list_size(med->a_attributes));
    EXPECT_EQ(nullptr, sdp->c_connection);
}

TEST_F(SdpAccessors, AttributeDeleteIsExactAndRemovesAll)
{
    // Matches stand first, in the middle and last, next to one differing in case and one with a
    // longer name. Deleting "rtpmap" takes out indexes 0, 2 and 5 and leaves the other three in
    // their old order.
    static const char *names[] = { "rtpmap", "RTPMAP", "rtpmap", "rtpmapx", "ptime", "rtpmap" };
    for (const char *n : names)
        ASSERT_EQ(0, sdp_message_a_attribute_add(sdp, -1, S(n), S("v")));
    EXPECT_EQ(0, sdp_message_a_attribute_del(sdp, -1, "rtpmap"));
    ASSERT_EQ(3, ksip_list_size(sdp->a_attributes));
    EXPECT_STREQ("RTPMAP", sdp_message_a_att_field_get(sdp, -1, 0));
    EXPECT_STREQ("rtpmapx", sdp_message_a_att_field_get(sdp, -1, 1));
    EXPECT_STREQ("ptime", sdp_message_a_att_field_get(sdp, -1, 2));
    // Deleting a name that does not occur still counts as success; -1 is for a missing description
    // or m-line.
    EXPECT_EQ(0, sdp_message_a_attribute_del(sdp, -1, "none"));
    EXPECT_EQ(3, ksip_list_size(sdp->a_attributes));
}

TEST_F(SdpAccessors, TimesAndRepeats)
{
    char r[] = "7d 1h 0 25h";
    // A repeat belongs to a time description, so index 0 is refused until the first one is added.
    // The refused array stays with the test, which uses it again below.
    EXPECT_EQ(-1, sdp_message_r_repeat_add(sdp, 0, r));
    ASSERT_EQ(0, sdp_message_t_time_descr_add(sdp, S("3034423619"), S("3042462419")));
    ASSERT_EQ(0, sdp_message_r_repeat_add(sdp, 0, S(r)));
    EXPECT_EQ(-1, sdp_message_r_repeat_add(sdp, 1, r));
    EXPECT_STREQ("3034423619", sdp_message_t_start_time_get(sdp, 0));
    EXPECT_STREQ("3042462419", sdp_message_t_stop_time_get(sdp, 0));
    // The repeat comes back as one text, not split at its spaces.
    EXPECT_STREQ(r, sdp_message_r_repeat_get(sdp, 0, 0));
    EXPECT_EQ(nullptr, sdp_message_r_repeat_get(sdp, 0, 1));
    EXPECT_EQ(nullptr, sdp_message_t_start_time_get(sdp, 1));
}

/* Sets keep the very pointer; the getter hands the same one back. */
TEST_F(SdpAccessors, SettersStoreWithoutCopying)
{
    char *v = S("0");
    char *e = S("j.doe@example.com");
    ASSERT_EQ(0, sdp_message_v_version_set(sdp, v));
    ASSERT_EQ(0, sdp_message_e_email_add(sdp, e));
    ASSERT_EQ(0, sdp_message_o_origin_set(sdp, S("-"), S("1"), S("2"), S("IN"), S("IP4"),
                                          S("10.0.0.1")));
    // On char pointers EXPECT_EQ compares addresses, so a setter that stored an equal copy would
    // fail here; EXPECT_STREQ would not notice.
    EXPECT_EQ(v, sdp_message_v_version_get(sdp));
    EXPECT_EQ(e, sdp_message_e_email_get(sdp, 0));
    EXPECT_STREQ("2", sdp_message_o_sess_version_get(sdp));
    EXPECT_STREQ("IP4", sdp_message_o_addrtype_get(sdp));
}

/*
 * sdp_fuzz - a received SDP body through everything the daemon does with it: parse, print,
 * copy, then answer it against a fixed codec table, m-line by m-line.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_rfc3264.h"
#include "sipparser/sdp_message.h"

static ksip_rfc3264 *table;

static sdp_media *local_format(const char *media, const char *payload, const char *rtpmap)
{
    sdp_media *med = nullptr;
    if (sdp_media_init(&med) != 0)
        abort();
    med->m_media = strdup(media);
    med->m_proto = strdup("RTP/AVP");
    ksip_list_add(med->m_payloads, strdup(payload), -1);
    sdp_attribute *a = nullptr;
    if (sdp_attribute_init(&a) != 0)
        abort();
    a->a_att_field = strdup("rtpmap");
    a->a_att_value = strdup(rtpmap);
    ksip_list_add(med->a_attributes, a, -1);
    return med;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* The matcher's traces would fill the log; libFuzzer and the sanitizers keep their own
     * handle on the real standard error. */
    if (FILE *quiet = fopen("/dev/null", "w"))
        stderr = quiet;
    ksip_rfc3264_init(&table);
    ksip_rfc3264_add_audio_media(table, local_format("audio", "0", "0 PCMU/8000"), -1);
    ksip_rfc3264_add_audio_media(table, local_format("audio", "8", "8 PCMA/8000"), -1);
    ksip_rfc3264_add_audio_media(table, local_format("audio", "4", "4 G723/8000"), -1);
    ksip_rfc3264_add_audio_media(table, local_format("audio", "18", "18 G729/8000"), -1);
    ksip_rfc3264_add_audio_media(table, local_format("audio", "101", "101 telephone-event/8000"), -1);
    ksip_rfc3264_add_video_media(table, local_format("video", "34", "34 H263/90000"), -1);
    return 0;
}

static void answer(sdp_message *offer)
{
    static char buf[65535];
    if (ksip_rfc3264_prepare_answer(table, offer, buf, sizeof(buf)) != 0)
        return;
    sdp_message *ans = nullptr;
    if (sdp_message_init(&ans) != 0)
        return;
    if (sdp_message_parse(ans, buf) != 0)      /* the skeleton of an accepted offer parses */
        abort();
    sdp_media *audio[KSIP_RFC3264_RESULTS], *video[KSIP_RFC3264_RESULTS];
    sdp_media *t38[KSIP_RFC3264_RESULTS], *app[KSIP_RFC3264_RESULTS];
    for (int pos = 0; ksip_rfc3264_match(table, offer, audio, video, t38, app, pos) == 0; pos++) {
        for (int i = 0; audio[i]; i++)
            ksip_rfc3264_complete_answer(table, offer, ans, audio[i], pos);
        for (int i = 0; video[i]; i++)
            ksip_rfc3264_complete_answer(table, offer, ans, video[i], pos);
    }
    char *text = nullptr;
    if (sdp_message_to_str(ans, &text) == 0)
        free(text);
    sdp_message_free(ans);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string body(reinterpret_cast<const char *>(data), size);   /* NUL-terminated copy */
    sdp_message *sdp = nullptr;
    if (sdp_message_init(&sdp) != 0)
        return 0;
    int parsed = sdp_message_parse(sdp, body.c_str());
    char *text = nullptr;
    if (sdp_message_to_str(sdp, &text) == 0) {
        sdp_message *copy = nullptr;
        if (sdp_message_clone(sdp, &copy) == 0) {
            char *again = nullptr;
            /* A copy prints exactly as its source did. */
            if (sdp_message_to_str(copy, &again) != 0 || strcmp(text, again) != 0)
                abort();
            free(again);
            sdp_message_free(copy);
        }
        free(text);
    }
    if (parsed == 0)
        answer(sdp);
    sdp_message_free(sdp);
    return 0;
}

/*
 * sdp_bench - the cost of an SDP offer on the call path: parse, print, and the whole answer
 * (skeleton, parse, match, complete, print) against the usual codec table.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_rfc3264.h"
#include "sipparser/sdp_message.h"
#include "sdp_offers.h"

// A reference keeps the type of what it is bound to, so for a character array sizeof(OFFER) is the
// whole text with its terminator, not the size of a pointer.
static constexpr const auto &OFFER = OFFER_G711_G729_DTMF;   /* the common desk-phone offer */

// Builds one audio line with a single payload and its rtpmap attribute. The payload number has to
// agree in both arguments: "18" goes with "18 G729/8000". Every string is a heap copy, so the
// media holds no pointer to the caller's literals.
static sdp_media *local_format(const char *payload, const char *rtpmap)
{
    sdp_media *med = nullptr;
    sdp_media_init(&med);
    med->m_media = strdup("audio");
    med->m_proto = strdup("RTP/AVP");
    ksip_list_add(med->m_payloads, strdup(payload), -1);
    sdp_attribute *a = nullptr;
    sdp_attribute_init(&a);
    a->a_att_field = strdup("rtpmap");
    a->a_att_value = strdup(rtpmap);
    ksip_list_add(med->a_attributes, a, -1);
    return med;
}

static void BM_SdpParse(benchmark::State &state)
{
    for (auto _ : state) {
        sdp_message *sdp = nullptr;
        sdp_message_init(&sdp);
        benchmark::DoNotOptimize(sdp_message_parse(sdp, OFFER));
        sdp_message_free(sdp);
    }
    // The terminating zero is not offer text, hence the minus one.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(sizeof(OFFER) - 1));
}
BENCHMARK(BM_SdpParse);

static void BM_SdpPrint(benchmark::State &state)
{
    sdp_message *sdp = nullptr;
    sdp_message_init(&sdp);
    // Parsed once ahead of the loop, so the timing covers only printing and freeing the text.
    sdp_message_parse(sdp, OFFER);
    for (auto _ : state) {
        char *text = nullptr;
        benchmark::DoNotOptimize(sdp_message_to_str(sdp, &text));
        free(text);
    }
    sdp_message_free(sdp);
}
BENCHMARK(BM_SdpPrint);

static void BM_SdpParsePrint(benchmark::State &state)
{
    for (auto _ : state) {
        sdp_message *sdp = nullptr;
        sdp_message_init(&sdp);
        sdp_message_parse(sdp, OFFER);
        char *text = nullptr;
        benchmark::DoNotOptimize(sdp_message_to_str(sdp, &text));
        free(text);
        sdp_message_free(sdp);
    }
}
BENCHMARK(BM_SdpParsePrint);

/* Offer text in, answer text out, as the phone answers an INVITE. */
static void BM_SdpAnswer(benchmark::State &state)
{
    FILE *saved = stderr;
    FILE *quiet = fopen("/dev/null", "w");     /* the matcher's traces are not what is timed */
    // If /dev/null cannot be opened, stderr stays as it was and the traces are printed during the
    // run.
    if (quiet)
        stderr = quiet;
    // The codec table is built once and serves every pass, so its setup is not timed.
    ksip_rfc3264 *table = nullptr;
    ksip_rfc3264_init(&table);
    ksip_rfc3264_add_audio_media(table, local_format("0", "0 PCMU/8000"), -1);
    ksip_rfc3264_add_audio_media(table, local_format("8", "8 PCMA/8000"), -1);
    ksip_rfc3264_add_audio_media(table, local_format("4", "4 G723/8000"), -1);
    ksip_rfc3264_add_audio_media(table, local_format("18", "18 G729/8000"), -1);
    // Static keeps these 64 KB off the stack.
    static char buf[65535];
    for (auto _ : state) {
        sdp_message *offer = nullptr, *answer = nullptr;
        sdp_message_init(&offer);
        sdp_message_parse(offer, OFFER);
        // The skeleton comes out as text in buf, which is then parsed into the answer message that
        // the matched codecs are completed in.
        ksip_rfc3264_prepare_answer(table, offer, buf, sizeof(buf));
        sdp_message_init(&answer);
        sdp_message_parse(answer, buf);
        sdp_media *audio[KSIP_RFC3264_RESULTS], *video[KSIP_RFC3264_RESULTS];
        sdp_media *t38[KSIP_RFC3264_RESULTS], *app[KSIP_RFC3264_RESULTS];
        ksip_rfc3264_match(table, offer, audio, video, t38, app, 0);
        // A null entry ends the matches; with none, audio[0] is null and the skeleton is printed
        // as it stands.
        for (int i = 0; audio[i]; i++)
            ksip_rfc3264_complete_answer(table, offer, answer, audio[i], 0);
        char *text = nullptr;
        benchmark::DoNotOptimize(sdp_message_to_str(answer, &text));
        free(text);
        sdp_message_free(answer);
        sdp_message_free(offer);
    }
    ksip_rfc3264_free(table);
    if (quiet) {
        // stderr is put back before the close, so it never points at a closed stream.
        stderr = saved;
        fclose(quiet);
    }
}
BENCHMARK(BM_SdpAnswer);

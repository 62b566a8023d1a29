/*
 * ksip_rfc3264 - the device's own media formats and their matching against a remote offer.
 * The table owns the sdp_media records put in it.  Match results are pointers into the table,
 * not copies: they go stale when the table is reset or freed.
 * Audio matching is deliberately loose: encodings are compared over the shorter of the two
 * texts, and every G.723 or G.729 variant counts as one family.
 */
#pragma once

#include "sipparser/sdp_message.h"

constexpr int KSIP_RFC3264_MAX_AUDIO = 100;
constexpr int KSIP_RFC3264_MAX_VIDEO = 100;
constexpr int KSIP_RFC3264_MAX_T38   = 2;
constexpr int KSIP_RFC3264_MAX_APP   = 100;
constexpr int KSIP_RFC3264_RESULTS   = 10;    /* a result array: up to 9 records and the null */

struct ksip_rfc3264 {
    sdp_media *audio_medias[KSIP_RFC3264_MAX_AUDIO];
    sdp_media *video_medias[KSIP_RFC3264_MAX_VIDEO];
    sdp_media *t38_medias[KSIP_RFC3264_MAX_T38];
    sdp_media *app_medias[KSIP_RFC3264_MAX_APP];   /* never filled: no operation adds to it */
};

int  ksip_rfc3264_init(ksip_rfc3264 **config);
void ksip_rfc3264_free(ksip_rfc3264 *config);
int  ksip_rfc3264_reset_media(ksip_rfc3264 *config);

/* pos -1 takes the first empty place.  An occupied place is overwritten and its old record is
 * not freed: the caller deletes it first when it is not kept elsewhere. */
int  ksip_rfc3264_add_audio_media(ksip_rfc3264 *config, sdp_media *med, int pos);
int  ksip_rfc3264_add_video_media(ksip_rfc3264 *config, sdp_media *med, int pos);
int  ksip_rfc3264_add_t38_media(ksip_rfc3264 *config, sdp_media *med, int pos);
int  ksip_rfc3264_del_audio_media(ksip_rfc3264 *config, int pos);
int  ksip_rfc3264_del_video_media(ksip_rfc3264 *config, int pos);
int  ksip_rfc3264_del_t38_media(ksip_rfc3264 *config, int pos);

/* Walk the records kind by kind (audio, video, T.38, application); within a kind the walk
 * stops at the first empty place.  endof: 0 inside, 1 at or past the end, -1 for null. */
int        ksip_rfc3264_endof_media(ksip_rfc3264 *config, int i);
sdp_media *ksip_rfc3264_get(ksip_rfc3264 *config, int i);

sdp_media *ksip_rfc3264_find_audio(ksip_rfc3264 *config, const char *payload, const char *rtpmap);
sdp_media *ksip_rfc3264_find_video(ksip_rfc3264 *config, const char *payload, const char *rtpmap);
sdp_media *ksip_rfc3264_find_t38(ksip_rfc3264 *config, const char *payload, const char *rtpmap);
sdp_media *ksip_rfc3264_find_app(ksip_rfc3264 *config, const char *payload, const char *rtpmap);

/* 1 when all three are given and both texts contain the pattern. */
int str_n_cmp(const char *s1, const char *s2, const char *pattern);

/* Each result array has KSIP_RFC3264_RESULTS places. */
int ksip_rfc3264_match(ksip_rfc3264 *config, sdp_message *remote_sdp, sdp_media *audio_tab[],
                       sdp_media *video_tab[], sdp_media *t38_tab[], sdp_media *app_tab[],
                       int pos_media);
int ksip_rfc3264_match_audio(ksip_rfc3264 *config, sdp_message *remote_sdp,
                             sdp_media *remote_med, sdp_media *audio_tab[]);
int ksip_rfc3264_match_video(ksip_rfc3264 *config, sdp_message *remote_sdp,
                             sdp_media *remote_med, sdp_media *video_tab[]);
int ksip_rfc3264_match_t38(ksip_rfc3264 *config, sdp_message *remote_sdp,
                           sdp_media *remote_med, sdp_media *t38_tab[]);
int ksip_rfc3264_match_app(ksip_rfc3264 *config, sdp_message *remote_sdp,
                           sdp_media *remote_med, sdp_media *app_tab[]);

/* The answer's text skeleton: "userX", "TOREPLACE" and the port character "X" are for the
 * caller to replace once the text is parsed.  -1 when a piece does not fit in size bytes
 * (the text so far stays in dest) or an offered m-line lacks its media type or protocol. */
int ksip_rfc3264_prepare_answer(ksip_rfc3264 *config, sdp_message *remote_sdp, char *dest,
                                int size);
/* Adds the local record's first payload format and first rtpmap to the answer's m-line at
 * mline; on -1 the answer is unchanged. */
int ksip_rfc3264_complete_answer(ksip_rfc3264 *config, sdp_message *remote_sdp,
                                 sdp_message *local_sdp, sdp_media *med, int mline);

int ksip_rfc3264_accept_codec(ksip_rfc3264 *config);
int ksip_rfc3264_remove(ksip_rfc3264 *config);
int __ksip_rfc3264_print_codecs(ksip_rfc3264 *config);

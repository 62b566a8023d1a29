/*
 * line_sdp - the SDP bodies a line sends and the small SDP helpers the media control and the
 * signalling share.  The bodies come from the line's codec list (filled from the codecs the
 * gateway reports) and from the call's gateway channel, whose local RTP address and port the
 * body announces.  The caller owns and frees every SDP returned.
 * The ptime a body announces belongs to its call (call.ptime): an offer received sets it, and
 * it never leaks into another call's bodies.
 */
#pragma once

#include <cstdint>

struct alias;
struct call;
struct line;
struct channel_info;
struct sdp_message;
struct ksip_rfc3264;

constexpr int LINE_SDP_TEXT = 98;     /* longest payload or rtpmap text add_media keeps */

/* Rebuilds the line's codec list from its gateway description: the gateway's audio formats in
 * its order, each codec of the map once, telephone-event last when it is offered in SDP; 0. */
int line_media_init(line *l);
/* Adds one audio codec (its own m-line, one payload and its rtpmap) to a codec list, which
 * takes it; 0, or -1 (logged) when out of memory or the list is full. */
int add_media(ksip_rfc3264 *codecs, int payload, const char *rtpmap);
/* The codec list of a line's bodies: the account's own with gi_alias_codec, else the line's. */
ksip_rfc3264 *line_sdp_codecs(line *l, alias *a);

sdp_message *line_create_sdp(line *l);                           /* offer, current call */
sdp_message *line_create_sdp_with_call(line *l, call *c);        /* offer for that call */
sdp_message *line_create_local_sdp(line *l, sdp_message *offer); /* answer, current call */
sdp_message *line_create_t38_sdp(line *l);                       /* T.38 offer, current call */
/* The hold offer made from the last local SDP: version + 1, c= 0.0.0.0, a=sendonly on the
 * first m-line.  The local SDP's own version goes to + 2, so the resume made from it later is
 * newer than the hold.  NULL (logged) when the SDP cannot be copied. */
sdp_message *line_create_hold_sdp(sdp_message *local_sdp);

/*
 * The builders the line's and the call's bodies share.
 * sdp_build_answer answers offer from codecs for a channel: the first plain-RTP audio m-line
 * of the offer that has a codec in the list is accepted, on the channel's port; every other
 * m-line stays in the answer with port 0, as the offerer needs to see it refused.  With
 * telephone events in SDP (gi_outband_dtmf_type 1) and none matched, dtmf_pt is added to the
 * accepted m-line.  A positive ptime of the offer goes to *ptime, and the answer announces
 * *ptime.  NULL (logged) when no audio codec but telephone-event matches, or on a failure.
 */
sdp_message *sdp_build_answer(ksip_rfc3264 *codecs, const channel_info *info, sdp_message *offer,
                              int dtmf_pt, const char *user_agent, int32_t *ptime);
/* One image m-line (udptl, t38) on the channel's port; NULL (logged) on a failure. */
sdp_message *sdp_build_t38(const channel_info *info, const char *user_agent);
/* Replaces o=, s= and the session c=: o= and s= name the User-Agent text (or the built-in
 * names), session id and version are the time in seconds, both addresses are addr; 0 or -1. */
int sdp_set_session_lines(sdp_message *sdp, const char *user_agent, const char *addr);

/* Adds to every audio m-line the fmtp "%d 0-15" of its telephone-event rtpmap and, when ptime
 * is above 0, the "ptime" line; 0. */
int filter_sdp(sdp_message *sdp, int ptime);
/* The first positive ptime of the audio m-lines, else 0. */
int sdp_get_ptime(sdp_message *sdp);
/* The payload of the first telephone-event rtpmap among the m-lines of `media`, else -1. */
int get_sdp_payload_type(sdp_message *sdp, const char *media, void *unused);
/* With the fast cipher, copies an "X-ACrypt" key line of the offer's first m-line; 0. */
int sdp_set_acrypt_key(sdp_message **answer, sdp_message *offer);
/* Every m-line's port to "0" (the answer builder then opens the accepted one); 0. */
int media_port_set(sdp_message *sdp);

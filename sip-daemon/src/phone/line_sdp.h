/*
 * line_sdp - the SDP bodies a line sends and the small SDP helpers the media control and the
 * signalling share.  The bodies come from the line's codec list (filled from the codecs the
 * gateway reports) and from the call's gateway channel, whose local RTP address and port the
 * body announces.  The caller owns and frees every SDP returned.
 */
#pragma once

struct call;
struct line;
struct sdp_message;
struct ksip_rfc3264;

/* Rebuilds the line's codec list from its gateway description; 0. */
int line_media_init(line *l);
/* Adds one audio codec (its own m-line, one payload and its rtpmap) to a codec list; 0 or -1. */
int add_media(ksip_rfc3264 *codecs, int payload, const char *rtpmap);

sdp_message *line_create_sdp(line *l);                           /* offer, current call */
sdp_message *line_create_sdp_with_call(line *l, call *c);        /* offer for that call */
sdp_message *line_create_local_sdp(line *l, sdp_message *offer); /* answer, current call */
sdp_message *line_create_t38_sdp(line *l);                       /* T.38 offer, current call */
/* The hold offer made from the last local SDP (whose version it raises too). */
sdp_message *line_create_hold_sdp(sdp_message *local_sdp);

/* Adds the telephone-event fmtp and the ptime lines; 0. */
int filter_sdp(sdp_message *sdp);
/* The first positive ptime of the audio m-lines, else 0. */
int sdp_get_ptime(sdp_message *sdp);
/* The payload of the first telephone-event rtpmap among the m-lines of `media`, else -1. */
int get_sdp_payload_type(sdp_message *sdp, const char *media, void *unused);
/* With the fast cipher, copies an "X-ACrypt" key line of the offer's first m-line; 0. */
int sdp_set_acrypt_key(sdp_message **answer, sdp_message *offer);
/* Ports to "0"; drops video and RTP/SAVP m-lines; 0. */
int media_port_set(sdp_message *sdp);

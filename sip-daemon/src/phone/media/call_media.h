/*
 * call_media - the gateway session of one call and the SDP bodies built for it.
 * Every gateway request goes through the line's client table; a line without a client makes
 * it fail (or yield NULL) without sending anything.
 */
#pragma once

struct call;
struct channel_info;
struct line;
struct sdp_message;

/* The channel info the line's gateway client holds for the call, or NULL. */
channel_info *call_get_channel_info(call *c);
/* Opens the gateway session and channel of an incoming call; 0, or -1 when the gateway refuses
 * or the line has no gateway client. */
int call_open_media(call *c);
/* Closes the call's gateway session (session -1); 0. */
int call_close_media(call *c);

/* 1 when the line allows T.38 and an m-line of sdp is "image", else 0. */
int is_t38(line *l, sdp_message *sdp);
/* The call's SDP answer to offer, or the T.38 answer to a fax offer; NULL when none can be
 * made (logged).  The caller owns the result. */
sdp_message *call_create_local_sdp(call *c, sdp_message *offer);
/* A T.38 SDP for the call (sets its t38); NULL on failure (logged). */
sdp_message *call_create_t38_sdp(call *c);

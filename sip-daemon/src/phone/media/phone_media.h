/*
 * phone_media - the media of calls on the gateway: a session and one channel per call, the
 * codec the gateway knows, the RTP and RTCP addresses, T.38, the channel switch and the
 * cipher attributes of the session.  Every request goes through the line's gateway client;
 * a line without one gives -1.
 */
#pragma once

struct alias;
struct call;
struct line;
struct phone;
struct media_fmt;
struct sdp_message;
struct sockaddr_in;

int phone_open_media(phone *p, call *c);
int phone_set_channel_info(phone *p, call *c);
int phone_init_media(phone *p, call *c, int from_answer, int keep_off);
int phone_set_rfc2833_channel_info(phone *p, call *c);
int phone_set_t38_channel_info(phone *p, call *c, int flag);
int phone_init_t38_media(phone *p, call *c, int from_local, int flag);
int get_t38_fmt_from_sdp(sdp_message *sdp, media_fmt *fmt);
int phone_enable_media(phone *p, call *c);
int phone_disable_media(phone *p, call *c);
int phone_enable_media_conf(phone *p, call *c);
int phone_close_channel(phone *p, call *c);
int phone_close_media(phone *p, call *c);

int fast_crypt_set_session_attr(line *l, call *c);
int vos_crypt_set_session_attr(line *l, call *c);
int n2c_crypt_set_session_attr(line *l, call *c);
int ecm_crypt_set_session_attr(line *l, call *c);

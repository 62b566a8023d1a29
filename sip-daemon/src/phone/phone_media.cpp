/*
 * phone_media - the media of calls on the gateway.
 * Not built yet: every operation logs its name and refuses, as for a line without gateway.
 */
#include "phone/phone_media.h"

#include "runtime/klog.h"

// Gives callers the gateway media interface while changing no call, line or channel. The
// operations that would open, set up, enable or close media log their name and return -1 through
// the macro below, so a caller has to handle a call that gets no media. The four crypt attribute
// functions instead return 0 without logging, and the address resolver only logs. The macro joins
// its argument to the message text, so it must be a string literal.
#define PHONE_MEDIA_REFUSE(name) (KLOG(name ": not built yet"), -1)

int phone_open_media(phone *, call *)                       { return PHONE_MEDIA_REFUSE("phone_open_media"); }
int phone_set_channel_info(phone *, call *)                 { return PHONE_MEDIA_REFUSE("phone_set_channel_info"); }
int phone_init_media(phone *, call *, int, int)             { return PHONE_MEDIA_REFUSE("phone_init_media"); }
int phone_set_rfc2833_channel_info(phone *, call *)         { return PHONE_MEDIA_REFUSE("phone_set_rfc2833_channel_info"); }
int phone_set_t38_channel_info(phone *, call *, int)        { return PHONE_MEDIA_REFUSE("phone_set_t38_channel_info"); }
int phone_init_t38_media(phone *, call *, int, int)         { return PHONE_MEDIA_REFUSE("phone_init_t38_media"); }
int get_t38_fmt_from_sdp(sdp_message *, media_fmt *)        { return PHONE_MEDIA_REFUSE("get_t38_fmt_from_sdp"); }
int phone_enable_media(phone *, call *)                     { return PHONE_MEDIA_REFUSE("phone_enable_media"); }
int phone_disable_media(phone *, call *)                    { return PHONE_MEDIA_REFUSE("phone_disable_media"); }
int phone_enable_media_conf(phone *, call *)                { return PHONE_MEDIA_REFUSE("phone_enable_media_conf"); }
int phone_close_channel(phone *, call *)                    { return PHONE_MEDIA_REFUSE("phone_close_channel"); }
int phone_close_media(phone *, call *)                      { return PHONE_MEDIA_REFUSE("phone_close_media"); }
// These four return 0 rather than -1, so a caller that checks for a negative result carries on,
// with no session attribute set by them.
int fast_crypt_set_session_attr(line *, call *)             { return 0; }
int vos_crypt_set_session_attr(line *, call *)              { return 0; }
int n2c_crypt_set_session_attr(line *, call *)              { return 0; }
int ecm_crypt_set_session_attr(line *, call *)              { return 0; }

/* Leaves the address as it is: callers see an unset address. */
void sdp_c_addr_resolver(phone *, const char *host, struct sockaddr_in *, alias *)
{
    // A null host is replaced by an empty string because formatting a null pointer with %s is
    // undefined.
    KLOG("sdp_c_addr_resolver: not built yet (%s)", host ? host : "");
}

/*
 * line_sdp - the SDP bodies of a line and the SDP helpers.
 * Not built yet: no body is made (every builder returns NULL) and the helpers leave the
 * description as it is.
 */
#include "phone/line_sdp.h"

#include "runtime/klog.h"

int line_media_init(line *)
{
    KLOG("line_media_init: not built yet");
    return 0;
}

int add_media(ksip_rfc3264 *, int payload, const char *rtpmap)
{
    KLOG("add_media: not built yet (%d %s)", payload, rtpmap ? rtpmap : "");
    return -1;
}

sdp_message *line_create_sdp(line *)
{
    KLOG("line_create_sdp: not built yet");
    return nullptr;
}

sdp_message *line_create_sdp_with_call(line *, call *)
{
    KLOG("line_create_sdp_with_call: not built yet");
    return nullptr;
}

sdp_message *line_create_local_sdp(line *, sdp_message *)
{
    KLOG("line_create_local_sdp: not built yet");
    return nullptr;
}

sdp_message *line_create_t38_sdp(line *)
{
    KLOG("line_create_t38_sdp: not built yet");
    return nullptr;
}

sdp_message *line_create_hold_sdp(sdp_message *)
{
    KLOG("line_create_hold_sdp: not built yet");
    return nullptr;
}

int filter_sdp(sdp_message *)
{
    return 0;
}

int sdp_get_ptime(sdp_message *)
{
    return 0;
}

int get_sdp_payload_type(sdp_message *, const char *, void *)
{
    return -1;
}

int sdp_set_acrypt_key(sdp_message **, sdp_message *)
{
    return 0;
}

int media_port_set(sdp_message *)
{
    return 0;
}

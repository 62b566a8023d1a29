/*
 * mg_info - the gateway records and the codec map.
 * Built so far: releasing a format and a channel info.  Not built yet: the codec map and the
 * account's preferred codecs (no codec is known, so no codec list gets one).
 */
#include "phone/media/mg_info.h"

#include "runtime/klog.h"

#include <cstdlib>

device_info *build_mg_info(int account_index, const char *)
{
    KLOG("build_mg_info: not built yet (account %d)", account_index);
    return nullptr;
}

mg_map_item *find_mg_item_by_mg(const char *)
{
    return nullptr;
}

mg_map_item *find_mg_item_by_pt(int)
{
    return nullptr;
}

mg_map_item *find_mg_item_by_sdp(const char *)
{
    return nullptr;
}

void mg_map_reset(void)
{
}

void media_fmt_free(media_fmt *fmt)
{
    if (!fmt)
        return;
    free(fmt->name);
    fmt->name = nullptr;
}

void channel_info_free(channel_info *info)
{
    if (!info)
        return;
    struct sockaddr_in **addrs[] = { &info->local_rtp, &info->local_rtcp, &info->remote_rtp,
                                     &info->remote_rtcp };
    for (auto **a : addrs) {
        free(*a);
        *a = nullptr;
    }
    media_fmt_free(info->fmt);
    free(info->fmt);
    info->fmt = nullptr;
}

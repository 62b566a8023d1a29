/*
 * alias_media - the account's own codec list.
 * The codec list is built from the gateway's codec map, whose rows carry a "used" mark: the
 * map is shared by every account, so the marks are cleared before each rebuild.
 */
#include "phone/media/alias_media.h"

#include "phone/media/line_sdp.h"
#include "phone/media/mg_info.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_rfc3264.h"

#include <cstdlib>
#include <cstring>

static void alias_add_mg_codecs(alias *a, const device_info *info);
static void device_info_release(device_info *info);

int alias_media_init(alias *a)
{
    if (!a->codec_ctx)                  /* gi_alias_codec was off when the alias was made */
        return 0;
    device_info *info = build_mg_info(a->i_id, "mg");
    ksip_rfc3264_reset_media(a->codec_ctx);
    mg_map_reset();
    if (info && info->kind && ksip_strcasecmp(info->kind, "audio") == 0)
        alias_add_mg_codecs(a, info);
    if (gi_outband_dtmf_type == 1)
        add_media(a->codec_ctx, gi_dtmf_pt, "telephone-event/8000");
    __ksip_rfc3264_print_codecs(a->codec_ctx);
    device_info_release(info);
    return 0;
}

/* Formats in the gateway's order; a row of the map is added once even when two formats
 * begin with its name ("g729" and "g729a"). */
static void alias_add_mg_codecs(alias *a, const device_info *info)
{
    for (int i = 0; i < info->count && i < MG_MAX_FORMATS; i++) {
        const media_fmt *fmt = info->formats[i];
        if (!fmt || !fmt->name)
            continue;
        mg_map_item *row = find_mg_item_by_mg(fmt->name);
        if (!row || row->used)
            continue;
        free(row->mg_full_name);
        row->mg_full_name = strdup(fmt->name);
        add_media(a->codec_ctx, row->payload_type, row->sdp_name);
        row->used = 1;
    }
}

/* build_mg_info hands over the record alone: its name is the caller's text and its formats
 * point into the gateway's default codec table. */
static void device_info_release(device_info *info)
{
    free(info);
}

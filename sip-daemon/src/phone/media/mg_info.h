/*
 * mg_info - the records that travel between voxua and the media gateway (a codec format, a
 * channel's parameters, a device with its formats, the gateway's description) and the codec
 * map that joins the gateway's codec names to RTP payload types and SDP names.
 * Socket addresses inside a channel_info are references: whoever fills one owns them, and
 * channel_info_free releases them together with the format.
 */
#pragma once

#include <cstdint>
#include <netinet/in.h>

constexpr int MG_MAX_FORMATS = 16;   /* of a device */
constexpr int MG_MAX_DEVICES = 16;   /* of a gateway */

struct media_fmt {
    char    *name;                   /* the gateway's codec name ("ulaw"), or NULL */
    int32_t  payload_type;           /* only the low byte travels */
    int32_t  bit_rate;
    int32_t  clock_rate;             /* 8000 for every codec of the tables */
    uint16_t frame_bytes;
    uint16_t samples_per_frame;
    uint16_t frames_per_packet;
    uint16_t frame_time;             /* ms of sound in one frame */
    int32_t  reserved[2];            /* not on the wire; 0 */
};

struct channel_info {
    int32_t             id;          /* channel id */
    int32_t             kind;        /* 1 */
    int32_t             mode;        /* 3 voice or fax, 0 telephone-event payload only */
    struct sockaddr_in *local_rtp;   /* each NULL when not given */
    struct sockaddr_in *local_rtcp;
    struct sockaddr_in *remote_rtp;
    struct sockaddr_in *remote_rtcp;
    media_fmt          *fmt;         /* NULL when not given */
};

struct device_info {
    const char *kind;                /* "audio", "video", "input" or "data"; static */
    char       *name;
    int32_t     count;               /* formats; holds the capacity on entry to decoding */
    media_fmt  *formats[MG_MAX_FORMATS];
};

struct media_gateway_info {
    char        *name;
    uint16_t     value;              /* bytes 33 and 34 of the wire form; not interpreted */
    int32_t      count;              /* devices; holds the capacity on entry to decoding */
    device_info *devices[MG_MAX_DEVICES];
};

/* One row of the codec map; the table ends with a row whose mg_name is NULL. */
struct mg_map_item {
    const char *sdp_name;            /* rtpmap encoding with clock rate: "PCMU/8000" */
    const char *mg_name;             /* the gateway's codec name or its prefix: "ulaw" */
    int32_t     payload_type;
    int32_t     frame_bytes;
    int32_t     frames_per_packet;   /* when the SDP gives no ptime */
    int32_t     frame_time;          /* ms */
    char       *mg_full_name;        /* the name the gateway reported the codec under, or NULL */
    int32_t     used;                /* 1 once the codec is in a codec list */
};

/* The account's preferred codecs as a device description (P%d_AUDIO_CODEC_PREFERENCE); the
 * caller frees it.  NULL on failure. */
device_info *build_mg_info(int account_index, const char *name);
/* Rows of the codec map: by a gateway codec name that begins with the row's name, by payload
 * type, by the beginning of an rtpmap text; NULL for none. */
mg_map_item *find_mg_item_by_mg(const char *name);
mg_map_item *find_mg_item_by_pt(int payload_type);
mg_map_item *find_mg_item_by_sdp(const char *text);
/* Clears the used mark of every row. */
void mg_map_reset(void);

/* Free what the record owns, not the record itself. */
void media_fmt_free(media_fmt *fmt);
void channel_info_free(channel_info *info);

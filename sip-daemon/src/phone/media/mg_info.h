/*
 * mg_info - the records that travel between voxua and the media gateway (a codec format, a
 * channel's parameters, a device with its formats, the gateway's description), their byte
 * forms, and the two codec tables: the map that joins the gateway's codec names to RTP payload
 * types and SDP names, and the default codecs from which an account's preferred list is made.
 * Socket addresses inside a channel_info are references: whoever fills one owns them, and
 * channel_info_free releases them together with the format.
 * Integers on the wire are least significant byte first, except the address and port of a
 * socket address, which are in network order.  A decoder never reads past the length it is
 * given; one that fails half-way keeps what it decoded, for the owner's free to release.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

constexpr int MG_MAX_FORMATS = 16;       /* of a device */
constexpr int MG_MAX_DEVICES = 16;       /* of a gateway */
constexpr int MG_NAME_BYTES = 32;        /* a name on the wire; 32 characters have no NUL */
constexpr int MG_SIN_BYTES = 6;          /* address and port, both in network order */
constexpr int MG_FMT_BYTES = 51;
constexpr int MG_CHANNEL_BYTES = 33;     /* without a format */
constexpr int MG_CHANNEL_FMT_BYTES = MG_CHANNEL_BYTES + MG_FMT_BYTES;
constexpr int MG_DEVICE_BYTES = 34;      /* before its formats */
constexpr int MG_GATEWAY_BYTES = 35;     /* before its devices */
constexpr int MG_PREF_TOKEN = 64;        /* a codec preference token is at most 63 characters */

struct media_fmt {
    char    *name;                       /* the gateway's codec name ("ulaw"), or NULL */
    int32_t  payload_type;               /* only the low byte travels */
    int32_t  bit_rate;
    int32_t  clock_rate;                 /* 8000 for every codec of the tables */
    uint16_t frame_bytes;
    uint16_t samples_per_frame;
    uint16_t frames_per_packet;
    uint16_t frame_time;                 /* ms of sound in one frame */
    int32_t  reserved[2];                /* not on the wire; 0 */
};

struct channel_info {
    int32_t             id;              /* channel id */
    int32_t             kind;            /* 1 */
    int32_t             mode;            /* 3 voice or fax, 0 telephone-event payload only */
    struct sockaddr_in *local_rtp;       /* each NULL when not given */
    struct sockaddr_in *local_rtcp;
    struct sockaddr_in *remote_rtp;
    struct sockaddr_in *remote_rtcp;
    media_fmt          *fmt;             /* NULL when not given */
};

struct device_info {
    const char *kind;                    /* "audio", "video", "input" or "data"; static */
    char       *name;
    int32_t     count;                   /* formats; holds the capacity on entry to decoding */
    media_fmt  *formats[MG_MAX_FORMATS];
};

struct media_gateway_info {
    char        *name;
    uint16_t     value;                  /* bytes 33 and 34 of the wire form; not interpreted */
    int32_t      count;                  /* devices; holds the capacity on entry to decoding */
    device_info *devices[MG_MAX_DEVICES];
};

/* One row of the codec map; the table ends with a row whose mg_name is NULL. */
struct mg_map_item {
    const char *sdp_name;                /* rtpmap encoding with clock rate: "PCMU/8000" */
    const char *mg_name;                 /* the gateway's codec name or its prefix: "ulaw" */
    int32_t     payload_type;
    int32_t     frame_bytes;
    int32_t     frames_per_packet;       /* when the SDP gives no ptime */
    int32_t     frame_time;              /* ms */
    char       *mg_full_name;            /* the name the gateway reported the codec under, or
                                            NULL; whoever sets it owns the text */
    int32_t     used;                    /* 1 once the codec is in a codec list */
};

/* The codec map (PCMU, GSM, G723, PCMA, G729) and the default codecs (ulaw, alaw, g7231, g729,
 * g729a, g729ab, gsm).  Both end with a row whose name is NULL.  The default rows are
 * read-only: build_mg_info hands out references to them. */
extern mg_map_item     mg_map[];
extern const media_fmt mg_default_codecs[];

/* ---------------------------------------------------------------- byte forms */

/* The 6-byte form of sa, or six zero bytes for NULL; 0, or -1 for an address that is not
 * IPv4 (nothing written). */
int encode_sin(const struct sockaddr_in *sa, uint8_t *out);
/* A new heap address, or NULL for six zero bytes (or out of memory). */
struct sockaddr_in *decode_sin(const uint8_t *in);

/* 51, or -1 when cap is below 51 or the format has no name.  A name longer than 32 characters
 * is cut to 32. */
int encode_media_fmt(const media_fmt *fmt, uint8_t *out, size_t cap);
/* 51, or -1 when fewer than 51 bytes are there (or out of memory for the name).  Fills fmt,
 * whose old name is not freed. */
int decode_media_fmt(const uint8_t *in, size_t len, media_fmt *fmt);

/* 33 without a format, 84 with one; -1 when cap is too small for the record or an address is
 * not IPv4.  Nothing is left half-written that a caller could send: on -1 the bytes are
 * meaningless. */
int encode_channel_info(const channel_info *info, uint8_t *out, size_t cap);
/* len exactly 33: no format (33); len 84 or more: with a new format (len); else -1.  Fills
 * info with new addresses and format; its old ones are not freed. */
int decode_channel_info(const uint8_t *in, size_t len, channel_info *info);

/* The device's kind, name and formats; -1 for fewer than 34 bytes, a kind other than 1 to 4,
 * or a format that is cut short (the device then keeps the formats before it).  dev->count
 * holds the capacity on entry and the number decoded on return.  Formats past the capacity
 * are skipped, so the bytes consumed are those of every format the device announced. */
int decode_device_info(const uint8_t *in, size_t len, device_info *dev);
/* The gateway's name and devices; -1 for fewer than 35 bytes or a device that fails (freed;
 * the devices before it are kept).  gw->count holds the capacity on entry. */
int decode_media_gateway_info(const uint8_t *in, size_t len, media_gateway_info *gw);

/* Free what the record owns, not the record itself. */
void media_fmt_free(media_fmt *fmt);
void channel_info_free(channel_info *info);
/* A decoded device: its name and its formats (names and records). */
void device_info_free(device_info *dev);
/* A decoded description: its name and its devices (each freed whole). */
void media_gateway_info_free(media_gateway_info *gw);

/* ---------------------------------------------------------------- codec tables */

/* The account's preferred codecs as a device description: the default codecs named by the
 * account's P%d_AUDIO_CODEC_PREFERENCE, in that order, or all of them when it is not set.
 * The caller frees the record with free(); its name is `name` itself and its formats point
 * into mg_default_codecs.  NULL when out of memory. */
device_info *build_mg_info(int account_index, const char *name);
/* Rows of the codec map: by a gateway codec name that begins with the row's name ("g729ab"
 * finds "g729"), by payload type, by the beginning of an rtpmap text without regard to case
 * ("pcmu/8000/1" finds "PCMU/8000"); NULL for none or NULL. */
mg_map_item *find_mg_item_by_mg(const char *name);
mg_map_item *find_mg_item_by_pt(int payload_type);
mg_map_item *find_mg_item_by_sdp(const char *text);
/* Clears the used mark of every row. */
void mg_map_reset(void);
/* Logs every row: SDP name, gateway name, gateway's full name, used. */
void mg_map_print(void);

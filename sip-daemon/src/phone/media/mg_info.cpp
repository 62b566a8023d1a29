/*
 * mg_info - the gateway records: their byte forms, their release, and the codec tables.
 * The decoders read what the gateway sends, so every read is checked against the length the
 * caller gives; a record that fails half-way keeps what it decoded and its owner frees it.
 *
 * Sections: byte helpers; socket addresses; formats; channels; devices and the gateway;
 * releasing; the codec map; the account's preferred codecs.
 */
#include "phone/media/mg_info.h"

#include "runtime/cmdline.h"
#include "runtime/klog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

static void put_le16(uint8_t *out, uint32_t v);
static void put_le32(uint8_t *out, uint32_t v);
static uint16_t get_le16(const uint8_t *in);
static uint32_t get_le32(const uint8_t *in);
static void put_name(uint8_t *out, const char *name);
static char *get_name(const uint8_t *in);
static const char *device_kind_text(int code);
static int pref_token_char(int ch);
static const media_fmt *default_codec(const std::string &token);
static void device_add_codec(device_info *dev, const media_fmt *row);
static void device_add_preferred(device_info *dev, const char *pref);

/* Formats on the wire: offsets inside the 51 bytes. */
enum {
    // Multi-byte fields sit at odd offsets (the bit rate starts at 33), so they are read and
    // written byte by byte, not through a struct. Bytes 37 and 50 belong to no field: the encoder
    // leaves them zero and the decoder ignores them.
    FMT_NAME = 0, FMT_PT = 32, FMT_BIT_RATE = 33, FMT_CLOCK_RATE = 38, FMT_FRAME_BYTES = 42,
    FMT_SAMPLES = 44, FMT_FRAMES = 46, FMT_FRAME_TIME = 48,
};
/* Channels: offsets inside the 33 or 84 bytes. */
enum {
    // The fields are packed: two 4-byte integers, one mode byte, then four 6-byte addresses at 9,
    // 15, 21 and 27, which end at 33. The optional format starts there, so CH_FMT has to equal
    // MG_CHANNEL_BYTES.
    CH_ID = 0, CH_KIND = 4, CH_MODE = 8, CH_LOCAL_RTP = 9, CH_LOCAL_RTCP = 15,
    CH_REMOTE_RTP = 21, CH_REMOTE_RTCP = 27, CH_FMT = 33,
};

/* ================================================================ byte helpers */

static void put_le16(uint8_t *out, uint32_t v)
{
    // Bits above the low 16 are dropped. 8000 (0x1F40) goes out as 40 1F.
    out[0] = (uint8_t)v;
    out[1] = (uint8_t)(v >> 8);
}

static void put_le32(uint8_t *out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out[i] = (uint8_t)(v >> (8 * i));
}

static uint16_t get_le16(const uint8_t *in)
{
    return (uint16_t)(in[0] | in[1] << 8);
}

static uint32_t get_le32(const uint8_t *in)
{
    // Each byte is widened to unsigned before the shift; a byte of 0x80 or more shifted by 24 as a
    // signed int would run into the sign bit.
    return (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
}

/* Zero-padded; a name of 32 characters or more fills the field without a terminator. */
static void put_name(uint8_t *out, const char *name)
{
    // Clearing the whole field first keeps stale buffer bytes out of the record and gives a
    // shorter name its terminator.
    memset(out, 0, MG_NAME_BYTES);
    memcpy(out, name, strnlen(name, MG_NAME_BYTES));
}

static char *get_name(const uint8_t *in)
{
    // Stops at the first NUL or after 32 characters and adds a terminator, so a name that fills
    // its field comes back whole. The caller must have checked that 32 bytes are there, and owns
    // the copy; NULL means out of memory.
    return strndup(reinterpret_cast<const char *>(in), MG_NAME_BYTES);
}

/* ================================================================ socket addresses */

int encode_sin(const struct sockaddr_in *sa, uint8_t *out)
{
    if (!sa) {
        memset(out, 0, MG_SIN_BYTES);
        return 0;
    }
    if (sa->sin_family != AF_INET)
        return -1;
    memcpy(out, &sa->sin_addr.s_addr, 4);     /* both already in network order */
    memcpy(out + 4, &sa->sin_port, 2);
    return 0;
}

struct sockaddr_in *decode_sin(const uint8_t *in)
{
    static const uint8_t none[MG_SIN_BYTES] = {};
    if (memcmp(in, none, MG_SIN_BYTES) == 0)
        return nullptr;
    // The cleared allocation also zeroes the padding of the sockaddr_in. Callers get NULL both
    // here on failure and for an absent address, so decode_channel_info cannot tell the two apart
    // and goes on.
    auto *sa = static_cast<struct sockaddr_in *>(calloc(1, sizeof(struct sockaddr_in)));
    if (!sa) {
        KLOG("FUNCTION FAILED");
        return nullptr;
    }
    sa->sin_family = AF_INET;
    memcpy(&sa->sin_addr.s_addr, in, 4);
    memcpy(&sa->sin_port, in + 4, 2);
    return sa;
}

/* ================================================================ formats */

int encode_media_fmt(const media_fmt *fmt, uint8_t *out, size_t cap)
{
    if (cap < (size_t)MG_FMT_BYTES) {
        KLOG("FUNCTION FAILED");
        return -1;
    }
    if (!fmt || !fmt->name)
        return -1;
    // Clears the two bytes that no field covers, so the record holds no leftover buffer contents.
    memset(out, 0, MG_FMT_BYTES);
    put_name(out + FMT_NAME, fmt->name);
    out[FMT_PT] = (uint8_t)fmt->payload_type;
    put_le32(out + FMT_BIT_RATE, (uint32_t)fmt->bit_rate);
    put_le32(out + FMT_CLOCK_RATE, (uint32_t)fmt->clock_rate);
    put_le16(out + FMT_FRAME_BYTES, fmt->frame_bytes);
    put_le16(out + FMT_SAMPLES, fmt->samples_per_frame);
    put_le16(out + FMT_FRAMES, fmt->frames_per_packet);
    put_le16(out + FMT_FRAME_TIME, fmt->frame_time);
    return MG_FMT_BYTES;
}

int decode_media_fmt(const uint8_t *in, size_t len, media_fmt *fmt)
{
    // Checked before anything is stored, so a short input leaves fmt untouched. The other failure
    // leaves fmt->name NULL, hence a failed decode gives the caller no name to release.
    if (len < (size_t)MG_FMT_BYTES)
        return -1;
    fmt->name = get_name(in + FMT_NAME);
    if (!fmt->name) {
        KLOG("FUNCTION FAILED");
        return -1;
    }
    fmt->payload_type = in[FMT_PT];
    fmt->bit_rate = (int32_t)get_le32(in + FMT_BIT_RATE);
    fmt->clock_rate = (int32_t)get_le32(in + FMT_CLOCK_RATE);
    fmt->frame_bytes = get_le16(in + FMT_FRAME_BYTES);
    fmt->samples_per_frame = get_le16(in + FMT_SAMPLES);
    fmt->frames_per_packet = get_le16(in + FMT_FRAMES);
    fmt->frame_time = get_le16(in + FMT_FRAME_TIME);
    fmt->reserved[0] = fmt->reserved[1] = 0;
    return MG_FMT_BYTES;
}

/* ================================================================ channels */

int encode_channel_info(const channel_info *info, uint8_t *out, size_t cap)
{
    // The format's presence alone sets the record length, and the length is how
    // decode_channel_info learns whether a format follows; there is no flag on the wire.
    size_t need = info->fmt ? MG_CHANNEL_FMT_BYTES : MG_CHANNEL_BYTES;
    if (cap < need) {
        KLOG("FUNCTION FAILED");
        return -1;
    }
    put_le32(out + CH_ID, (uint32_t)info->id);
    put_le32(out + CH_KIND, (uint32_t)info->kind);
    out[CH_MODE] = (uint8_t)info->mode;
    if (encode_sin(info->local_rtp, out + CH_LOCAL_RTP) < 0 ||
        encode_sin(info->local_rtcp, out + CH_LOCAL_RTCP) < 0 ||
        encode_sin(info->remote_rtp, out + CH_REMOTE_RTP) < 0 ||
        encode_sin(info->remote_rtcp, out + CH_REMOTE_RTCP) < 0) {
        KLOG("FUNCTION FAILED");
        return -1;
    }
    // The check above guarantees cap is at least 84 here, so cap - CH_FMT cannot wrap and leaves
    // at least the 51 bytes a format needs. A format without a name still fails the whole record.
    if (info->fmt && encode_media_fmt(info->fmt, out + CH_FMT, cap - CH_FMT) < 0)
        return -1;
    return (int)need;
}

int decode_channel_info(const uint8_t *in, size_t len, channel_info *info)
{
    // Lengths 34 to 83 are refused: too long for a bare channel, too short to hold a format. The
    // check comes before any write, so info is unchanged when it fails.
    if (len != (size_t)MG_CHANNEL_BYTES && len < (size_t)MG_CHANNEL_FMT_BYTES) {
        KLOG("FUNCTION FAILED");
        return -1;
    }
    info->id = (int32_t)get_le32(in + CH_ID);
    info->kind = (int32_t)get_le32(in + CH_KIND);
    info->mode = in[CH_MODE];
    info->local_rtp = decode_sin(in + CH_LOCAL_RTP);
    info->local_rtcp = decode_sin(in + CH_LOCAL_RTCP);
    info->remote_rtp = decode_sin(in + CH_REMOTE_RTP);
    info->remote_rtcp = decode_sin(in + CH_REMOTE_RTCP);
    // Set before the early return, so channel_info_free finds NULL and not an old pointer when the
    // record has no format.
    info->fmt = nullptr;
    if (len == (size_t)MG_CHANNEL_BYTES)
        return MG_CHANNEL_BYTES;
    info->fmt = static_cast<media_fmt *>(calloc(1, sizeof(media_fmt)));
    if (!info->fmt || decode_media_fmt(in + CH_FMT, len - CH_FMT, info->fmt) < 0) {
        KLOG("FUNCTION FAILED");
        // Freeing the record alone is enough, since a failed decode_media_fmt leaves no name
        // behind. The four addresses stay in info for channel_info_free.
        free(info->fmt);
        info->fmt = nullptr;
        return -1;
    }
    // Reports the full length given, even past 84, so a longer record counts as wholly consumed.
    return (int)len;
}

/* ================================================================ devices and the gateway */

static const char *device_kind_text(int code)
{
    static const char *const kinds[] = { "audio", "video", "input", "data" };
    // Wire codes start at 1, so 1 gives "audio" and 4 gives "data". The text is static:
    // device_info_free leaves dev->kind alone.
    return code >= 1 && code <= 4 ? kinds[code - 1] : nullptr;
}

int decode_device_info(const uint8_t *in, size_t len, device_info *dev)
{
    // The capacity is taken out and count zeroed before the first check, so that after a failure
    // count covers just the stored formats and device_info_free can rely on it. The capacity must
    // not exceed MG_MAX_FORMATS, the size of the array.
    int cap = dev->count;
    dev->count = 0;
    if (len < (size_t)MG_DEVICE_BYTES || !device_kind_text(in[0])) {
        KLOG("FUNCTION FAILED");
        return -1;
    }
    dev->kind = device_kind_text(in[0]);
    dev->name = get_name(in + 1);
    if (!dev->name)
        return -1;
    int announced = in[33];
    int keep = announced < cap ? announced : cap;
    size_t at = MG_DEVICE_BYTES;
    // Each successful decode proves 51 more bytes were present, so at stays within len and len -
    // at cannot wrap. count grows after the format is complete, which keeps a failed one out of
    // the list.
    for (int i = 0; i < keep; i++) {
        auto *fmt = static_cast<media_fmt *>(calloc(1, sizeof(media_fmt)));
        if (!fmt || decode_media_fmt(in + at, len - at, fmt) < 0) {
            KLOG("FUNCTION FAILED");
            free(fmt);
            return -1;
        }
        dev->formats[dev->count++] = fmt;
        at += MG_FMT_BYTES;
    }
    /* Skip the formats past the capacity: the next device starts after all of them. */
    size_t rest = (size_t)(announced - keep) * MG_FMT_BYTES;
    // The skip is cut at the end of the input. With 20 formats announced and room for 16, rest is
    // 4 * 51 = 204; if 100 bytes remain, at moves by 100 and ends at len.
    at += rest < len - at ? rest : len - at;
    return (int)at;
}

int decode_media_gateway_info(const uint8_t *in, size_t len, media_gateway_info *gw)
{
    int cap = gw->count;
    gw->count = 0;
    if (len < (size_t)MG_GATEWAY_BYTES) {
        KLOG("FUNCTION FAILED");
        return -1;
    }
    gw->name = get_name(in);
    if (!gw->name)
        return -1;
    gw->value = get_le16(in + 33);
    // Devices past the capacity are left unread, unlike a device's surplus formats, so the
    // returned length ends after the last device kept.
    int keep = in[34] < cap ? in[34] : cap;
    size_t at = MG_GATEWAY_BYTES;
    for (int i = 0; i < keep; i++) {
        auto *dev = static_cast<device_info *>(calloc(1, sizeof(device_info)));
        if (!dev)
            return -1;
        // decode_device_info reads its capacity from count, so it has to be set before the call;
        // left at 0, every format would be skipped.
        dev->count = MG_MAX_FORMATS;
        int used = decode_device_info(in + at, len - at, dev);
        if (used < 0) {
            // The failed device is not in gw->devices yet, so the gateway's free would miss it. It
            // may already hold a name and some formats, which go before the record itself.
            device_info_free(dev);
            free(dev);
            return -1;
        }
        gw->devices[gw->count++] = dev;
        at += (size_t)used;
    }
    return (int)at;
}

/* ================================================================ releasing */

void media_fmt_free(media_fmt *fmt)
{
    if (!fmt)
        return;
    // Not for rows of mg_default_codecs, whose names are string literals.
    free(fmt->name);
    fmt->name = nullptr;
}

void channel_info_free(channel_info *info)
{
    if (!info)
        return;
    // Holds the addresses of the fields, not their values, so the loop can clear each pointer and
    // a second call finds nothing left to free.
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

void device_info_free(device_info *dev)
{
    if (!dev)
        return;
    // Use this on decoded devices, not on one from build_mg_info: that one's formats are the
    // static default rows and its name is the caller's text, and neither may be freed here.
    for (int i = 0; i < dev->count && i < MG_MAX_FORMATS; i++) {
        media_fmt_free(dev->formats[i]);
        free(dev->formats[i]);
        dev->formats[i] = nullptr;
    }
    dev->count = 0;
    free(dev->name);
    dev->name = nullptr;
}

void media_gateway_info_free(media_gateway_info *gw)
{
    if (!gw)
        return;
    for (int i = 0; i < gw->count && i < MG_MAX_DEVICES; i++) {
        device_info_free(gw->devices[i]);
        free(gw->devices[i]);
        gw->devices[i] = nullptr;
    }
    gw->count = 0;
    free(gw->name);
    gw->name = nullptr;
}

/* ================================================================ the codec map */

mg_map_item mg_map[] = {
    { "PCMU/8000", "ulaw", 0, 8, 0, 1, nullptr, 0 },
    { "GSM/8000", "gsm", 3, 33, 0, 20, nullptr, 0 },
    { "G723/8000", "g723", 4, 24, 0, 30, nullptr, 0 },
    { "PCMA/8000", "alaw", 8, 8, 0, 1, nullptr, 0 },
    { "G729/8000", "g729", 18, 10, 0, 10, nullptr, 0 },
    { nullptr, nullptr, 0, 0, 0, 0, nullptr, 0 },
};

/* The names are string literals behind a char *: the rows are read-only, never freed. */
#define MG_CODEC(name, pt, rate, bytes, samples, frames, ms) \
    { const_cast<char *>(name), pt, rate, 8000, bytes, samples, frames, ms, { 0, 0 } }

// Row order is the order of preference when an account sets none. Frames times frame time gives
// the packet length: ulaw is 20 * 1 ms with 20 * 8 = 160 bytes, g729 is 2 * 10 ms with 2 * 10 = 20
// bytes.
const media_fmt mg_default_codecs[] = {
    MG_CODEC("ulaw", 0, 65536, 8, 8, 20, 1),
    MG_CODEC("alaw", 8, 65536, 8, 8, 20, 1),
    MG_CODEC("g7231", 4, 6554, 24, 240, 1, 30),
    MG_CODEC("g729", 18, 8192, 10, 80, 2, 10),
    MG_CODEC("g729a", 18, 8192, 10, 80, 2, 10),
    MG_CODEC("g729ab", 18, 8192, 10, 80, 2, 10),
    MG_CODEC("gsm", 3, 13200, 33, 160, 1, 20),
    { nullptr, 0, 0, 0, 0, 0, 0, 0, { 0, 0 } },
};

mg_map_item *find_mg_item_by_sdp(const char *text)
{
    if (!text)
        return nullptr;
    // Comparing over the row's own length lets trailing text such as a channel count through. The
    // first match wins, so a row whose name begins another's would have to come after it.
    for (mg_map_item *m = mg_map; m->mg_name; m++)
        if (strncasecmp(m->sdp_name, text, strlen(m->sdp_name)) == 0)
            return m;
    return nullptr;
}

mg_map_item *find_mg_item_by_mg(const char *name)
{
    if (!name)
        return nullptr;
    // Case matters here, unlike in the SDP lookup. "g7231" finds "g723", while "g7" finds nothing
    // because it is shorter than the row's name.
    for (mg_map_item *m = mg_map; m->mg_name; m++)
        if (strncmp(m->mg_name, name, strlen(m->mg_name)) == 0)
            return m;
    return nullptr;
}

mg_map_item *find_mg_item_by_pt(int payload_type)
{
    // Stopping at the NULL name matters: the end row also carries payload type 0. A search for 0
    // returns the PCMU row, and a type outside the table, such as 101, returns NULL.
    for (mg_map_item *m = mg_map; m->mg_name; m++)
        if (m->payload_type == payload_type)
            return m;
    return nullptr;
}

void mg_map_reset(void)
{
    // mg_full_name is left as it is, since its text belongs to whoever set it.
    for (mg_map_item *m = mg_map; m->mg_name; m++)
        m->used = 0;
}

void mg_map_print(void)
{
    for (mg_map_item *m = mg_map; m->mg_name; m++)
        KLOG("%s\t%s\t%s\t%d", m->sdp_name, m->mg_name,
             m->mg_full_name ? m->mg_full_name : "(none)", m->used);
}

/* ================================================================ the account's preferred codecs */

static int pref_token_char(int ch)
{
    // ch must be an unsigned char value, as isalnum requires; the parser reads through an unsigned
    // pointer for this reason. NUL is not accepted, so a token stops at the end of the text.
    return isalnum(ch) || ch == '_' || ch == '-' || ch == '!';
}

/* The default row named exactly `token`, or NULL. */
static const media_fmt *default_codec(const std::string &token)
{
    // The whole name must match, case included: "g729" does not pick "g729a", in contrast to the
    // prefix match of find_mg_item_by_mg.
    for (const media_fmt *row = mg_default_codecs; row->name; row++)
        if (token == row->name)
            return row;
    return nullptr;
}

/* The device's formats are the read-only default rows; the device never writes through them. */
static void device_add_codec(device_info *dev, const media_fmt *row)
{
    // Comparing pointers suffices because every row comes from mg_default_codecs. This also bounds
    // the list: seven distinct rows fit the 16 slots without a check, so the table must not grow
    // past MG_MAX_FORMATS rows.
    for (int i = 0; i < dev->count; i++)
        if (dev->formats[i] == row)
            return;                                 /* named twice: listed once */
    dev->formats[dev->count++] = const_cast<media_fmt *>(row);
}

/* Tokens are separated by white space and at most one ',' or ':'; any other character ends
 * the list.  Unknown names are passed over; so is a token past 63 characters, which can name
 * no codec. */
static void device_add_preferred(device_info *dev, const char *pref)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pref);
    for (;;) {
        while (isspace(*p))
            p++;
        std::string token;
        while (pref_token_char(*p))
            token += (char)*p++;
        // An empty token means the end of the text or an unexpected character. "ulaw, g729;gsm"
        // gives ulaw and g729 and stops at ';', and "ulaw,,gsm" stops at the second comma.
        if (token.empty())
            return;
        while (isspace(*p))
            p++;
        if (*p == ',' || *p == ':')
            p++;
        // An overlong token has already been consumed whole, so parsing resumes at the next name
        // and not in its middle.
        const media_fmt *row = token.size() < (size_t)MG_PREF_TOKEN ? default_codec(token) : nullptr;
        if (row)
            device_add_codec(dev, row);
    }
}

device_info *build_mg_info(int account_index, const char *name)
{
    // The zeroed record starts with count 0, which device_add_codec relies on when it appends.
    auto *dev = static_cast<device_info *>(calloc(1, sizeof(device_info)));
    if (!dev) {
        KLOG("FUNCTION FAILED");
        return nullptr;
    }
    dev->kind = "audio";
    // The text has to outlive the record, and free() on the record leaves it untouched.
    dev->name = const_cast<char *>(name);           /* not copied: the caller's text */
    char key[64];
    snprintf(key, sizeof key, "P%d_AUDIO_CODEC_PREFERENCE", account_index);
    const char *pref = getcfg(key);
    if (pref) {
        // A preference that is set but names no known codec gives a device with no formats; the
        // defaults are used just when the setting is absent.
        device_add_preferred(dev, pref);
        return dev;
    }
    for (const media_fmt *row = mg_default_codecs; row->name; row++)
        device_add_codec(dev, row);
    return dev;
}

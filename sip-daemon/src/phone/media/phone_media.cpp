/*
 * phone_media - the media of calls on the gateway: a call's session and channel, the codec
 * the gateway knows, the RTP and RTCP addresses from both SDPs, T.38, the channel switch and
 * the cipher attributes of the session.
 * Sections: the gateway requests; session attributes; codec choice and addresses; voice;
 * T.38; the channel switch and closing.
 *
 * Every gateway request blocks until the gateway answers (at most the client's reply wait).
 * The session attributes go out before every configuration and every switch-on: a gateway
 * that refuses one would carry the voice in clear while the signalling is enciphered, so a
 * refusal fails that step of the media set-up.
 * Enciphered RTP (RTP/SAVP) m-lines are never used: the answers refuse them (line_sdp), and
 * the channel takes its codec and addresses from the plain-RTP audio m-line.
 */
#include "phone/media/phone_media.h"

#include "net/resolver.h"
#include "agent/call.h"
#include "agent/line.h"
#include "phone/media/call_media.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mg_info.h"
#include "phone/media/mgcli.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/sip_common.h"
#include "sipparser/ksip_rfc3264.h"
#include "sipparser/sdp_message.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

constexpr int MEDIA_CHANNEL_KIND = 1;
constexpr int MEDIA_MODE_VOICE = 3;        /* voice or fax */
constexpr int MEDIA_MODE_TE = 0;           /* the telephone-event payload only */
enum { MEDIA_OFF = 0, MEDIA_ON = 1, MEDIA_CONF = 2 };

/* The codec chosen for a channel and where it came from. */
struct media_choice {
    mg_map_item *row;
    int          clock_rate;   /* from the rtpmap, else the row's SDP name */
    int          ptime;        /* ms, 0 when the m-line gives none */
    int          pos;          /* the m-line that gave it */
};

static line   *media_line(call *c);
static mgcli  *media_client(line *l);
static int     mg_set_info(line *l, call *c, channel_info *info);
static int     mg_enable(line *l, call *c, int on);
static int     mg_attr(line *l, call *c, const char *name, const char *value);
static int     media_set_attrs(line *l, call *c);
static line   *media_remote_line(call *c);
static channel_info media_channel(const call *c, media_fmt *fmt, struct sockaddr_in *rtp,
                                  struct sockaddr_in *rtcp);
static sdp_media *media_at(sdp_message *sdp, int pos);
static bool    media_is(const sdp_media *m, const char *name);
static bool    plain_audio(const sdp_media *m);
static int     audio_pos(sdp_message *sdp);
static int     image_pos(sdp_message *sdp);
static int     media_image_port(sdp_message *sdp, int *pos);
static const char *media_host(sdp_message *sdp, int pos);
static int     media_port(sdp_message *sdp, int pos);
static bool    payload_number(const char *text, int *out);
static int     codec_in_media(sdp_media *m, media_choice *out);
static int     codec_choose(sdp_message *sdp, media_choice *out);
static void    codec_fmt(const media_choice *ch, media_fmt *fmt);
static void    addr_pair(phone *p, alias *a, const char *host, int port, bool resolve,
                         struct sockaddr_in *rtp, struct sockaddr_in *rtcp);
static long    sdp_number(const char *text);
/* Whether the voice channel's set-up names our own RTP and RTCP addresses too. */
enum media_local { MEDIA_REMOTE_ONLY, MEDIA_WITH_LOCAL };
static int     media_set_voice(phone *p, line *l, call *c, const media_choice *ch,
                               media_fmt *fmt, int remote_pos, media_local local);

/* ================================================================ the gateway requests */

static line *media_line(call *c)
{
    return c ? static_cast<line *>(obj_find_parent(c->hdr.parent, "line")) : nullptr;
}

static mgcli *media_client(line *l)
{
    return l && l->mgcli && l->mgcli->ops ? l->mgcli : nullptr;
}

/* Each returns -1 without a request when the line has no gateway client. */
static int mg_set_info(line *l, call *c, channel_info *info)
{
    mgcli *m = media_client(l);
    if (!m || !m->ops->set_channel_info)
        return -1;
    return m->ops->set_channel_info(m, c->session, c->channel, info);
}

static int mg_enable(line *l, call *c, int on)
{
    mgcli *m = media_client(l);
    if (!m || !m->ops->set_channel_enable)
        return -1;
    return m->ops->set_channel_enable(m, c->session, c->channel, on);
}

static int mg_attr(line *l, call *c, const char *name, const char *value)
{
    mgcli *m = media_client(l);
    if (!m || !m->ops->set_session_attr)
        return -1;
    if (m->ops->set_session_attr(m, c->session, name, value) < 0) {
        KLOG("set session attribute %s error!", name);
        return -1;
    }
    return 0;
}

/* ================================================================ session attributes */

/* The four ciphers in their order; the first refusal ends the set-up step. */
static int media_set_attrs(line *l, call *c)
{
    if (fast_crypt_set_session_attr(l, c) < 0 || vos_crypt_set_session_attr(l, c) < 0 ||
        n2c_crypt_set_session_attr(l, c) < 0 || ecm_crypt_set_session_attr(l, c) < 0)
        return -1;
    return 0;
}

/* Only once the peer's SDP is known: its first m-line's key line says whether the voice is
 * enciphered too. */
int fast_crypt_set_session_attr(line *l, call *c)
{
    if (!gi_fast_crypt || !c)
        return 0;
    sdp_media *first = media_at(c->remote_sdp, 0);
    if (!first || !first->k_key)
        return 0;
    const char *type = first->k_key->k_keytype ? first->k_key->k_keytype : "";
    KLOG("ls_ktype=%s", type);
    return mg_attr(l, c, "crypt", strcmp(type, "X-ACrypt") == 0 ? "X-ACrypt" : "");
}

int vos_crypt_set_session_attr(line *l, call *c)
{
    if (!gi_vos_crypt || !c)
        return 0;
    char key[16];
    snprintf(key, sizeof key, "%d", c->vos_key);
    if (mg_attr(l, c, "callReferenceValue", key) < 0)
        return -1;
    return mg_attr(l, c, "crypt", "VOS2000");
}

int n2c_crypt_set_session_attr(line *l, call *c)
{
    return gi_n2c_crypt && c ? mg_attr(l, c, "crypt", "N2C") : 0;
}

int ecm_crypt_set_session_attr(line *l, call *c)
{
    return gi_ecm_crypt && c ? mg_attr(l, c, "crypt", "ECM") : 0;
}

/* ================================================================ codec choice and addresses */

static sdp_media *media_at(sdp_message *sdp, int pos)
{
    return sdp ? static_cast<sdp_media *>(ksip_list_get(sdp->m_medias, pos)) : nullptr;
}

static bool media_is(const sdp_media *m, const char *name)
{
    return m && m->m_media && strcasecmp(m->m_media, name) == 0;
}

static bool plain_audio(const sdp_media *m)
{
    return media_is(m, "audio") && !(m->m_proto && strcasecmp(m->m_proto, "RTP/SAVP") == 0);
}

/* The audio m-line whose addresses the channel takes: the first plain-RTP one that is not
 * refused (port 0), else the first plain-RTP one; -1 for none. */
static int audio_pos(sdp_message *sdp)
{
    int first = -1;
    for (int pos = 0; media_at(sdp, pos); pos++) {
        if (!plain_audio(media_at(sdp, pos)))
            continue;
        if (media_port(sdp, pos) > 0)
            return pos;
        if (first < 0)
            first = pos;
    }
    return first;
}

static int image_pos(sdp_message *sdp)
{
    for (int pos = 0; media_at(sdp, pos); pos++) {
        KLOG("media %s", media_at(sdp, pos)->m_media ? media_at(sdp, pos)->m_media : "");
        if (media_is(media_at(sdp, pos), "image"))
            return pos;
    }
    return -1;
}

/* The m-line's first c= address, else the session's; NULL for none. */
static const char *media_host(sdp_message *sdp, int pos)
{
    const char *host = sdp_message_c_addr_get(sdp, pos, 0);
    return host ? host : sdp_message_c_addr_get(sdp, -1, 0);
}

/* The port as a number; -1 when the m-line has none that reads. */
static int media_port(sdp_message *sdp, int pos)
{
    const char *text = sdp_message_m_port_get(sdp, pos);
    int port;
    return payload_number(text, &port) && port <= 65535 ? port : -1;
}

/* A text of decimal digits only. */
static bool payload_number(const char *text, int *out)
{
    if (!text || !*text || strlen(text) > 9)
        return false;
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    *out = atoi(text);
    return true;
}

/* First by the m-line's payload numbers in order, then by its rtpmap encodings in order. */
static int codec_in_media(sdp_media *m, media_choice *out)
{
    KSIP_LIST_FOREACH(it, m->m_payloads) {
        int pt;
        mg_map_item *row = payload_number(static_cast<const char *>(ksip_list_iterator_get(&it)), &pt)
                               ? find_mg_item_by_pt(pt)
                               : nullptr;
        if (row) {
            KLOG("find payload type: %s", row->sdp_name);
            out->row = row;
            return 0;
        }
    }
    KSIP_LIST_FOREACH(it, m->a_attributes) {
        auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
        if (!a->a_att_field || !a->a_att_value || strcasecmp(a->a_att_field, "rtpmap") != 0)
            continue;
        KLOG("attribute:%s=%s", a->a_att_field, a->a_att_value);
        int type;
        char encoding[64];
        if (sscanf(a->a_att_value, "%d %63s", &type, encoding) != 2)
            continue;
        KLOG("li_type=%d", type);
        mg_map_item *row = find_mg_item_by_sdp(encoding);
        if (!row)
            continue;
        const char *slash = strchr(encoding, '/');
        out->row = row;
        out->clock_rate = slash ? atoi(slash + 1) : 0;
        return 0;
    }
    return -1;
}

static int codec_choose(sdp_message *sdp, media_choice *out)
{
    *out = media_choice{};
    for (int pos = 0; media_at(sdp, pos); pos++) {
        sdp_media *m = media_at(sdp, pos);
        if (!plain_audio(m) || codec_in_media(m, out) < 0)
            continue;
        out->pos = pos;
        KSIP_LIST_FOREACH(it, m->a_attributes) {
            auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
            KLOG("attribute:%s->%s", a->a_att_field ? a->a_att_field : "",
                 a->a_att_value ? a->a_att_value : "");
            if (a->a_att_field && strcasecmp(a->a_att_field, "ptime") == 0) {
                KLOG("ptime = %s", a->a_att_value ? a->a_att_value : "");
                out->ptime = a->a_att_value ? atoi(a->a_att_value) : 0;
                break;
            }
        }
        return 0;
    }
    KLOG_RED("No match codec with MG");
    return -1;
}

/* The format the gateway gets for the chosen codec.  Frames per packet round the ptime to the
 * nearest whole number of frames, at least one. */
static void codec_fmt(const media_choice *ch, media_fmt *fmt)
{
    const mg_map_item *row = ch->row;
    *fmt = media_fmt{};
    fmt->name = row->mg_full_name;
    fmt->payload_type = row->payload_type;
    fmt->bit_rate = 0;
    const char *slash = strchr(row->sdp_name, '/');
    fmt->clock_rate = ch->clock_rate > 0 ? ch->clock_rate : slash ? atoi(slash + 1) : 0;
    fmt->frame_bytes = (uint16_t)row->frame_bytes;
    fmt->samples_per_frame = 0;
    fmt->frame_time = (uint16_t)row->frame_time;
    int frames = row->frames_per_packet;
    if (ch->ptime > 0 && row->frame_time > 0) {
        frames = (row->frame_time / 2 + ch->ptime) / row->frame_time;
        if (frames == 0)
            frames = 1;
    }
    fmt->frames_per_packet = (uint16_t)frames;
}

/* RTP at host:port and RTCP at port + 1, the host through the resolver (the peer's) or dotted
 * only (ours). */
static void addr_pair(phone *p, alias *a, const char *host, int port, bool resolve,
                      struct sockaddr_in *rtp, struct sockaddr_in *rtcp)
{
    *rtp = sockaddr_in{};
    if (resolve)
        sdp_c_addr_resolver(p, host, rtp, a);
    else if (host)
        inet_aton(host, &rtp->sin_addr);
    rtp->sin_family = AF_INET;
    rtp->sin_port = htons((uint16_t)port);
    *rtcp = *rtp;
    rtcp->sin_port = htons((uint16_t)(port + 1));
}

/* ================================================================ voice */

int phone_open_media(phone *p, call *c)
{
    line *l = media_line(c);
    mgcli *m = media_client(l);
    if (!m)
        return -1;
    KLOG_RED("open media");
    c->session = m->ops->create_session(m, 0);
    if (c->session < 0) {
        KLOG_RED("FUNCTION FAILED");
        return -1;
    }
    KLOG("session id = %d", c->session);
    c->channel = CALL_MG_CHANNEL;
    if (media_set_attrs(l, c) < 0)
        return -1;
    struct sockaddr_in placeholder = p ? p->server_addr : sockaddr_in{};
    channel_info info{};
    info.id = CALL_MG_CHANNEL;
    info.kind = MEDIA_CHANNEL_KIND;
    info.mode = MEDIA_MODE_VOICE;
    info.remote_rtcp = &placeholder;
    if (m->ops->open_channel(m, c->session, &info, 0) == -1) {
        KLOG("open channel error!");
        return -1;
    }
    return 0;
}

/* The call's channel in voice mode towards the far end's RTP and RTCP addresses, in fmt;
 * our own addresses are left for the caller to add. */
static channel_info media_channel(const call *c, media_fmt *fmt, struct sockaddr_in *rtp,
                                  struct sockaddr_in *rtcp)
{
    channel_info info{};
    info.id = c->channel;
    info.kind = MEDIA_CHANNEL_KIND;
    info.mode = MEDIA_MODE_VOICE;
    info.remote_rtp = rtp;
    info.remote_rtcp = rtcp;
    info.fmt = fmt;
    return info;
}

/* The call's line with the session's cipher attributes set, before a channel is set from
 * the remote SDP: NULL without a line or a remote SDP (logged), or when the gateway refuses
 * an attribute. */
static line *media_remote_line(call *c)
{
    line *l = media_line(c);
    if (!l || !c->remote_sdp) {
        KLOG_RED("FUNCTION FAILED");
        return nullptr;
    }
    return media_set_attrs(l, c) < 0 ? nullptr : l;
}

/* The voice channel's addresses and format to the gateway: the far end's from the remote
 * SDP's media line at remote_pos; with MEDIA_WITH_LOCAL also ours, from the local SDP's audio
 * line when it has a port.  0, or -1 when the gateway refuses. */
static int media_set_voice(phone *p, line *l, call *c, const media_choice *ch, media_fmt *fmt,
                           int remote_pos, media_local local)
{
    const char *host = media_host(c->remote_sdp, remote_pos);
    int port = media_port(c->remote_sdp, remote_pos);
    KLOG("addr:%s  port:%d  type:%d type_name:%s rate:%d", host ? host : "", port,
         fmt->payload_type, ch->row->sdp_name, fmt->clock_rate);
    struct sockaddr_in rrtp, rrtcp, lrtp, lrtcp;
    addr_pair(p, c->alias, host, port < 0 ? 0 : port, true, &rrtp, &rrtcp);

    channel_info info = media_channel(c, fmt, &rrtp, &rrtcp);
    if (local == MEDIA_WITH_LOCAL) {
        int lpos = audio_pos(c->local_sdp);
        if (lpos >= 0 && media_port(c->local_sdp, lpos) >= 0) {
            addr_pair(p, nullptr, media_host(c->local_sdp, lpos), media_port(c->local_sdp, lpos),
                      false, &lrtp, &lrtcp);
            info.local_rtp = &lrtp;
            info.local_rtcp = &lrtcp;
        }
        KLOG_RED("name:%s", fmt->name ? fmt->name : "(none)");
    }
    return mg_set_info(l, c, &info);
}

int phone_set_channel_info(phone *p, call *c)
{
    KLOG("CHECKPOINT");
    line *l = media_remote_line(c);
    if (!l)
        return -1;
    media_choice ch;
    if (codec_choose(c->remote_sdp, &ch) < 0)
        return -1;
    media_fmt fmt;
    codec_fmt(&ch, &fmt);
    KLOG("name=%s %s", ch.row->sdp_name, fmt.name ? fmt.name : "(none)");

    if (media_set_voice(p, l, c, &ch, &fmt, ch.pos, MEDIA_WITH_LOCAL) < 0)
        return -1;
    phone_set_rfc2833_channel_info(p, c);
    return 0;
}

int phone_init_media(phone *p, call *c, int from_answer, int keep_off)
{
    KLOG_RED("phone init media");
    line *l = media_remote_line(c);
    if (!l)
        return -1;
    sdp_message *made = nullptr, *chosen = c->local_sdp;
    if (from_answer) {
        KLOG("CHECKPOINT");
    } else {
        channel_info *held = call_get_channel_info(c);
        auto *ph = static_cast<phone *>(obj_find_parent(l, "phone"));
        made = sdp_build_answer(line_sdp_codecs(l, l->alias), held, c->remote_sdp, c->dtmf_pt,
                                ph ? ph->user_agent : nullptr, &c->ptime);
        chosen = made;
    }
    if (!chosen) {
        KLOG_RED("FUNCTION FAILED");
        return -1;
    }
    media_choice ch;
    int rc = codec_choose(chosen, &ch);
    media_fmt fmt;
    if (rc == 0)
        codec_fmt(&ch, &fmt);
    sdp_message_free(made);
    if (rc < 0)
        return -1;

    if (media_set_voice(p, l, c, &ch, &fmt, audio_pos(c->remote_sdp), MEDIA_REMOTE_ONLY) < 0)
        return -1;
    if (!keep_off) {
        KLOG("CHECKPOINT");
        if (mg_enable(l, c, MEDIA_ON) < 0) {
            KLOG("CHECKPOINT: enable media error");
            return -1;
        }
    }
    phone_set_rfc2833_channel_info(p, c);
    return 0;
}

int phone_set_rfc2833_channel_info(phone *, call *c)
{
    KLOG("CHECKPOINT");
    line *l = media_line(c);
    int pt = l && c->remote_sdp ? get_sdp_payload_type(c->remote_sdp, "audio", nullptr) : -1;
    if (pt < 0) {
        KLOG_RED("FUNCTION FAILED");
        return -1;
    }
    media_fmt fmt{};
    fmt.name = const_cast<char *>("rfc2833");
    fmt.payload_type = pt;
    KLOG("name:%s payload type:%d", fmt.name, pt);
    channel_info info{};
    info.id = c->channel;
    info.kind = MEDIA_CHANNEL_KIND;
    info.mode = MEDIA_MODE_TE;
    info.fmt = &fmt;
    return mg_set_info(l, c, &info) < 0 ? -1 : 0;
}

/* ================================================================ T.38 */

/* Decimal, "0x" hexadecimal or octal with a leading 0; 0 without a value. */
static long sdp_number(const char *text)
{
    return text ? strtol(text, nullptr, 0) : 0;
}

/* An attribute without a value leaves its field as it is (0 after the clear). */
int get_t38_fmt_from_sdp(sdp_message *sdp, media_fmt *fmt)
{
    if (!fmt)
        return -1;
    *fmt = media_fmt{};
    for (int pos = 0; media_at(sdp, pos); pos++) {
        sdp_media *m = media_at(sdp, pos);
        if (!media_is(m, "image"))
            continue;
        KSIP_LIST_FOREACH(it, m->a_attributes) {
            auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
            if (!a->a_att_field || !a->a_att_value)
                continue;
            const char *f = a->a_att_field, *v = a->a_att_value;
            if (strcasecmp(f, "T38FaxVersion") == 0)
                fmt->payload_type = (int32_t)sdp_number(v);
            else if (strcasecmp(f, "T38FaxMaxBuffer") == 0)
                fmt->frame_bytes = (uint16_t)sdp_number(v);
            else if (strcasecmp(f, "T38FaxMaxDatagram") == 0)
                fmt->samples_per_frame = (uint16_t)sdp_number(v);
            else if (strcasecmp(f, "T38FaxUdpEC") == 0 && strcasecmp(v, "t38UDPFEC") == 0)
                fmt->frames_per_packet = 1;
            else if (strcasecmp(f, "T38FaxUdpEC") == 0 && strcasecmp(v, "t38UDPRedundancy") == 0)
                fmt->frames_per_packet = 0;
            /* Fill-bit removal, the transcodings and the rate management would land in the
             * bit-rate and clock-rate fields, which both T.38 set-ups overwrite. */
        }
    }
    return 0;
}

/* The T.38 format of an SDP, with the caller's flag as bit rate. */
static void t38_fmt(sdp_message *sdp, int flag, media_fmt *fmt)
{
    get_t38_fmt_from_sdp(sdp, fmt);
    fmt->name = const_cast<char *>("t38fax");
    fmt->bit_rate = flag;
    fmt->clock_rate = 1;
    fmt->frame_time = 0;
}

/* The port of sdp's image (T.38) media line, its position in *pos; -1 (logged) when it has
 * none or no port. */
static int media_image_port(sdp_message *sdp, int *pos)
{
    *pos = image_pos(sdp);
    int port = *pos >= 0 ? media_port(sdp, *pos) : -1;
    if (port < 0)
        KLOG_RED("FUNCTION FAILED");
    return port;
}

int phone_set_t38_channel_info(phone *p, call *c, int flag)
{
    KLOG("CHECKPOINT");
    line *l = media_remote_line(c);
    if (!l)
        return -1;
    int rpos;
    int rport = media_image_port(c->remote_sdp, &rpos);
    if (rport < 0)
        return -1;
    media_fmt fmt;
    t38_fmt(c->remote_sdp, flag, &fmt);
    KLOG("name:%s", fmt.name);
    int lpos;
    int lport = media_image_port(c->local_sdp, &lpos);
    if (lport < 0)
        return -1;
    struct sockaddr_in rrtp, rrtcp, lrtp, lrtcp;
    addr_pair(p, c->alias, media_host(c->remote_sdp, rpos), rport, true, &rrtp, &rrtcp);
    addr_pair(p, nullptr, media_host(c->local_sdp, lpos), lport, false, &lrtp, &lrtcp);
    c->t38 = 0;
    channel_info info = media_channel(c, &fmt, &rrtp, &rrtcp);
    info.local_rtp = &lrtp;
    info.local_rtcp = &lrtcp;
    if (mg_set_info(l, c, &info) < 0) {
        KLOG_RED("FUNCTION FAILED");
        return -1;
    }
    KLOG("CHECKPOINT");
    return 0;
}

int phone_init_t38_media(phone *p, call *c, int from_local, int flag)
{
    KLOG_RED("phone init T38Fax media");
    line *l = media_line(c);
    if (!l) {
        KLOG_RED("FUNCTION FAILED");
        return -1;
    }
    KLOG("%s", from_local ? "use local sdp" : "use remote sdp");
    sdp_message *params = from_local ? c->local_sdp : c->remote_sdp;
    if (!params || !c->remote_sdp) {
        KLOG_RED("FUNCTION FAILED");
        return -1;
    }
    media_fmt fmt;
    t38_fmt(params, flag, &fmt);
    if (media_set_attrs(l, c) < 0)
        return -1;
    int rpos;
    int rport = media_image_port(c->remote_sdp, &rpos);
    if (rport < 0)
        return -1;
    struct sockaddr_in rrtp, rrtcp;
    addr_pair(p, c->alias, media_host(c->remote_sdp, rpos), rport, true, &rrtp, &rrtcp);
    c->t38 = 0;
    KLOG("fmt.name=%s", fmt.name);
    channel_info info = media_channel(c, &fmt, &rrtp, &rrtcp);
    if (mg_set_info(l, c, &info) < 0)
        return -1;
    return mg_enable(l, c, MEDIA_ON) < 0 ? -1 : 0;
}

/* ================================================================ the channel switch and closing */

int phone_enable_media(phone *, call *c)
{
    KLOG_RED("enable media");
    line *l = media_line(c);
    if (!l) {
        KLOG_RED("FUNCTION FAILED");
        return -1;
    }
    if (media_set_attrs(l, c) < 0)
        return -1;
    return mg_enable(l, c, MEDIA_ON) < 0 ? -1 : 0;
}

int phone_disable_media(phone *, call *c)
{
    line *l = media_line(c);
    if (!l || mg_enable(l, c, MEDIA_OFF) < 0) {
        KLOG("CHECKPOINT: disable media error");
        return -1;
    }
    return 0;
}

int phone_enable_media_conf(phone *, call *c)
{
    line *l = media_line(c);
    if (!l || mg_enable(l, c, MEDIA_OFF) < 0) {
        KLOG("disable media error!");
        return -1;
    }
    if (mg_enable(l, c, MEDIA_CONF) < 0) {
        KLOG("enable conference error!");
        return -1;
    }
    return 0;
}

int phone_close_channel(phone *, call *c)
{
    line *l = media_line(c);
    mgcli *m = media_client(l);
    if (!m || !m->ops->close_channel || m->ops->close_channel(m, c->session, c->channel) < 0) {
        KLOG("CHECKPOINT: close channel error");
        return -1;
    }
    return 0;
}

int phone_close_media(phone *, call *c)
{
    KLOG("CHECKPOINT");
    KLOG_RED("phone close media");
    line *l = media_line(c);
    if (!l) {
        KLOG_RED("FUNCTION FAILED");
        return -1;
    }
    mgcli *m = media_client(l);
    int rc = m && m->ops->close_session ? m->ops->close_session(m, c->session) : -1;
    c->session = -1;
    return rc < 0 ? -1 : 0;
}

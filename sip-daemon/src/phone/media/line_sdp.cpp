/*
 * line_sdp - the SDP bodies of a line: its codec list, the offer, the answer, the T.38 offer,
 * the hold offer and the helpers that read and touch an SDP.
 * Sections: the codec list; small helpers; offers; answers; the helpers others call.
 *
 * An answer keeps one m-line per offered m-line, in the offer's order (RFC 3264): the one we
 * take carries our port and codecs, the others port 0 and one of the offered formats, so that
 * a refused m-line still reads as an m-line.  Enciphered RTP (RTP/SAVP) is never taken: the
 * gateway's channel speaks plain RTP.
 * The SDP record's set operations keep the pointer they are given and never free what they
 * replace, so every change here frees the old text itself, and frees the new one when the
 * record refuses it.
 */
#include "phone/media/line_sdp.h"

#include "base/ptime.h"
#include "agent/call.h"
#include "agent/line.h"
#include "phone/media/call_media.h"
#include "phone/media/mg_info.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "sipparser/ksip_rfc3264.h"
#include "sipparser/sdp_message.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

static char        *dup_num(long long v);
static const char  *sdp_user_agent(line *l);
static bool         media_is(const sdp_media *m, const char *name);
static bool         proto_is_savp(const sdp_media *m);
static sdp_media   *media_at(sdp_message *sdp, int pos);
static int          attr_add(sdp_media *m, const char *field, const char *value);
static int          payload_add(sdp_media *m, const char *payload);
static bool         is_te_rtpmap(const sdp_attribute *a);
static int          leading_number(const char *text);
static void         add_line_codecs(line *l, const device_info *dev);
static sdp_message *offer_for(line *l, call *c, bool with_key, const char *no_info_log);
static int          offer_add_codecs(sdp_message *sdp, ksip_rfc3264 *codecs, int port);
static int          answer_match(ksip_rfc3264 *codecs, sdp_message *offer, sdp_message *answer);
static bool         answer_only_te(sdp_message *answer, int pos);
static int          answer_fill_refused(sdp_message *answer, sdp_message *offer);
static int          sdp_time_zero(sdp_message *sdp);

/* ================================================================ the codec list */

int line_media_init(line *l)
{
    // The old list and the map's "used" marks go first. The map is shared by all accounts, so a
    // mark left by another build would make add_line_codecs pass over a codec this line needs.
    ksip_rfc3264_reset_media(l->codec);
    mg_map_reset();
    for (int i = 0; l->mg_info && i < l->mg_info->count && i < MG_MAX_DEVICES; i++) {
        const device_info *dev = l->mg_info->devices[i];
        if (dev && dev->kind && strcasecmp(dev->kind, "audio") == 0)
            add_line_codecs(l, dev);
    }
    // telephone-event goes in after the gateway's formats, so it stands last in the offer. With
    // gi_dtmf_pt 101 its rtpmap reads "101 telephone-event/8000".
    if (gi_outband_dtmf_type == 1)
        add_media(l->codec, gi_dtmf_pt, "telephone-event/8000");
    __ksip_rfc3264_print_codecs(l->codec);
    mg_map_print();
    return 0;
}

/* The gateway's formats in its order; a second format of one map row ("g729a" after "g729")
 * is passed over, so each codec is offered once. */
static void add_line_codecs(line *l, const device_info *dev)
{
    for (int k = 0; k < dev->count && k < MG_MAX_FORMATS; k++) {
        const media_fmt *fmt = dev->formats[k];
        mg_map_item *row = fmt ? find_mg_item_by_mg(fmt->name) : nullptr;
        // A format the map does not know has no payload type or SDP name to offer, so it is passed
        // over just as a used row is.
        if (!row || row->used)
            continue;
        // The row outlives this build and may still own the name from the one before, which is
        // freed before the gateway's current spelling replaces it.
        free(row->mg_full_name);
        row->mg_full_name = strdup(fmt->name);
        add_media(l->codec, row->payload_type, row->sdp_name);
        row->used = 1;
    }
}

// Wraps one codec as a small audio m-line with a single payload and a single rtpmap, the shape
// offer_add_codecs reads back. Payload 18 with "G729/8000" becomes format "18" and the value "18
// G729/8000". Port "0" is only a filler, as the offer writes the channel's port. Returns 0, or -1
// with nothing added.
int add_media(ksip_rfc3264 *codecs, int payload, const char *rtpmap)
{
    sdp_media *m = nullptr;
    if (!codecs || sdp_media_init(&m) < 0) {
        KLOG("media init error!");
        return -1;
    }
    char number[LINE_SDP_TEXT + 1], value[LINE_SDP_TEXT + 1];
    snprintf(number, sizeof number, "%d", payload);
    snprintf(value, sizeof value, "%d %s", payload, rtpmap ? rtpmap : "");
    m->m_media = strdup("audio");
    m->m_port = strdup("0");
    m->m_proto = strdup("RTP/AVP");
    if (!m->m_media || !m->m_port || !m->m_proto || payload_add(m, number) < 0) {
        KLOG("media init error!");
        sdp_media_free(m);
        return -1;
    }
    if (attr_add(m, "rtpmap", value) < 0) {
        KLOG("attribute init error!");
        sdp_media_free(m);
        return -1;
    }
    // Once added, the media belongs to the codec list; it is freed here only when the list refuses
    // it.
    if (ksip_rfc3264_add_audio_media(codecs, m, -1) < 0) {
        KLOG("media init error!");
        sdp_media_free(m);
        return -1;
    }
    return 0;
}

// The account's own list wins only when the switch is on and the account has one; otherwise the
// line's list is used. The result is borrowed and may be NULL without a line, which
// sdp_build_answer refuses.
ksip_rfc3264 *line_sdp_codecs(line *l, alias *a)
{
    if (gi_alias_codec && a && a->codec_ctx)
        return a->codec_ctx;
    return l ? l->codec : nullptr;
}

/* ================================================================ small helpers */

static char *dup_num(long long v)
{
    // 24 bytes hold the longest 64-bit number, 19 digits with sign and terminator, so the text is
    // not cut.
    char buf[24];
    snprintf(buf, sizeof buf, "%lld", v);
    return strdup(buf);
}

/* An empty User-Agent would make an o= line without its user name. */
static const char *sdp_user_agent(line *l)
{
    auto *p = l ? static_cast<phone *>(obj_find_parent(l, "phone")) : nullptr;
    return p && p->user_agent && *p->user_agent ? p->user_agent : nullptr;
}

static bool media_is(const sdp_media *m, const char *name)
{
    return m && m->m_media && strcasecmp(m->m_media, name) == 0;
}

static bool proto_is_savp(const sdp_media *m)
{
    return m && m->m_proto && strcasecmp(m->m_proto, "RTP/SAVP") == 0;
}

static sdp_media *media_at(sdp_message *sdp, int pos)
{
    // A position past the end gives NULL, which the loops of this file use as their stop
    // condition.
    return sdp ? static_cast<sdp_media *>(ksip_list_get(sdp->m_medias, pos)) : nullptr;
}

/* Copies of both texts; value NULL makes a flag such as "sendonly".  0 or -1. */
static int attr_add(sdp_media *m, const char *field, const char *value)
{
    sdp_attribute *a = nullptr;
    if (sdp_attribute_init(&a) < 0)
        return -1;
    a->a_att_field = strdup(field);
    a->a_att_value = value ? strdup(value) : nullptr;
    // The list reports its new size after an add, so anything other than the old size plus one
    // means the attribute was not taken and still has to be freed here.
    int before = ksip_list_size(m->a_attributes);
    if (!a->a_att_field || (value && !a->a_att_value) ||
        ksip_list_add(m->a_attributes, a, -1) != before + 1) {
        sdp_attribute_free(a);
        return -1;
    }
    return 0;
}

static int payload_add(sdp_media *m, const char *payload)
{
    // The list gets its own copy, so callers may pass a stack buffer or a payload that belongs to
    // another SDP.
    char *copy = strdup(payload);
    int before = ksip_list_size(m->m_payloads);
    if (!copy || ksip_list_add(m->m_payloads, copy, -1) != before + 1) {
        free(copy);
        return -1;
    }
    return 0;
}

static bool is_te_rtpmap(const sdp_attribute *a)
{
    // The name is searched for inside the value because the payload number stands before it, as in
    // "101 telephone-event/8000".
    return a && a->a_att_field && a->a_att_value && strcasecmp(a->a_att_field, "rtpmap") == 0 &&
           strstr(a->a_att_value, "telephone-event");
}

/* The leading decimal number of a text (blanks and a sign allowed), 0 without one. */
static int leading_number(const char *text)
{
    // Works on whole attribute values: "101 telephone-event/8000" gives 101 and "20" gives 20. A 0
    // can therefore also mean that no number was there.
    return text ? (int)strtol(text, nullptr, 10) : 0;
}

// Replaces the o=, s= and session c= lines with ones naming addr. The old texts are freed first,
// so neither argument may point into those fields of the same SDP. On -1 the SDP may be left half
// filled, and the callers here free it whole.
int sdp_set_session_lines(sdp_message *sdp, const char *user_agent, const char *addr)
{
    if (!sdp || !addr)
        return -1;
    // The addresses of the seven text fields serve twice: to free the old values and, at the end,
    // to find a copy that failed.
    char **old[] = { &sdp->o_username, &sdp->o_sess_id, &sdp->o_sess_version, &sdp->o_nettype,
                     &sdp->o_addrtype, &sdp->o_addr, &sdp->s_name };
    for (char **f : old) {
        free(*f);
        *f = nullptr;
    }
    sdp_connection_free(sdp->c_connection);
    sdp->c_connection = nullptr;
    // Session id and version start from the same seconds count; line_create_hold_sdp later counts
    // the version up from there.
    long long now = (long long)ptime_seconds();
    bool ua = user_agent && *user_agent;
    sdp->o_username = strdup(ua ? user_agent : "ZOV");
    sdp->o_sess_id = dup_num(now);
    sdp->o_sess_version = dup_num(now);
    sdp->o_nettype = strdup("IN");
    sdp->o_addrtype = strdup("IP4");
    sdp->o_addr = strdup(addr);
    sdp->s_name = strdup(ua ? user_agent : "ZOV Session");
    sdp_connection *c = nullptr;
    if (sdp_connection_init(&c) < 0)
        return -1;
    c->c_nettype = strdup("IN");
    c->c_addrtype = strdup("IP4");
    c->c_addr = strdup(addr);
    // The connection is attached before its texts are checked, so after a failed copy it is freed
    // along with the SDP.
    sdp->c_connection = c;
    for (char **f : old)
        if (!*f)
            return -1;
    return c->c_nettype && c->c_addrtype && c->c_addr ? 0 : -1;
}

/* v=0 and one t= line "0 0" (a new SDP has neither). */
static int sdp_time_zero(sdp_message *sdp)
{
    // The SDP owns v once the version is set, so the second failure exit frees only start and
    // stop.
    char *v = strdup("0"), *start = strdup("0"), *stop = strdup("0");
    if (!v || sdp_message_v_version_set(sdp, v) < 0) {
        free(v);
        free(start);
        free(stop);
        return -1;
    }
    if (!start || !stop || sdp_message_t_time_descr_add(sdp, start, stop) < 0) {
        free(start);
        free(stop);
        return -1;
    }
    return 0;
}

/* ================================================================ offers */

sdp_message *line_create_sdp(line *l)
{
    // The first offer goes out for the line's current call, and this is the form that may carry
    // the key line.
    if (!l || !l->call) {
        KLOG("current call is NULL");
        return nullptr;
    }
    return offer_for(l, l->call, true, "cannot get channel info");
}

sdp_message *line_create_sdp_with_call(line *l, call *c)
{
    // The call is given by the caller and need not be the line's current one; its own channel and
    // ptime go into the offer.
    if (!l || !c) {
        KLOG("FUNCTION FAILED");
        return nullptr;
    }
    return offer_for(l, c, false, "get channel info error!");
}

/* The offer: one audio m-line listing the codec list in its order, each codec with its
 * rtpmap, on the channel's local address and port.  The fast cipher's key line goes only on
 * the first offer of a call (with_key), as the re-INVITE forms never carried it. */
static sdp_message *offer_for(line *l, call *c, bool with_key, const char *no_info_log)
{
    channel_info *info = call_get_channel_info(c);
    if (!info || !info->local_rtp) {
        KLOG("%s", no_info_log);
        return nullptr;
    }
    sdp_message *sdp = nullptr;
    if (sdp_message_init(&sdp) < 0) {
        KLOG("sdp message init error!");
        return nullptr;
    }
    // inet_ntoa returns a static buffer that its next call overwrites. The text has to last until
    // sdp_set_session_lines copies it, so no step in between may call inet_ntoa.
    const char *addr = inet_ntoa(info->local_rtp->sin_addr);
    int rc = offer_add_codecs(sdp, line_sdp_codecs(l, l->alias), ntohs(info->local_rtp->sin_port));
    // Each step runs only while rc is still 0, so a failure anywhere skips the rest and ends in
    // the one exit that frees the SDP.
    if (rc == 0)
        rc = sdp_time_zero(sdp);
    if (rc == 0)
        rc = sdp_set_session_lines(sdp, sdp_user_agent(l), addr);
    if (rc == 0 && with_key && gi_fast_crypt && media_at(sdp, 0)) {
        char *type = strdup("X-ACrypt");
        if (!type || sdp_message_k_key_set(sdp, 0, type, nullptr) < 0) {
            free(type);
            rc = -1;
        }
    }
    if (rc < 0) {
        KLOG("sdp message init error!");
        sdp_message_free(sdp);
        return nullptr;
    }
    // Runs last because it looks for the telephone-event rtpmap that offer_add_codecs has put on
    // the m-line. A call ptime of 0 adds no ptime line.
    filter_sdp(sdp, c->ptime);
    return sdp;
}

/* Every codec of the list whose media has a payload and an attribute joins the m-line of its
 * media name (made on the first one); 0 or -1. */
static int offer_add_codecs(sdp_message *sdp, ksip_rfc3264 *codecs, int port)
{
    // The list ends at its first empty slot or at the array's limit; a NULL list adds nothing and
    // still counts as success.
    for (int i = 0; codecs && i < KSIP_RFC3264_MAX_AUDIO && codecs->audio_medias[i]; i++) {
        sdp_media *med = codecs->audio_medias[i];
        KLOG("ls_pos1 = %d", i);
        // Only the first payload and first attribute are read, which is all add_media gives an
        // entry.
        auto *payload = static_cast<const char *>(ksip_list_get(med->m_payloads, 0));
        auto *attr = static_cast<const sdp_attribute *>(ksip_list_get(med->a_attributes, 0));
        if (!payload || !attr || !attr->a_att_field || !med->m_media || !med->m_proto)
            continue;
        sdp_media *m = nullptr;
        // The loop leaves m on the m-line of the same media name, or NULL once the positions run
        // out. With entries 0, 18 and 101, all audio, the first makes the m-line and the other two
        // join it, giving formats "0 18 101" and three rtpmaps.
        for (int k = 0; (m = media_at(sdp, k)); k++)
            if (media_is(m, med->m_media)) {
                KLOG("found same media!");
                break;
            }
        if (!m) {
            char *media = strdup(med->m_media), *p = dup_num(port), *proto = strdup(med->m_proto);
            char *count = med->m_number_of_port ? strdup(med->m_number_of_port) : nullptr;
            // Until the add succeeds the four texts are still ours, and count may be NULL because
            // the number of ports is optional.
            if (!media || !p || !proto ||
                sdp_message_m_media_add(sdp, media, p, count, proto) < 0) {
                free(media);
                free(p);
                free(proto);
                free(count);
                return -1;
            }
            // The new m-line was appended, so it is the last in the list.
            m = media_at(sdp, ksip_list_size(sdp->m_medias) - 1);
        }
        // Both adds copy their texts, so the codec list keeps its own and can serve the next
        // offer. A failure here leaves a partial SDP, which offer_for frees.
        if (payload_add(m, payload) < 0 || attr_add(m, attr->a_att_field, attr->a_att_value) < 0)
            return -1;
    }
    return 0;
}

sdp_message *line_create_t38_sdp(line *l)
{
    if (!l || !l->call) {
        KLOG("current call is NULL");
        return nullptr;
    }
    channel_info *info = call_get_channel_info(l->call);
    if (!info || !info->local_rtp) {
        KLOG("cannot get channel info");
        return nullptr;
    }
    sdp_message *sdp = sdp_build_t38(info, sdp_user_agent(l));
    // The call is marked as T.38 only once a body exists, so a failed build leaves its mode as it
    // was.
    if (sdp)
        l->call->t38 = 1;
    return sdp;
}

// Builds a body with one m-line, "m=image <port> udptl t38", on the channel's local address and
// port. It touches no call; line_create_t38_sdp and call_create_t38_sdp set the t38 mark
// themselves. The caller owns the result.
sdp_message *sdp_build_t38(const channel_info *info, const char *user_agent)
{
    if (!info || !info->local_rtp) {
        KLOG("cannot get channel info");
        return nullptr;
    }
    sdp_message *sdp = nullptr;
    if (sdp_message_init(&sdp) < 0) {
        KLOG("sdp message init error!");
        return nullptr;
    }
    char *media = strdup("image"), *port = dup_num(ntohs(info->local_rtp->sin_port));
    char *proto = strdup("udptl");
    int rc = 0;
    // The SDP takes the three texts only when the add succeeds, so a refusal frees them here and
    // the later steps are skipped through rc.
    if (!media || !port || !proto || sdp_message_m_media_add(sdp, media, port, nullptr, proto) < 0) {
        free(media);
        free(port);
        free(proto);
        rc = -1;
    }
    if (rc == 0)
        rc = payload_add(media_at(sdp, 0), "t38");
    if (rc == 0)
        rc = sdp_time_zero(sdp);
    if (rc == 0)
        rc = sdp_set_session_lines(sdp, user_agent, inet_ntoa(info->local_rtp->sin_addr));
    // Unlike the audio offer, the key line here depends on the switch alone.
    if (rc == 0 && gi_fast_crypt) {
        char *type = strdup("X-ACrypt");
        if (!type || sdp_message_k_key_set(sdp, 0, type, nullptr) < 0) {
            free(type);
            rc = -1;
        }
    }
    if (rc < 0) {
        KLOG("sdp message init error!");
        sdp_message_free(sdp);
        return nullptr;
    }
    return sdp;
}

sdp_message *line_create_hold_sdp(sdp_message *local_sdp)
{
    sdp_message *copy = nullptr;
    if (!local_sdp || sdp_message_clone(local_sdp, &copy) < 0) {
        KLOG("sdp clone error!");
        sdp_message_free(copy);
        return nullptr;
    }
    // The copy takes the next version and local_sdp the one after, so sending local_sdp again to
    // resume counts as newer than the hold. From 100 the hold gets 101 and local_sdp 102; a
    // missing version counts as 0.
    long long v = local_sdp->o_sess_version ? strtoll(local_sdp->o_sess_version, nullptr, 10) : 0;
    char *held = dup_num(v + 1), *next = dup_num(v + 2);
    sdp_connection *any = nullptr;
    sdp_media *first = media_at(copy, 0);
    // All that can fail is done before either version is replaced, so a failure leaves local_sdp
    // unchanged and only the copy is thrown away.
    if (!held || !next || sdp_connection_init(&any) < 0 || !(any->c_nettype = strdup("IN")) ||
        !(any->c_addrtype = strdup("IP4")) || !(any->c_addr = strdup("0.0.0.0")) ||
        (first && attr_add(first, "sendonly", nullptr) < 0)) {
        KLOG("sdp clone error!");
        free(held);
        free(next);
        sdp_connection_free(any);
        sdp_message_free(copy);
        return nullptr;
    }
    // From here on only pointers change hands: each old text is freed and its replacement now
    // belongs to the SDP that holds it.
    free(copy->o_sess_version);
    copy->o_sess_version = held;
    free(local_sdp->o_sess_version);
    local_sdp->o_sess_version = next;
    sdp_connection_free(copy->c_connection);
    copy->c_connection = any;
    return copy;
}

/* ================================================================ answers */

sdp_message *line_create_local_sdp(line *l, sdp_message *offer)
{
    if (!l || !l->call)
        return nullptr;
    channel_info *info = call_get_channel_info(l->call);
    if (!info || !info->local_rtp)
        return nullptr;
    // The line's form answers with the global telephone-event payload, while call_create_local_sdp
    // passes the call's own. The call's ptime is handed over by address so that the offer can
    // change it.
    return sdp_build_answer(line_sdp_codecs(l, l->alias), info, offer, gi_dtmf_pt,
                            sdp_user_agent(l), &l->call->ptime);
}

// Builds the answer in a fixed order: a skeleton from the offer, the matching codecs,
// telephone-event, the session lines, formats for refused m-lines, ports, and last the key, fmtp
// and ptime. NULL means no usable voice codec or a failed step. The caller owns the result; ptime
// may be NULL, and then no ptime line is written.
sdp_message *sdp_build_answer(ksip_rfc3264 *codecs, const channel_info *info, sdp_message *offer,
                              int dtmf_pt, const char *user_agent, int32_t *ptime)
{
    if (!codecs || !info || !info->local_rtp || !offer)
        return nullptr;
    sdp_message *answer = nullptr;
    if (sdp_message_init(&answer) < 0) {
        KLOG("sdp message init error!");
        return nullptr;
    }
    // The skeleton passes as text through gs_buffer, a shared scratch buffer, so it is parsed at
    // once before anything else can write there.
    if (ksip_rfc3264_prepare_answer(codecs, offer, gs_buffer, GS_BUFFER_SIZE) < 0 ||
        sdp_message_parse(answer, gs_buffer) < 0) {
        KLOG("prepare answer error!");
        sdp_message_free(answer);
        return nullptr;
    }
    // The peer's packet time replaces the caller's. With 20 in the call and 30 in the offer, the
    // call changes to 30 and filter_sdp writes 30 into the answer; an offer without ptime leaves
    // 20.
    int offered_ptime = sdp_get_ptime(offer);
    if (offered_ptime > 0 && ptime)
        *ptime = offered_ptime;

    int pos = answer_match(codecs, offer, answer);
    if (pos == -2) {
        sdp_message_free(answer);
        return nullptr;
    }
    if (pos < 0) {
        KLOG("no match audio codec");
        sdp_message_free(answer);
        return nullptr;
    }
    sdp_media *taken = media_at(answer, pos);
    // A negative result means that matching brought no telephone-event into the answer, so ours is
    // added under dtmf_pt. If the peer offered it and it matched, the number already in the answer
    // stays.
    if (get_sdp_payload_type(answer, "audio", nullptr) < 0 && gi_outband_dtmf_type == 1) {
        /* The payload joins the m= list too: an rtpmap for a format the m-line does not list
         * is not valid SDP, and the peer would never send the events. */
        char number[16], value[48];
        snprintf(number, sizeof number, "%d", dtmf_pt);
        snprintf(value, sizeof value, "%d telephone-event/8000", dtmf_pt);
        if (payload_add(taken, number) < 0 || attr_add(taken, "rtpmap", value) < 0) {
            sdp_message_free(answer);
            return nullptr;
        }
    }
    // This check follows the step above on purpose: an event just added there must not pass for a
    // codec either.
    if (answer_only_te(answer, pos)) {
        KLOG("only dtmf payload matched!");
        sdp_message_free(answer);
        return nullptr;
    }
    if (sdp_set_session_lines(answer, user_agent, inet_ntoa(info->local_rtp->sin_addr)) < 0 ||
        answer_fill_refused(answer, offer) < 0) {
        KLOG("sdp message init error!");
        sdp_message_free(answer);
        return nullptr;
    }
    // All ports are set to 0 first and then only the taken m-line gets the channel's port. The
    // reverse order would wipe the real port and refuse the call's audio.
    media_port_set(answer);
    free(taken->m_port);
    taken->m_port = dup_num(ntohs(info->local_rtp->sin_port));
    if (!taken->m_port) {
        sdp_message_free(answer);
        return nullptr;
    }
    // The key and the fmtp and ptime lines come after the last step that can fail, on an answer
    // that is otherwise complete.
    sdp_set_acrypt_key(&answer, offer);
    filter_sdp(answer, ptime ? *ptime : 0);
    return answer;
}

/* The position of the offered m-line that got our codecs, -1 when none did, -2 after a
 * failure (logged).  A codec of ours matched by two offered formats (18 and a dynamic G729)
 * is answered once: a payload listed twice would be a broken m-line. */
static int answer_match(ksip_rfc3264 *codecs, sdp_message *offer, sdp_message *answer)
{
    for (int pos = 0; sdp_message_endof_media(offer, pos) == 0; pos++) {
        // An enciphered m-line is passed over, not the whole offer: with RTP/SAVP audio at 0 and
        // RTP/AVP audio at 1, the search goes on and can return 1.
        if (proto_is_savp(media_at(offer, pos)))
            continue;
        sdp_media *audio[KSIP_RFC3264_RESULTS], *video[KSIP_RFC3264_RESULTS];
        sdp_media *t38[KSIP_RFC3264_RESULTS], *app[KSIP_RFC3264_RESULTS];
        // The match fills the arrays for this position only, each ending at its first NULL. Only
        // the audio results are used, so a video or image m-line is never taken here.
        ksip_rfc3264_match(codecs, offer, audio, video, t38, app, pos);
        if (!audio[0])
            continue;
        for (int i = 0; audio[i]; i++) {
            bool seen = false;
            // Matches are compared by pointer, since two offered formats that hit the same codec
            // of ours yield the same media record.
            for (int k = 0; k < i; k++)
                seen = seen || audio[k] == audio[i];
            if (seen)
                continue;
            KLOG("media:%s:%s:%s", audio[i]->m_media ? audio[i]->m_media : "",
                 static_cast<const char *>(ksip_list_get(audio[i]->m_payloads, 0)),
                 audio[i]->m_proto ? audio[i]->m_proto : "");
            // The same position is used in offer and answer, which holds because the answer has
            // one m-line per offered one.
            if (ksip_rfc3264_complete_answer(codecs, offer, answer, audio[i], pos) < 0) {
                KLOG("complete answer error!");
                return -2;
            }
        }
        // The first m-line with a match wins and later ones are not looked at, so a second audio
        // m-line stays refused.
        return pos;
    }
    return -1;
}

/* True when the taken m-line carries no codec besides telephone-event: the peer could send
 * digits but no voice. */
static bool answer_only_te(sdp_message *answer, int pos)
{
    sdp_media *m = media_at(answer, pos);
    bool te = false, voice = false;
    KSIP_LIST_FOREACH(it, m ? m->a_attributes : nullptr) {
        auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
        // Only rtpmap lines tell the codecs apart; others such as fmtp or ptime count neither as
        // voice nor as events.
        if (!a->a_att_field || strcasecmp(a->a_att_field, "rtpmap") != 0)
            continue;
        if (is_te_rtpmap(a))
            te = true;
        else
            voice = true;
    }
    return te && !voice;
}

/* A refused m-line lists the first format offered on it: an m= line without formats does
 * not parse. */
static int answer_fill_refused(sdp_message *answer, sdp_message *offer)
{
    for (int pos = 0; media_at(answer, pos); pos++) {
        sdp_media *m = media_at(answer, pos);
        // An m-line that already has formats, the taken one among them, is left alone.
        if (ksip_list_size(m->m_payloads) > 0)
            continue;
        // The format comes from the same position of the offer. If video was offered there with
        // "96 97", the refused line lists "96"; an offered m-line without formats falls back to
        // "0".
        auto *first = static_cast<const char *>(ksip_list_get(media_at(offer, pos) ?
                                                                  media_at(offer, pos)->m_payloads :
                                                                  nullptr, 0));
        if (payload_add(m, first ? first : "0") < 0)
            return -1;
    }
    return 0;
}

/* ================================================================ the helpers others call */

int filter_sdp(sdp_message *sdp, int ptime)
{
    // Adds the fmtp line for telephone-event and the ptime line to the audio m-lines. Both are
    // appended without looking for existing ones, so a second run on the same SDP would double
    // them; the builders here run it once, at the end.
    for (int pos = 0; sdp && media_at(sdp, pos); pos++) {
        sdp_media *m = media_at(sdp, pos);
        if (!media_is(m, "audio"))
            continue;
        const sdp_attribute *te = nullptr;
        KSIP_LIST_FOREACH(it, m->a_attributes) {
            auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
            if (is_te_rtpmap(a)) {
                te = a;
                break;
            }
        }
        // The payload number is taken from the rtpmap, so the two lines agree whichever side chose
        // it: "101 telephone-event/8000" gives "101 0-15". The range 0-15 stands for the digits,
        // star, pound and A to D.
        if (te) {
            char value[32];
            snprintf(value, sizeof value, "%d 0-15", leading_number(te->a_att_value));
            attr_add(m, "fmtp", value);
        }
        if (ptime > 0) {
            char value[16];
            snprintf(value, sizeof value, "%d", ptime);
            attr_add(m, "ptime", value);
        }
    }
    return 0;
}

// Returns the first positive ptime found on an audio m-line, or 0 when there is none. The callers
// treat 0 as "not stated" and keep the value they have.
int sdp_get_ptime(sdp_message *sdp)
{
    for (int pos = 0; sdp && media_at(sdp, pos); pos++) {
        sdp_media *m = media_at(sdp, pos);
        if (!media_is(m, "audio"))
            continue;
        KSIP_LIST_FOREACH(it, m->a_attributes) {
            auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
            if (!a->a_att_field || strcasecmp(a->a_att_field, "ptime") != 0)
                continue;
            KLOG("ptime = %s", a->a_att_value ? a->a_att_value : "");
            int v = leading_number(a->a_att_value);
            // A ptime of 0 or without a number is ignored, and the search moves on to the next
            // audio m-line.
            if (v > 0)
                return v;
            break;                          /* only the first ptime of an m-line counts */
        }
    }
    return 0;
}

// Finds the payload number of telephone-event on the m-lines of the given media name, for example
// 101, or -1 when none has such an rtpmap. The first one found wins.
int get_sdp_payload_type(sdp_message *sdp, const char *media, void *)
{
    for (int pos = 0; sdp && media && media_at(sdp, pos); pos++) {
        sdp_media *m = media_at(sdp, pos);
        if (!media_is(m, media))
            continue;
        KSIP_LIST_FOREACH(it, m->a_attributes) {
            auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
            if (is_te_rtpmap(a))
                return leading_number(a->a_att_value);
        }
    }
    return -1;
}

// Answers the peer's key line with one of ours, on the first m-line of each side only. Without the
// switch, or when the offer's first m-line has no "X-ACrypt" key, the answer stays as it is.
int sdp_set_acrypt_key(sdp_message **answer, sdp_message *offer)
{
    if (!gi_fast_crypt || !answer || !*answer)
        return 0;
    sdp_media *theirs = media_at(offer, 0), *ours = media_at(*answer, 0);
    if (!theirs || !ours || !theirs->k_key || !theirs->k_key->k_keytype ||
        strcmp(theirs->k_key->k_keytype, "X-ACrypt") != 0)
        return 0;
    // The set call below does not free what it replaces, so the old key is released first and the
    // pointer cleared, leaving nothing dangling if no new key is set.
    sdp_key_free(ours->k_key);
    ours->k_key = nullptr;
    char *type = strdup("X-ACrypt");
    if (!type || sdp_message_k_key_set(*answer, 0, type, nullptr) < 0)
        free(type);
    return 0;
}

// Sets the port of each m-line to 0, which in an answer means refused; the caller then gives the
// accepted line its real port.
int media_port_set(sdp_message *sdp)
{
    for (int pos = 0; sdp && media_at(sdp, pos); pos++) {
        sdp_media *m = media_at(sdp, pos);
        // The new text is made before the old one is freed, so m_port is not left NULL.
        char *zero = strdup("0");
        if (!zero)
            continue;
        free(m->m_port);
        m->m_port = zero;
    }
    return 0;
}

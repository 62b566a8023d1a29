/*
 * call_media - the gateway session of an incoming call and the SDP answer and T.38 body built
 * for one call.
 * Sections: gateway media; SDP bodies.
 */
#include "phone/media/call_media.h"

#include "agent/call.h"
#include "agent/line.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mg_info.h"
#include "phone/media/mgcli.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "sipparser/sdp_message.h"

#include <strings.h>

static line *call_line(call *c)
{
    return static_cast<line *>(obj_find_parent(c->hdr.parent, "line"));
}

static mgcli *call_mgcli(call *c)
{
    line *l = call_line(c);
    return l ? l->mgcli : nullptr;
}

/* ================================================================ gateway media */

channel_info *call_get_channel_info(call *c)
{
    mgcli *m = call_mgcli(c);
    if (!m || !m->ops->get_channel_info)
        return nullptr;
    return m->ops->get_channel_info(m, c->session, c->channel);
}

/* The remote address is a placeholder (the server's) until the peer's SDP is applied. */
int call_open_media(call *c)
{
    KLOG_RED("open media");
    mgcli *m = call_mgcli(c);
    if (!m) {
        KLOG("open channel error!");
        return -1;
    }
    auto *p = static_cast<phone *>(obj_find_parent(c, "phone"));
    c->session = m->ops->create_session(m, 0);
    c->channel = CALL_MG_CHANNEL;
    struct sockaddr_in placeholder{};
    if (p)
        placeholder = p->server_addr;
    channel_info info{};
    info.id = CALL_MG_CHANNEL;
    info.kind = 1;
    info.mode = 3;
    info.remote_rtcp = &placeholder;
    if (m->ops->open_channel(m, c->session, &info, 0) == -1) {
        KLOG("open channel error!");
        return -1;
    }
    return 0;
}

int call_close_media(call *c)
{
    KLOG_RED("call close media");
    mgcli *m = call_mgcli(c);
    if (m)
        m->ops->close_session(m, c->session);
    c->session = -1;
    return 0;
}

/* ================================================================ SDP bodies */

static int call_sdp_has_image(sdp_message *sdp)
{
    for (int i = 0; sdp_message_endof_media(sdp, i) == 0; i++) {
        const char *media = sdp_message_m_media_get(sdp, i);
        if (media && strcasecmp(media, "image") == 0)
            return 1;
    }
    return 0;
}

/* An empty User-Agent would make an o= line without its user name. */
static const char *call_user_agent(call *c)
{
    auto *p = static_cast<phone *>(obj_find_parent(c, "phone"));
    return p && p->user_agent && *p->user_agent ? p->user_agent : nullptr;
}

int is_t38(line *l, sdp_message *sdp)
{
    return l && l->t38 && sdp && call_sdp_has_image(sdp) ? 1 : 0;
}

/* The answer of a call: the call's own channel, account and telephone-event payload; a fax
 * offer on a fax line gets the T.38 body instead. */
sdp_message *call_create_local_sdp(call *c, sdp_message *offer)
{
    line *l = call_line(c);
    int ptime = sdp_get_ptime(offer);
    if (ptime > 0)
        c->ptime = ptime;
    if (is_t38(l, offer))
        return call_create_t38_sdp(c);
    channel_info *info = call_get_channel_info(c);
    if (!info || !info->local_rtp)
        return nullptr;
    return sdp_build_answer(line_sdp_codecs(l, c->alias), info, offer, c->dtmf_pt,
                            call_user_agent(c), &c->ptime);
}

sdp_message *call_create_t38_sdp(call *c)
{
    channel_info *info = call_get_channel_info(c);
    if (!info || !info->local_rtp) {
        KLOG("cannot get channel info");
        return nullptr;
    }
    sdp_message *sdp = sdp_build_t38(info, call_user_agent(c));
    if (sdp)
        c->t38 = 1;
    return sdp;
}

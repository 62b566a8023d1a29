/*
 * sdp_answer_fuzz - a peer's SDP as a line answers it and sets up the call's channel from it:
 * the answer maker, the codec choice of both channel set-ups, the T.38 set-up and the fax
 * parameters.  The gateway is a table that encodes what it is given, as the client would
 * before sending.  Whatever the peer wrote, an answer that is made must parse back, keep one
 * m-line per offered m-line and open exactly one of them, on the channel's port.
 */
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher_fuzz_quiet.h"      /* the media set-up logs every step */
#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/line_sdp.h"
#include "phone/media/mg_info.h"
#include "phone/media/mgcli.h"
#include "phone/media/phone_media.h"
#include "runtime/scratch.h"
#include "runtime/switches.h"
#include "sipparser/sdp_message.h"

namespace {

struct sockaddr_in local_rtp;
channel_info       held;
mgcli_ops          ops;
mgcli              client;
group              grp;
line              *ln;

int fake_set_info(mgcli *, int, int, channel_info *info)
{
    uint8_t out[MG_CHANNEL_FMT_BYTES];
    if (info->fmt && info->fmt->name && encode_channel_info(info, out, sizeof out) < 0)
        abort();                                   /* a format with a name always encodes */
    return info->fmt && info->fmt->name ? 0 : -1;
}

void setup()
{
    gs_buffer_create();
    gi_outband_dtmf_type = 1;
    gi_fast_crypt = 1;
    local_rtp.sin_family = AF_INET;
    local_rtp.sin_port = htons(4000);
    local_rtp.sin_addr.s_addr = htonl(0xC000020A);
    held.id = 1;
    held.kind = 1;
    held.mode = 3;
    held.local_rtp = &local_rtp;
    ops.get_channel_info = [](mgcli *, int, int) { return &held; };
    ops.set_channel_info = fake_set_info;
    ops.set_channel_enable = [](mgcli *, int, int, int) { return 0; };
    ops.set_session_attr = [](mgcli *, int, const char *, const char *) { return 0; };
    client.ops = &ops;
    group_init(&grp, nullptr);
    ln = line_create(&grp);
    static media_fmt formats[] = { { const_cast<char *>("ulaw"), 0, 0, 8000, 8, 8, 20, 1, { 0, 0 } },
                                   { const_cast<char *>("g729"), 18, 0, 8000, 10, 80, 2, 10, { 0, 0 } },
                                   { const_cast<char *>("g7231"), 4, 0, 8000, 24, 240, 1, 30, { 0, 0 } },
                                   { const_cast<char *>("alaw"), 8, 0, 8000, 8, 8, 20, 1, { 0, 0 } } };
    static device_info dev;
    static media_gateway_info gw;
    dev.kind = "audio";
    for (auto &f : formats)
        dev.formats[dev.count++] = &f;
    gw.devices[gw.count++] = &dev;
    ln->mg_info = &gw;
    ln->t38 = 1;
    line_media_init(ln);
    ln->mgcli = &client;
}

/* The answer's shape: as many m-lines as the offer, exactly one with a port other than "0",
 * and that one on the channel's port. */
void check_answer(sdp_message *offer, sdp_message *answer)
{
    char *text = nullptr;
    if (sdp_message_to_str(answer, &text) < 0)
        abort();
    sdp_message *back = nullptr;
    sdp_message_init(&back);
    if (sdp_message_parse(back, text) < 0)
        abort();                                   /* our own answer must read back */
    free(text);
    int n = 0, open = 0;
    for (; sdp_message_endof_media(back, n) == 0; n++) {
        const char *port = sdp_message_m_port_get(back, n);
        if (port && strcmp(port, "0") != 0) {
            open++;
            if (strcmp(port, "4000") != 0)
                abort();
        }
    }
    int offered = 0;
    while (sdp_message_endof_media(offer, offered) == 0)
        offered++;
    if (n != offered || open != 1)
        abort();
    sdp_message_free(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setup(), true);
    (void)ready;
    std::string body(reinterpret_cast<const char *>(data), size);
    sdp_message *offer = nullptr;
    if (sdp_message_init(&offer) < 0)
        return 0;
    if (sdp_message_parse(offer, body.c_str()) < 0) {
        sdp_message_free(offer);
        return 0;
    }
    call c;
    call_init(&c, ln);
    c.channel = CALL_MG_CHANNEL;
    sdp_message *answer = sdp_build_answer(ln->codec, &held, offer, 101, nullptr, &c.ptime);
    if (answer)
        check_answer(offer, answer);

    c.remote_sdp = offer;
    c.local_sdp = answer;
    phone_set_channel_info(nullptr, &c);
    phone_init_media(nullptr, &c, 0, 1);
    phone_set_t38_channel_info(nullptr, &c, 1);
    phone_init_t38_media(nullptr, &c, 0, 0);
    media_fmt fax;
    get_t38_fmt_from_sdp(offer, &fax);
    call_destroy(&c);                              /* frees both SDPs */
    return 0;
}

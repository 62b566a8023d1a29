/*
 * mgw_media - the RTP of one channel: an even port for RTP and the next one for RTCP on the
 * gateway's address, 20 ms packets of silence to the remote RTP address while the channel is
 * enabled (PCMU or PCMA, by the channel's format), and telephone events for a digit: five
 * packets of growing duration, then the end packet three times, in the payload type the phone
 * gave, in place of the silence they interrupt.  Other formats get no packets: the stand-in
 * has no coder for them.
 */
#include "mgw.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint8_t PT_PCMU = 0, PT_PCMA = 8;
constexpr uint8_t SILENCE_PCMU = 0xFF, SILENCE_PCMA = 0xD5;
constexpr int EVENT_VOLUME = 10;

int bound_udp(const std::string &addr, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    if (bind(fd, (sockaddr *)&sa, sizeof sa) < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

/* The channel's silence payload type, or -1 when its format has no silence here. */
int silence_pt(const mgw_channel *ch)
{
    if (!ch->has_fmt)
        return -1;
    std::string name(reinterpret_cast<const char *>(ch->fmt), strnlen(reinterpret_cast<const char *>(ch->fmt), 32));
    if (name == "ulaw" || (name.empty() && ch->fmt[32] == PT_PCMU))
        return PT_PCMU;
    if (name == "alaw" || (name.empty() && ch->fmt[32] == PT_PCMA))
        return PT_PCMA;
    return -1;
}

bool has_remote(const mgw_channel *ch)
{
    return ch->remote_rtp.sin_port != 0 && ch->remote_rtp.sin_addr.s_addr != 0;
}

void send_rtp(mgw_channel *ch, uint8_t pt, bool marker, uint32_t ts, const uint8_t *payload, size_t n)
{
    uint8_t pkt[12 + 160];
    pkt[0] = 0x80;                                      /* version 2 */
    pkt[1] = (uint8_t)((marker ? 0x80 : 0) | (pt & 0x7F));
    uint16_t seq = htons(ch->seq++);
    uint32_t nts = htonl(ts), ssrc = htonl(ch->ssrc);
    memcpy(pkt + 2, &seq, 2);
    memcpy(pkt + 4, &nts, 4);
    memcpy(pkt + 8, &ssrc, 4);
    memcpy(pkt + 12, payload, n);
    sendto(ch->rtp_fd, pkt, 12 + n, 0, (const sockaddr *)&ch->remote_rtp, sizeof ch->remote_rtp);
}

/* One packet of the event under way: the first carries the marker, the last three the end bit
 * and the final duration. */
void send_event_packet(mgw_channel *ch)
{
    int n = ch->event_sent + 1;
    bool end = n > MGW_EVENT_PACKETS;
    uint32_t duration = (uint32_t)(end ? MGW_EVENT_PACKETS : n) * MGW_FRAME_SAMPLES;
    uint8_t payload[4] = { ch->event_code, (uint8_t)((end ? 0x80 : 0) | EVENT_VOLUME),
                           (uint8_t)(duration >> 8), (uint8_t)duration };
    send_rtp(ch, ch->event_pt, ch->event_sent == 0, ch->event_ts, payload, sizeof payload);
    ch->event_sent++;
    if (--ch->event_left == 0)
        ch->ts = ch->event_ts + duration;               /* the silence goes on after it */
}

void send_silence(mgw_channel *ch, int pt)
{
    uint8_t payload[MGW_FRAME_SAMPLES];
    memset(payload, pt == PT_PCMU ? SILENCE_PCMU : SILENCE_PCMA, sizeof payload);
    send_rtp(ch, (uint8_t)pt, false, ch->ts, payload, sizeof payload);
    ch->ts += MGW_FRAME_SAMPLES;
}

} // namespace

int mgw_media_open(mgw *g, mgw_channel *ch)
{
    for (int tries = 0; tries < 2000; tries++) {
        int port = g->next_port;
        g->next_port = port + 2 > 65534 ? g->rtp_base : port + 2;
        int rtp = bound_udp(g->rtp_addr, port);
        if (rtp < 0)
            continue;
        int rtcp = bound_udp(g->rtp_addr, port + 1);
        if (rtcp < 0) {
            close(rtp);
            continue;
        }
        ch->rtp_fd = rtp;
        ch->rtcp_fd = rtcp;
        ch->local_rtp.sin_family = ch->local_rtcp.sin_family = AF_INET;
        inet_pton(AF_INET, g->rtp_addr.c_str(), &ch->local_rtp.sin_addr);
        ch->local_rtcp.sin_addr = ch->local_rtp.sin_addr;
        ch->local_rtp.sin_port = htons((uint16_t)port);
        ch->local_rtcp.sin_port = htons((uint16_t)(port + 1));
        ch->ssrc = 0x5A000000u | (uint32_t)port << 8 | (uint32_t)ch->id;
        ch->seq = (uint16_t)(port * 7);
        ch->ts = (uint32_t)port * 1000;
        return 0;
    }
    errno = EADDRINUSE;
    return -1;
}

void mgw_media_close(mgw_channel *ch)
{
    if (ch->rtp_fd >= 0)
        close(ch->rtp_fd);
    if (ch->rtcp_fd >= 0)
        close(ch->rtcp_fd);
    ch->rtp_fd = ch->rtcp_fd = -1;
    ch->enabled = false;
}

void mgw_media_enable(mgw_channel *ch, bool on, int64_t now)
{
    if (on && !ch->enabled)
        ch->next_ms = now;
    ch->enabled = on;
}

int mgw_media_dtmf(mgw_channel *ch, uint8_t pt, char digit, int64_t now)
{
    static const char digits[] = "0123456789*#ABCD";
    const char *at = digit ? strchr(digits, digit >= 'a' && digit <= 'd' ? digit - 32 : digit) : nullptr;
    if (!at)
        return -1;
    ch->event_pt = pt;
    ch->event_code = (uint8_t)(at - digits);
    ch->event_sent = 0;
    ch->event_left = MGW_EVENT_PACKETS + MGW_EVENT_END_PACKETS;
    ch->event_ts = ch->ts;
    if (ch->next_ms < now)
        ch->next_ms = now;
    return 0;
}

int mgw_media_run(mgw *g, const mgw_conn *c, mgw_channel *ch, int64_t now)
{
    bool eventing = ch->event_left > 0;
    int pt = silence_pt(ch);
    if (!ch->enabled || !has_remote(ch) || ch->rtp_fd < 0 || (!eventing && pt < 0))
        return -1;
    while (ch->next_ms <= now) {
        if (ch->event_left > 0) {
            bool last = ch->event_left == 1;
            send_event_packet(ch);
            if (last)
                mgw_log(g, c, "dtmf_sent", ",\"channel\":" + std::to_string(ch->id) + ",\"event\":" +
                                               std::to_string(ch->event_code) + ",\"pt\":" +
                                               std::to_string(ch->event_pt) + ",\"to\":\"" +
                                               mgw_addr_text(ch->remote_rtp) + "\"");
        } else if (pt >= 0) {
            send_silence(ch, pt);
        } else {
            return -1;
        }
        ch->next_ms += MGW_FRAME_MS;
    }
    return (int)(ch->next_ms - now);
}

void mgw_media_drain(mgw_channel *ch)
{
    uint8_t buf[2048];
    for (int fd : { ch->rtp_fd, ch->rtcp_fd })
        while (fd >= 0 && recv(fd, buf, sizeof buf, 0) >= 0)
            ch->received++;
}

/*
 * phone_dtmf - digits sent during a call, and the hook flash.
 * A digit goes one of three ways: as an event the gateway turns into RTP telephone events,
 * as a "dtmf-relay" INFO with a text body, or as an INFO whose body is one RFC 2833 payload
 * of 4 raw bytes.  That body may hold NULs, which the send path knows by its Content-Type:
 * never treat it as a C string.
 */
#include "phone/calls/phone_call.h"

#include "agent/call.h"
#include "agent/line.h"
#include "phone/media/mgcli.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "signalling/build/build_dialog.h"
#include "signalling/sip_log.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_to_str.h"
#include "sipstack/ksip.h"

#include <cstdlib>
#include <cstring>
#include <string>

constexpr const char *DTMF_DIGITS = "1234567890*#";
constexpr const char *DTMF_TEXT_CHARS = "1234567890*# ";
constexpr const char *FLASHHOOK_TYPE = "application/broadsoft";
constexpr const char *FLASHHOOK_BODY = "event flashhook\r\n";
constexpr int RFC2833_END_BIT = 0x80;
constexpr int RFC2833_VOLUME_MASK = 0x3F;
constexpr int RFC2833_FIRST_DURATION = 160;     /* timestamp units: 20 ms at 8 kHz */

static int dtmf_by_gateway(line *l, char digit);
static int info_send(phone *p, ksip_message *sip);
static int set_length(ksip_message *sip, size_t len);

/* The builders may have written a Content-Length already, and a set never replaces one. */
static int set_length(ksip_message *sip, size_t len)
{
    ksip_content_length_free(sip->content_length);
    sip->content_length = nullptr;
    return ksip_message_set_content_length(sip, std::to_string(len).c_str());
}

/* ================================================================ RFC 2833 payloads */

rfc2833_event *rfc2833_create_event(char digit)
{
    const char *at = digit ? strchr(DTMF_DIGITS, digit) : nullptr;
    if (!at)
        return nullptr;
    auto *ev = static_cast<rfc2833_event *>(calloc(1, sizeof(rfc2833_event)));
    if (!ev)
        return nullptr;
    switch (digit) {
    case '*': ev->code = 10; break;
    case '#': ev->code = 11; break;
    default:  ev->code = digit - '0'; break;
    }
    ev->volume = RFC2833_VOLUME;
    return ev;
}

/* Durations 160, 320, 480, 480, 480: the event grows for two packets, then its end is sent
 * three times, as RFC 2833 asks, since a lost end packet would leave the tone playing. */
int rfc2833_fill_buffer(rfc2833_event *ev, unsigned char *buf, int *len)
{
    if (!ev || !buf || ev->count >= RFC2833_PACKETS)
        return -1;
    int duration = RFC2833_FIRST_DURATION * (ev->count < 2 ? ev->count + 1 : 3);
    bool end = ev->count >= 2;
    buf[0] = static_cast<unsigned char>(ev->code);
    buf[1] = static_cast<unsigned char>((end ? RFC2833_END_BIT : 0) | (ev->volume & RFC2833_VOLUME_MASK));
    buf[2] = static_cast<unsigned char>(duration >> 8);
    buf[3] = static_cast<unsigned char>(duration & 0xFF);
    if (len)
        *len = RFC2833_BYTES;
    ev->count++;
    return duration;
}

int rfc2833_destroy(rfc2833_event *ev)
{
    free(ev);
    return 0;
}

int dtmf_text_valid(const char *text)
{
    if (!text)
        return 0;
    for (const char *c = text; *c; c++)
        if (!strchr(DTMF_TEXT_CHARS, *c))
            return 0;
    return 1;
}

/* ================================================================ sending a digit */

int phone_dtmf(phone *p, line *l)
{
    if (!p || !l || !l->input || !l->input[0] || !dtmf_text_valid(l->input))
        return -1;
    int method = gi_outband_dtmf_type;
    if (l->call && l->call->dtmf_type)
        method = l->call->dtmf_type;
    switch (method) {
    case 1: return dtmf_by_gateway(l, l->input[0]);
    case 2: return dtmf_with_sip_info(p, l, nullptr);
    case 3: return dtmf_with_sip_info(p, l, "audio/telephone-event");
    default: return 0;                  /* the digit travels in band, in the voice itself */
    }
}

/* The gateway's own answer decides: it refuses a channel it does not have or a character
 * that is no digit (a blank). */
static int dtmf_by_gateway(line *l, char digit)
{
    call *c = l->call;
    if (!c || !l->mgcli || !l->mgcli->ops->send_event) {
        KLOG("no call or gateway for the digit");
        return -1;
    }
    uint8_t data[2] = { static_cast<uint8_t>(c->dtmf_pt), static_cast<uint8_t>(digit) };
    mg_event ev{};
    ev.type = MG_EVENT_DTMF;
    ev.session = c->session;
    ev.channel = c->channel;
    ev.len = sizeof data;
    ev.data = data;
    int rc = l->mgcli->ops->send_event(l->mgcli, &ev);
    KLOG("send '%c' to mg,payload type=%d", digit, c->dtmf_pt);
    if (rc < 0) {
        KLOG("the gateway did not take the digit");
        return -1;
    }
    return 0;
}

static int info_send(phone *p, ksip_message *sip)
{
    char *text = nullptr;
    ksip_message_to_str(sip, &text);    /* a raw body shows up to its first NUL only */
    KLOG("INFO:\n %s", sip_log_text(text).c_str());
    free(text);
    return phone_send_request(p, KSIP_NICT, sip) ? 0 : -1;
}

int dtmf_with_sip_info(phone *p, line *l, const char *content_type)
{
    char digit = l && l->input ? l->input[0] : '\0';
    ksip_message *sip = nullptr;
    if (!p || !l || build_info_msg(&sip, l, content_type) < 0) {
        KLOG("build info msg error!");
        return -1;
    }
    int rc;
    if (content_type) {
        rfc2833_event *ev = rfc2833_create_event(digit);
        if (!ev) {
            KLOG("character %d is no telephone event", digit);
            ksip_message_free(sip);
            return -1;
        }
        unsigned char buf[RFC2833_BYTES] = {};
        int len = 0;
        rfc2833_fill_buffer(ev, buf, &len);       /* the first packet only */
        rfc2833_destroy(ev);
        rc = ksip_message_set_body2(sip, reinterpret_cast<const char *>(buf), (size_t)len) < 0 ||
                     set_length(sip, len) < 0
                 ? -1
                 : 0;
        KLOG("%x %x %x %x", buf[0], buf[1], buf[2], buf[3]);
    } else {
        std::string body = std::string("Signal=") + digit + "\r\nDuration=160\r\n";
        rc = ksip_message_set_body(sip, body.c_str()) < 0 ||
                     set_length(sip, body.size()) < 0
                 ? -1
                 : 0;
    }
    if (rc < 0) {
        KLOG("INFO body not set");
        ksip_message_free(sip);
        return -1;
    }
    return info_send(p, sip);
}

int phone_flashhook(phone *p, line *l)
{
    ksip_message *sip = nullptr;
    if (!p || !l || build_info_msg(&sip, l, FLASHHOOK_TYPE) < 0) {
        KLOG("build info msg error!");
        return -1;
    }
    if (ksip_message_set_body(sip, FLASHHOOK_BODY) < 0 ||
        set_length(sip, strlen(FLASHHOOK_BODY)) < 0) {
        KLOG("INFO body not set");
        ksip_message_free(sip);
        return -1;
    }
    return info_send(p, sip);
}

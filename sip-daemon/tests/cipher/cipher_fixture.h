/*
 * Real SIP datagrams the cipher tests carry, and a buffer helper: the framing ciphers
 * replace or grow the datagram buffer, so tests hand them malloc'd copies as the transport does.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

static const char SIP_REGISTER[] =
    "REGISTER sip:sip.example.net SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: \"Desk 1234\" <sip:1234@sip.example.net>;tag=1928301774\r\n"
    "To: <sip:1234@sip.example.net>\r\n"
    "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
    "CSeq: 314159 REGISTER\r\n"
    "Contact: <sip:1234@192.168.1.20:5060>\r\n"
    "Expires: 3600\r\n"
    "User-Agent: voxua\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

static const char SIP_INVITE[] =
    "INVITE sip:5678@sip.example.net SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bKnashds8\r\n"
    "Max-Forwards: 70\r\n"
    "f: sip:1234@sip.example.net;tag=9fxced76sl\r\n"
    "t: <sip:5678@sip.example.net>\r\n"
    "Call-ID: 3848276298220188511@192.168.1.20\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:1234@192.168.1.20:5060>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 142\r\n"
    "\r\n"
    "v=0\r\n"
    "o=1234 2890844526 2890844526 IN IP4 192.168.1.20\r\n"
    "s=-\r\n"
    "c=IN IP4 192.168.1.20\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 18\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

static const char SIP_200[] =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bKnashds8;received=10.0.0.5\r\n"
    "From: <sip:5678@sip.example.net>;tag=a6c85cf\r\n"
    "To: \"Desk <1234>\" <sip:1234@sip.example.net>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
    "CSeq: 2 OPTIONS\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

static const char *const SIP_DATAGRAMS[] = { SIP_REGISTER, SIP_INVITE, SIP_200 };

/* A STUN Binding Response with a MAPPED-ADDRESS of 10.0.0.5:5060. */
static const unsigned char STUN_BINDING_RESPONSE[] = {
    0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42, 0x11, 0x22, 0x33, 0x44,
    0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0x00, 0x01, 0x00, 0x08,
    0x00, 0x01, 0x13, 0xc4, 0x0a, 0x00, 0x00, 0x05,
};

/* A heap copy of bytes, as queued datagrams are. */
static inline unsigned char *heap_copy(const void *data, size_t len)
{
    auto *p = static_cast<unsigned char *>(malloc(len ? len : 1));
    memcpy(p, data, len);
    return p;
}

static inline std::string bytes_of(const unsigned char *p, int len)
{
    return std::string((const char *)p, (size_t)len);
}

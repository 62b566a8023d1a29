/*
 * Offers as desk phones, gateways and softswitches send them; shared by the SDP and the
 * offer/answer tests.  The fuzz seeds in fuzz/corpus/sdp/ are the same texts.
 */
#pragma once

/* G.711 both laws, G.729 and DTMF events, with fmtp and ptime. */
inline constexpr char OFFER_G711_G729_DTMF[] =
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 192.0.2.10\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 18 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=sendrecv\r\n";

/* A-law under a dynamic payload number: only the rtpmap name says what it is. */
inline constexpr char OFFER_DYNAMIC[] =
    "v=0\r\n"
    "o=- 7 7 IN IP4 192.0.2.20\r\n"
    "s=call\r\n"
    "c=IN IP4 192.0.2.20\r\n"
    "t=0 0\r\n"
    "m=audio 5004 RTP/AVP 96 101\r\n"
    "a=rtpmap:96 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n";

/* DTMF events and nothing to talk with. */
inline constexpr char OFFER_DTMF_ONLY[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 192.0.2.30\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.30\r\n"
    "t=0 0\r\n"
    "m=audio 6000 RTP/AVP 101\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n";

/* A video phone: audio first, then H.263 and H.264. */
inline constexpr char OFFER_AUDIO_VIDEO[] =
    "v=0\r\n"
    "o=bob 1 2 IN IP4 192.0.2.40\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.40\r\n"
    "b=AS:512\r\n"
    "t=0 0\r\n"
    "m=audio 7000 RTP/AVP 0 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "m=video 7002 RTP/AVP 34 99\r\n"
    "b=AS:448\r\n"
    "a=rtpmap:34 H263/90000\r\n"
    "a=rtpmap:99 H264/90000\r\n"
    "a=fmtp:99 profile-level-id=42801e\r\n";

/* A fax gateway switching the call to T.38. */
inline constexpr char OFFER_T38[] =
    "v=0\r\n"
    "o=gw 100 101 IN IP4 192.0.2.50\r\n"
    "s=T38\r\n"
    "c=IN IP4 192.0.2.50\r\n"
    "t=0 0\r\n"
    "m=image 5006 udptl t38\r\n"
    "a=T38FaxVersion:0\r\n"
    "a=T38MaxBitRate:14400\r\n"
    "a=T38FaxRateManagement:transferredTCF\r\n"
    "a=T38FaxUdpEC:t38UDPRedundancy\r\n";

/* Hold, old style and new style at once: a null address and sendonly. */
inline constexpr char OFFER_HOLD[] =
    "v=0\r\n"
    "o=alice 2890844526 2890844527 IN IP4 192.0.2.10\r\n"
    "s=-\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=sendonly\r\n";

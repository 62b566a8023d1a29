/*
 * sip_auth_fuzz - a received message through what the signalling takes from it before any
 * call logic: where an answer to it would go (its Routes, Request-URI and peer-to-peer user
 * part), and a digest answer to each of its challenges.  The request carrying the answers
 * must still be one the parser reads back: a challenge value may never break our own header.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/switches.h"
#include "signalling/auth.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"
#include "sipparser/ksip_www_authenticate.h"

#include "cipher_fuzz_quiet.h"

static const char REGISTER[] =
    "REGISTER sip:10.0.0.2 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bK1\r\n"
    "From: <sip:1001@example.com>;tag=1\r\nTo: <sip:1001@example.com>\r\n"
    "Call-ID: 1@192.0.2.1\r\nCSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n";

static void answer_all(ksip_message *received, contact *ct)
{
    ksip_message *req = nullptr;
    if (ksip_message_init(&req) < 0 || ksip_message_parse(req, REGISTER) < 0)
        abort();
    ksip_www_authenticate *w = nullptr;
    for (int pos = 0; ksip_message_get_www_authenticate(received, pos, &w) >= 0; pos++)
        add_www_auth2(req, nullptr, nullptr, ct, w);
    for (int pos = 0; ksip_message_get_proxy_authenticate(received, pos, &w) >= 0; pos++)
        add_proxy_auth2(req, nullptr, nullptr, ct, w);
    char *text = nullptr;
    if (ksip_message_to_str(req, &text) == 0) {
        ksip_message *back = nullptr;
        if (ksip_message_init(&back) < 0 || ksip_message_parse(back, text) < 0)
            abort();
        ksip_message_free(back);
    }
    free(text);
    ksip_message_free(req);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ksip_message *sip = nullptr;
    if (ksip_message_init(&sip) < 0)
        return 0;
    if (ksip_message_parse2(sip, reinterpret_cast<const char *>(data), size) == 0) {
        contact ct;
        contact_init(&ct, nullptr);
        ct.s_login = const_cast<char *>("1001");
        ct.s_password = const_cast<char *>("pw");
        answer_all(sip, &ct);
        gi_p2p = size & 1;
        const char *host = "192.0.2.9";
        int port = 5060;
        sipmsg_get_destination(sip, &host, &port);
    }
    ksip_message_free(sip);
    return 0;
}

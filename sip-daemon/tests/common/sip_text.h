/*
 * sip_text - SIP messages as the tests write them: text whose lines may end in a bare "\n",
 * made wire text (every line ending "\r\n") and parsed by the stack's parser.
 */
#pragma once

#include <memory>
#include <string>

#include "sipparser/ksip_message.h"

/* The text with every bare "\n" made "\r\n", as on the wire. */
std::string sip_wire(const std::string &text);
/* A message parsed from the text's wire form; NULL when it does not parse. */
ksip_message *sip_parse(const std::string &text);

/* A parsed message owned by the test. */
struct sip_message_free {
    void operator()(ksip_message *m) const { ksip_message_free(m); }
};
using msg_ptr = std::unique_ptr<ksip_message, sip_message_free>;

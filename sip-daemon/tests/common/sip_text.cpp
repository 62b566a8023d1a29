/*
 * Turns test text into wire form and parses that, so sip_parse accepts bare line feeds.
 */
#include "common/sip_text.h"

#include "sipparser/ksip_message_parse.h"

std::string sip_wire(const std::string &text)
{
    std::string wire;
    for (size_t i = 0; i < text.size(); i++) {
        // An existing "\r\n" is kept, so converting wire text again changes nothing.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            wire += '\r';
        wire += text[i];
    }
    return wire;
}

ksip_message *sip_parse(const std::string &text)
{
    ksip_message *sip = nullptr;
    if (ksip_message_init(&sip) < 0)
        return nullptr;
    if (ksip_message_parse(sip, sip_wire(text).c_str()) < 0) {
        ksip_message_free(sip);
        return nullptr;
    }
    return sip;
}

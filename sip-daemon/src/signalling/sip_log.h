/*
 * sip_log - SIP texts as they may be written to the log.
 * Every message voxua sends or receives is logged in full, but the values of Authorization and
 * Proxy-Authorization carry the digest response, which an eavesdropper on the log could test
 * passwords against offline.  Log a message only through sip_log_text.
 */
#pragma once

#include <string>

constexpr const char *SIP_LOG_HIDDEN = "<hidden>";   /* what stands for a hidden value */

/* A copy of text in which the value of every Authorization and Proxy-Authorization header
 * (names in any case, continuation lines included) reads SIP_LOG_HIDDEN; everything else is
 * kept.  NULL gives "". */
std::string sip_log_text(const char *text);

/*
 * caller_data - what an incoming request tells about the caller and its media, taken into the
 * call: the SDP offer, the names of Remote-Party-ID and P-Asserted-Identity, and the DTMF
 * method the peer announces in Accept.
 * Texts are copied into the call (heap copies it frees with itself); nothing kept points into
 * the message, which is only lent to the callback.
 */
#pragma once

struct call;
struct ksip_message;
struct sdp_message;

constexpr int CALLER_DATA_VALUE_MAX = 127;    /* characters of a header value looked at */

/* The first body as SDP: 0 with *out a new record the caller owns; 1 when there is no body or
 * the Content-Type is not application/sdp; -1 when the SDP record cannot be made or the text
 * does not parse (*out NULL in both other cases). */
int get_sdp(const ksip_message *sip, sdp_message **out);

/* The display name quoted in Remote-Party-ID becomes the call's rpid_number (cleared first,
 * with or without the header). */
void get_remote_party_id(const ksip_message *sip, call *c);
/* With a P-Asserted-Identity: its SIP user becomes asserted_user and its quoted name
 * asserted_name (both cleared first). */
void get_p_asserted_identity(const ksip_message *sip, call *c);
/* A second Accept entry says the peer takes DTMF out of band: the handset is told
 * "T_OB_DTMF 1", and application/dtmf-relay there sets the call's dtmf_type to 2. */
void get_remote_party_outband_dtmf_type(const ksip_message *sip, call *c);

/*
 * ack_media - the media an ACK starts on an answered call: the channel is set from our answer
 * when the offer was theirs (behind STUN), or from the answer the ACK carries when the INVITE
 * came without an offer.  The transport's resend filter hands it every ACK that ended a
 * stored 200.
 */
#pragma once

struct ksip_message;
struct phone;

/* 1 when the ACK is used up here, 0 when it goes on to its transaction. */
int phone_ack_media(phone *p, ksip_message *ack);

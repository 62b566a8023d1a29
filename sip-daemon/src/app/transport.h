/*
 * transport - the SIP socket's handlers: every SIP datagram in and out, with the ciphers, the
 * spam, STUN, resend and duplicate filters, and the stored answers and requests.
 */
#pragma once

#include "runtime/ksock.h"

/* The spam pattern compiled at start-up. */
extern const char *gs_spam_pattern;

int transport_send(ksock *s);
int transport_recv(ksock *s);
int transport_error(ksock *s);

/* Item destroy operations of the phone's resend_list and rerecv_list. */
int resend_msg_destroy(void *item);
int rerecv_msg_destroy(void *item);

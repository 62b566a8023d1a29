/*
 * transport - the SIP socket's handlers: every SIP datagram in and out, with the ciphers, the
 * relay, and the spam, STUN, resend and duplicate filters in front of the stack.
 *
 * Sending: a queued datagram goes through the relay untouched, or through the first cipher on
 * (a STUN request always in clear).  Receiving, in this order: read; a STUN Binding Response
 * from the server asked, with the id asked, is used up before anything else (a cipher would
 * otherwise garble it); decipher; spam pattern; traffic stamp; parse; resend filter (the ACK
 * that ends a stored 2xx); rerecv filter (a 2xx or INVITE seen again); the transaction.
 *
 * The socket's user pointer is the application record.  Everything runs in the one thread and
 * works in gs_buffer, which holds nothing across calls.
 */
#pragma once

#include <regex.h>
#include <netinet/in.h>

#include "runtime/ksock.h"
#include "signalling/resend_msg.h"

struct app;
struct ksip_message;

/* The spam pattern compiled at start-up, and how: '.' crosses line ends, since the parts it
 * looks for stand on different lines of a message (a match must begin in the start line). */
extern const char *gs_spam_pattern;
constexpr int TRANSPORT_SPAM_FLAGS = REG_EXTENDED;

/* 1 once the first STUN Binding Response has been applied. */
extern int g_stun_ok;

/* Datagrams transport_send sends at most in one call (the socket's queue in order). */
constexpr int TRANSPORT_SEND_BATCH = 32;

/* Socket handlers.  transport_send: 0, also when nothing was queued or a datagram was lost
 * to a full socket or to a size the fast cipher cannot frame; -1 after a send error.
 * transport_recv: 0, or -1 after a receive error or an undecipherable fast datagram.
 * transport_error: does nothing; 0. */
int transport_send(ksock *s);
int transport_recv(ksock *s);
int transport_error(ksock *s);

/* The filters, as transport_recv runs them. */
/* 1 when the spam filter is on and the compiled pattern matches in text's start line. */
int transport_spam_filter(const char *text);
/* 0 when data is a Binding Response from the STUN server asked, carrying the id asked: the
 * contact address is updated (and the first one starts the groups); -1 otherwise, the datagram
 * going on. */
int transport_stun_filter(app *a, const char *data, int len, const struct sockaddr_in *from);
/* 1 when an ACK was used up here, else 0. */
int transport_resend_filter(app *a, ksip_message *sip);
/* 1 when the ACK is used up, 0 when it goes on to its transaction. */
int transport_process_ack(app *a, ksip_message *ack);
/* 1 when sip is dropped as a repetition (a 2xx answered again with the stored ACK), else 0. */
int transport_rerecv_filter(app *a, ksip_message *sip);

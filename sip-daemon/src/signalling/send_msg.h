/*
 * send_msg - how a SIP message leaves voxua: the stack's send callback (send_msg, declared
 * here), the datagram's length and text, and the queueing on the SIP
 * socket.  Nothing is written here: datagrams are queued and the transport writes them when
 * the socket is writable, through the cipher or the relay in force.
 */
#pragma once

struct alias;
struct ksip_message;
struct ksip_transaction;
struct phone;

/* "Content-Length:" with the value right-aligned in five characters, as the raw writer puts
 * it for the 4-byte body of a telephone event. */
constexpr const char *SEND_RAW_BODY_MARK = "Content-Length:     4";
constexpr int SEND_RAW_BODY_LEN = 4;

/* The length of the datagram for message, with its text in *out for the caller to free; -1
 * (and *out NULL) when it cannot be written.  A telephone-event body goes out as its 4 raw
 * bytes, which may hold NULs: use the length, not strlen. */
int cal_message_len(ksip_message *sip, char **out);
/* Queues len bytes to host:port on the phone's SIP socket: at once for a dotted address,
 * through the resolver for a name.  The registry's result: 0, or -1 when the socket is not
 * registered. */
int msg_send(phone *p, const void *data, int len, const char *host, int port);
/* A placeholder of the registration callbacks; does nothing. */
void print_alias(alias *a);
/* The stack's send callback: 0 when the message was handed to the transport. */
int  send_msg(ksip_transaction *tr, ksip_message *sip, const char *host, int port, int out_socket);

/*
 * netaddr - IPv4 socket addresses from text.
 */
#pragma once

#include <netinet/in.h>

constexpr int NETADDR_DEFAULT_PORT = 5060;   /* SIP's port, when the text names none */

/* "a.b.c.d" or "a.b.c.d:port" into addr (family, port, address; nothing else is touched).
 * The port is written first, so on failure (-1: the host part is no dotted address; names are
 * not resolved) addr already holds the port and keeps its old family. */
int parse_sockaddr_in(const char *text, struct sockaddr_in *addr);

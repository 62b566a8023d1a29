/*
 * ksip_via - one Via value: sent-protocol, sent-by host and port, parameters and an optional
 * comment.  None of the parameters (branch, received, rport ...) is interpreted here, and a
 * malformed parameter does not fail the value.  The protocol name is always printed as SIP.
 */
#pragma once

#include "sipparser/ksip_list.h"

struct ksip_message;

struct ksip_via {
    char      *version;       /* between the two slashes, normally "2.0" */
    char      *protocol;      /* UDP, TCP ..., letter case as received */
    char      *host;          /* IPv6 without brackets */
    char      *port;          /* text, not range-tested; NULL without a port */
    char      *comment;       /* between '(' and ')', untrimmed; NULL without one */
    ksip_list *via_params;    /* ksip_uri_param in text order */
};

int   ksip_via_init(ksip_via **via);
void  ksip_via_free(ksip_via *via);
int   ksip_via_parse(ksip_via *via, const char *hvalue);
int   ksip_via_to_str(const ksip_via *via, char **dest);
int   ksip_via_clone(const ksip_via *via, ksip_via **dest);
int   ksip_via_match(const ksip_via *a, const ksip_via *b);   /* same printed text: 0 */

char *via_get_version(const ksip_via *via);
char *via_get_protocol(const ksip_via *via);
char *via_get_host(const ksip_via *via);
char *via_get_port(const ksip_via *via);
char *via_get_comment(const ksip_via *via);
void  via_set_version(ksip_via *via, char *version);
void  via_set_protocol(ksip_via *via, char *protocol);
void  via_set_host(ksip_via *via, char *host);
void  via_set_port(ksip_via *via, char *port);
void  via_set_comment(ksip_via *via, char *comment);

/* set_via appends (the parser's order, top Via first); append_via puts a new top Via in
 * front and refuses an empty text.  A value that does not parse leaves the list unchanged. */
int   ksip_message_set_via(ksip_message *sip, const char *hvalue);
int   ksip_message_append_via(ksip_message *sip, const char *hvalue);
int   ksip_message_get_via(const ksip_message *sip, int pos, ksip_via **dest);

/*
 * ksip_header - any header the stack keeps as plain name and value (Expires, Event,
 * Refer-To, User-Agent ...), in the message's list of other headers.  Lookups by name ignore
 * letter case; the stored name keeps the case it was given.
 */
#pragma once

struct ksip_message;

struct ksip_header {
    char *hname;    /* trimmed when set through the message; never NULL there */
    char *hvalue;   /* trimmed, or NULL */
};

int   ksip_header_init(ksip_header **header);
void  ksip_header_free(ksip_header *header);
int   ksip_header_to_str(const ksip_header *header, char **dest);   /* "Name: value" */
int   ksip_header_clone(const ksip_header *header, ksip_header **dest);
char *ksip_header_get_name(const ksip_header *header);
char *ksip_header_get_value(const ksip_header *header);
void  ksip_header_set_name(ksip_header *header, char *name);
void  ksip_header_set_value(ksip_header *header, char *value);

/* Copies name and value (value may be NULL); set_header appends, set_topheader inserts
 * first. */
int   ksip_message_set_header(ksip_message *sip, const char *hname, const char *hvalue);
int   ksip_message_set_topheader(ksip_message *sip, const char *hname, const char *hvalue);
/* 0 (not the position) with dest set, or -1 past the end. */
int   ksip_message_get_header(const ksip_message *sip, int pos, ksip_header **dest);
/* The first header named hname at or after pos: its position, or -1.  Call again with the
 * result plus one for the next one. */
int   ksip_message_header_get_byname(const ksip_message *sip, const char *hname, int pos,
                                     ksip_header **dest);

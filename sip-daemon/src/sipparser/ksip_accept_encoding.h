/*
 * ksip_accept_encoding - one entry of Accept-Encoding or Accept-Language: a coding or
 * language tag and its parameters ("da;q=0.8").  The message parser splits a value at its
 * commas, so one record holds one entry.
 */
#pragma once

#include "sipparser/ksip_list.h"

struct ksip_message;

struct ksip_accept_encoding {
    char      *element;      /* before the parameters, trimmed */
    ksip_list *gen_params;   /* ksip_uri_param in text order */
};

int   ksip_accept_encoding_init(ksip_accept_encoding **ae);
void  ksip_accept_encoding_free(ksip_accept_encoding *ae);
int   ksip_accept_encoding_parse(ksip_accept_encoding *ae, const char *hvalue);
int   ksip_accept_encoding_to_str(const ksip_accept_encoding *ae, char **dest);
int   ksip_accept_encoding_clone(const ksip_accept_encoding *ae, ksip_accept_encoding **dest);
char *ksip_accept_encoding_get_element(const ksip_accept_encoding *ae);
void  ksip_accept_encoding_set_element(ksip_accept_encoding *ae, char *element);

int   ksip_message_set_accept_encoding(ksip_message *sip, const char *hvalue);
int   ksip_message_get_accept_encoding(const ksip_message *sip, int pos,
                                       ksip_accept_encoding **dest);
int   ksip_message_set_accept_language(ksip_message *sip, const char *hvalue);
int   ksip_message_get_accept_language(const ksip_message *sip, int pos,
                                       ksip_accept_encoding **dest);

/*
 * ksip_content_type - a media type "type/subtype;name=value...": the Content-Type value, each
 * Accept entry and each body's own type.  Parameters are printed after one space and must
 * all have a value; a parameter without one parses but cannot be printed.
 */
#pragma once

#include "sipparser/ksip_list.h"

struct ksip_message;

struct ksip_content_type {
    char      *type;         /* application, text ... trimmed */
    char      *subtype;      /* sdp ... trimmed */
    ksip_list *gen_params;   /* ksip_uri_param in text order */
};

int  ksip_content_type_init(ksip_content_type **ct);
void ksip_content_type_free(ksip_content_type *ct);
int  ksip_content_type_parse(ksip_content_type *ct, const char *hvalue);
int  ksip_content_type_to_str(const ksip_content_type *ct, char **dest);
int  ksip_content_type_clone(const ksip_content_type *ct, ksip_content_type **dest);

/* A Content-Type that does not parse is dropped and gives 0, so a malformed one never fails
 * a whole message; a second one gives -1, even with an empty text. */
int  ksip_message_set_content_type(ksip_message *sip, const char *hvalue);
ksip_content_type *ksip_message_get_content_type(const ksip_message *sip);

int  ksip_message_set_accept(ksip_message *sip, const char *hvalue);
int  ksip_message_get_accept(const ksip_message *sip, int pos, ksip_content_type **dest);

/*
 * ksip_from - the name-address value of From, To, Contact, Route and Record-Route, and the
 * generic-parameter parser that every header value's ";name=value" tail goes through.
 * A quoted display name is kept with its quotes and escapes exactly as received, and printed
 * as stored; the URI is always printed in angle brackets.  Parameters inside the brackets
 * belong to the URI, those after '>' (or after a bare URI) to the header.
 */
#pragma once

#include <string>

#include "sipparser/ksip_list.h"
#include "sipparser/ksip_uri.h"

struct ksip_message;

struct ksip_from {
    char      *displayname;   /* quoted as received, or trimmed; Contact "*": the whole text */
    ksip_uri  *url;           /* NULL only before parsing and for the Contact wildcard */
    ksip_list *gen_params;    /* ksip_uri_param, header parameters in text order */
};

using ksip_to           = ksip_from;
using ksip_contact      = ksip_from;
using ksip_route        = ksip_from;
using ksip_record_route = ksip_from;
using ksip_generic_param = ksip_uri_param;

int   ksip_from_init(ksip_from **from);
void  ksip_from_free(ksip_from *from);
int   ksip_from_parse(ksip_from *from, const char *hvalue);
int   ksip_from_to_str(const ksip_from *from, char **dest);
int   ksip_from_clone(const ksip_from *from, ksip_from **dest);
int   ksip_from_compare(const ksip_from *a, const ksip_from *b);   /* same party: 0 */
int   ksip_from_tag_match(const ksip_from *a, const ksip_from *b);
char *ksip_from_get_displayname(const ksip_from *from);
ksip_uri *ksip_from_get_url(const ksip_from *from);
void  ksip_from_set_displayname(ksip_from *from, char *displayname);
void  ksip_from_set_url(ksip_from *from, ksip_uri *url);
int   ksip_from_param_get(const ksip_from *from, int pos, ksip_uri_param **dest);

/* Appends every ";name[=value]" of text (which starts at a ';') to params; 0 or -1.  Items
 * read before a bad one stay in the list. */
int   __ksip_generic_param_parseall(ksip_list *params, const char *text);
/* Appends ";name" or ";name=value" for every parameter, in order, as stored (a parameter
 * without name prints as ";").  Throws std::bad_alloc: callers catch it at their C edge. */
void  __ksip_generic_param_printall(std::string &out, const ksip_list *params);
char *ksip_generic_param_get_name(const ksip_generic_param *param);
char *ksip_generic_param_get_value(const ksip_generic_param *param);
void  ksip_generic_param_set_name(ksip_generic_param *param, char *name);
void  ksip_generic_param_set_value(ksip_generic_param *param, char *value);

int   ksip_to_init(ksip_to **to);
void  ksip_to_free(ksip_to *to);
int   ksip_to_parse(ksip_to *to, const char *hvalue);
int   ksip_to_to_str(const ksip_to *to, char **dest);
int   ksip_to_clone(const ksip_to *to, ksip_to **dest);
int   ksip_to_tag_match(const ksip_to *a, const ksip_to *b);

int   ksip_contact_init(ksip_contact **contact);
void  ksip_contact_free(ksip_contact *contact);
int   ksip_contact_parse(ksip_contact *contact, const char *hvalue);   /* also "*" */
int   ksip_contact_to_str(const ksip_contact *contact, char **dest);
int   ksip_contact_clone(const ksip_contact *contact, ksip_contact **dest);

int   ksip_route_init(ksip_route **route);
void  ksip_route_free(ksip_route *route);
int   ksip_route_parse(ksip_route *route, const char *hvalue);
int   ksip_route_to_str(const ksip_route *route, char **dest);

int   ksip_record_route_init(ksip_record_route **rr);
void  ksip_record_route_free(ksip_record_route *rr);
int   ksip_record_route_parse(ksip_record_route *rr, const char *hvalue);
int   ksip_record_route_to_str(const ksip_record_route *rr, char **dest);

/* Message accessors.  Setters parse hvalue (the caller keeps it); a NULL or empty text sets
 * nothing and gives 0.  From and To are single: a second one gives -1 and the first stays. */
int        ksip_message_set_from(ksip_message *sip, const char *hvalue);
int        ksip_message_set_to(ksip_message *sip, const char *hvalue);
int        ksip_message_set_contact(ksip_message *sip, const char *hvalue);
int        ksip_message_set_route(ksip_message *sip, const char *hvalue);
int        ksip_message_set_record_route(ksip_message *sip, const char *hvalue);
ksip_from *ksip_message_get_from(const ksip_message *sip);
ksip_to   *ksip_message_get_to(const ksip_message *sip);
int        ksip_message_get_contact(const ksip_message *sip, int pos, ksip_contact **dest);
int        ksip_message_get_route(const ksip_message *sip, int pos, ksip_route **dest);
int        ksip_message_get_record_route(const ksip_message *sip, int pos, ksip_record_route **dest);

/*
 * ksip_uri - SIP URIs and the name/value pair that also serves every header's parameters.
 * User, password, parameter and header texts are stored unescaped and escaped again when
 * written, so parse-then-print never loses or corrupts a character.  A caller that stores a
 * URI header or parameter by hand stores the plain text: the writer does the escaping.  The
 * host is stored and written as it stands; an IPv6 host is kept without its brackets.
 */
#pragma once

#include "sipparser/ksip_list.h"

struct ksip_uri_param {
    char *name;    /* never NULL in a stored parameter */
    char *value;   /* NULL for a parameter written without '=' */
};

struct ksip_uri {
    char      *scheme;        /* as written: "sip", "sips", "tel" ...; NULL writes "sip" */
    char      *username;      /* unescaped */
    char      *password;      /* unescaped */
    char      *host;          /* IPv6 without brackets */
    char      *port;          /* text, 1 to 7 characters when parsed */
    ksip_list *params;        /* ksip_uri_param, after each ';' in text order */
    ksip_list *headers;       /* ksip_uri_param, after '?' and each '&' in text order */
    char      *raw;           /* non-SIP schemes: everything after the first ':' */
};

/* While set, '#' counts as alphanumeric and is never escaped (dialled numbers keep it). */
extern int ksip_pound_as_alphanum;
void set_ksip_pound_as_alphanum(int on);   /* 0 leaves the switch as it is */
int  ksip_is_alphanum(int c);

int  ksip_uri_init(ksip_uri **url);
void ksip_uri_free(ksip_uri *url);
int  ksip_uri_parse(ksip_uri *url, const char *buf);
int  ksip_uri_to_str(const ksip_uri *url, char **dest);
int  ksip_uri_to_str_canonical(const ksip_uri *url, char **dest);
int  ksip_uri_clone(const ksip_uri *url, ksip_uri **dest);
int  ksip_uri_parse_params(ksip_uri *url, const char *params);
int  ksip_uri_parse_headers(ksip_uri *url, const char *headers);

void  ksip_uri_set_scheme(ksip_uri *url, char *scheme);
void  ksip_uri_set_username(ksip_uri *url, char *username);
void  ksip_uri_set_password(ksip_uri *url, char *password);
void  ksip_uri_set_host(ksip_uri *url, char *host);
void  ksip_uri_set_port(ksip_uri *url, char *port);
char *ksip_uri_get_scheme(const ksip_uri *url);
char *ksip_uri_get_username(const ksip_uri *url);
char *ksip_uri_get_password(const ksip_uri *url);
char *ksip_uri_get_host(const ksip_uri *url);
char *ksip_uri_get_port(const ksip_uri *url);

int  ksip_uri_param_init(ksip_uri_param **param);
void ksip_uri_param_free(ksip_uri_param *param);
void ksip_uri_param_freelist(ksip_list *params);   /* frees the list record too */
int  ksip_uri_param_set(ksip_uri_param *param, char *name, char *value);
/* Takes ownership of name and value (both trimmed); on failure they are freed. */
int  ksip_uri_param_add(ksip_list *params, char *name, char *value);
int  ksip_uri_param_get_byname(const ksip_list *params, const char *name, ksip_uri_param **dest);
int  ksip_uri_param_clone(const ksip_uri_param *param, ksip_uri_param **dest);
/* For the header records that carry parameters: an empty heap list (NULL when memory runs
 * out), and a copy of every parameter of one list appended to another (-1 when a parameter
 * has no name or memory runs out; what was copied stays in to). */
ksip_list *ksip_uri_param_list_new(void);
int  ksip_uri_param_list_clone(const ksip_list *from, ksip_list *to);

/* Escapes: new heap texts (NULL when memory runs out).  Every byte that is neither
 * alphanumeric nor in the allowed set becomes "%XX". */
char *__ksip_uri_escape_nonascii_and_nondef(const char *string, const char *def);
char *__ksip_uri_escape_userinfo(const char *string);
char *__ksip_uri_escape_password(const char *string);
char *__ksip_uri_escape_uri_param(const char *string);
char *__ksip_uri_escape_header_param(const char *string);
/* Decodes "%XX" (two hex digits) in place; a '%' not followed by two hex digits, and "%00",
 * stay as they are, so no text is ever cut short by a decoded NUL. */
void  __ksip_uri_unescape(char *string);

/* The first sep in buf, unless stop (0: none) comes before it; NULL otherwise. */
const char *next_separator(const char *buf, int sep, int stop);

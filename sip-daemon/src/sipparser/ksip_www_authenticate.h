/*
 * ksip_www_authenticate - a digest challenge (WWW-Authenticate, Proxy-Authenticate).
 * Values are kept as received, quotes included, and printed in the record's fixed order;
 * parameters it has no field for are dropped.
 */
#pragma once

/* Declares the challenge record, the calls that manage it and the calls that attach it to a
   message. A record starts with init, is filled by parse or the setters, and ends with free. The
   message is only handled through pointers, so a forward declaration is enough here. */
struct ksip_message;

/* Each field is a separate heap string owned by the record, or null when the parameter is absent.
   Printing and cloning need auth_type, realm and nonce; the other five may be null. */
struct ksip_www_authenticate {
    char *auth_type;     /* "Digest", as written */
    char *realm;         /* quoted */
    char *domain;        /* quoted */
    char *nonce;         /* quoted */
    char *opaque;        /* quoted */
    char *stale;         /* token */
    char *algorithm;     /* token */
    char *qop_options;   /* quoted, the "qop" parameter */
};

int  ksip_www_authenticate_init(ksip_www_authenticate **wa);
/* Accepts null, and releases the strings together with the record, so pointers obtained from the
   getters end here. */
void ksip_www_authenticate_free(ksip_www_authenticate *wa);
int  ksip_www_authenticate_parse(ksip_www_authenticate *wa, const char *hvalue);
/* On success dest receives a new heap text that the caller releases with free(); on failure it is
   null and the result is -1. */
int  ksip_www_authenticate_to_str(const ksip_www_authenticate *wa, char **dest);
/* Makes a deep copy that can outlive wa; dest is null whenever the result is -1. */
int  ksip_www_authenticate_clone(const ksip_www_authenticate *wa, ksip_www_authenticate **dest);

char *ksip_www_authenticate_get_auth_type(const ksip_www_authenticate *wa);
char *ksip_www_authenticate_get_realm(const ksip_www_authenticate *wa);
char *ksip_www_authenticate_get_domain(const ksip_www_authenticate *wa);
char *ksip_www_authenticate_get_nonce(const ksip_www_authenticate *wa);
char *ksip_www_authenticate_get_opaque(const ksip_www_authenticate *wa);
char *ksip_www_authenticate_get_stale(const ksip_www_authenticate *wa);
char *ksip_www_authenticate_get_algorithm(const ksip_www_authenticate *wa);
char *ksip_www_authenticate_get_qop_options(const ksip_www_authenticate *wa);
/* The setters take over value without copying it, so the caller must not free it afterwards. */
void ksip_www_authenticate_set_auth_type(ksip_www_authenticate *wa, char *value);
void ksip_www_authenticate_set_realm(ksip_www_authenticate *wa, char *value);
void ksip_www_authenticate_set_domain(ksip_www_authenticate *wa, char *value);
void ksip_www_authenticate_set_nonce(ksip_www_authenticate *wa, char *value);
void ksip_www_authenticate_set_opaque(ksip_www_authenticate *wa, char *value);
void ksip_www_authenticate_set_stale(ksip_www_authenticate *wa, char *value);
void ksip_www_authenticate_set_algorithm(ksip_www_authenticate *wa, char *value);
void ksip_www_authenticate_set_qop_options(ksip_www_authenticate *wa, char *value);

int  ksip_message_set_www_authenticate(ksip_message *sip, const char *hvalue);
int  ksip_message_get_www_authenticate(const ksip_message *sip, int pos,
                                       ksip_www_authenticate **dest);
int  ksip_message_set_proxy_authenticate(ksip_message *sip, const char *hvalue);
int  ksip_message_get_proxy_authenticate(const ksip_message *sip, int pos,
                                         ksip_www_authenticate **dest);

/*
 * ksip_authorization - a digest answer (Authorization, Proxy-Authorization) and the
 * parameter reader it shares with the challenge records of ksip_www_authenticate.
 * Quoted parameters are stored with their double quotes and escapes exactly as received,
 * and every value is printed as stored: whoever fills a record by hand quotes the
 * quoted-string fields (username, realm, nonce, uri, response, cnonce, opaque) himself.
 * Parameters the record has no field for are passed over and not printed back.
 */
#pragma once

struct ksip_message;

struct ksip_authorization {
    char *auth_type;     /* "Digest", as written */
    char *username;      /* quoted */
    char *realm;         /* quoted */
    char *nonce;         /* quoted */
    char *uri;           /* quoted */
    char *response;      /* quoted */
    char *digest;        /* quoted */
    char *algorithm;     /* token */
    char *cnonce;        /* quoted */
    char *opaque;        /* quoted */
    char *message_qop;   /* token, the "qop" parameter */
    char *nonce_count;   /* token, the "nc" parameter */
};

int  ksip_authorization_init(ksip_authorization **auth);
void ksip_authorization_free(ksip_authorization *auth);
int  ksip_authorization_parse(ksip_authorization *auth, const char *hvalue);
int  ksip_authorization_to_str(const ksip_authorization *auth, char **dest);
int  ksip_authorization_clone(const ksip_authorization *auth, ksip_authorization **dest);

char *ksip_authorization_get_auth_type(const ksip_authorization *auth);
char *ksip_authorization_get_username(const ksip_authorization *auth);
char *ksip_authorization_get_realm(const ksip_authorization *auth);
char *ksip_authorization_get_nonce(const ksip_authorization *auth);
char *ksip_authorization_get_uri(const ksip_authorization *auth);
char *ksip_authorization_get_response(const ksip_authorization *auth);
char *ksip_authorization_get_digest(const ksip_authorization *auth);
char *ksip_authorization_get_algorithm(const ksip_authorization *auth);
char *ksip_authorization_get_cnonce(const ksip_authorization *auth);
char *ksip_authorization_get_opaque(const ksip_authorization *auth);
char *ksip_authorization_get_message_qop(const ksip_authorization *auth);
char *ksip_authorization_get_nonce_count(const ksip_authorization *auth);
void ksip_authorization_set_auth_type(ksip_authorization *auth, char *value);
void ksip_authorization_set_username(ksip_authorization *auth, char *value);
void ksip_authorization_set_realm(ksip_authorization *auth, char *value);
void ksip_authorization_set_nonce(ksip_authorization *auth, char *value);
void ksip_authorization_set_uri(ksip_authorization *auth, char *value);
void ksip_authorization_set_response(ksip_authorization *auth, char *value);
void ksip_authorization_set_digest(ksip_authorization *auth, char *value);
void ksip_authorization_set_algorithm(ksip_authorization *auth, char *value);
void ksip_authorization_set_cnonce(ksip_authorization *auth, char *value);
void ksip_authorization_set_opaque(ksip_authorization *auth, char *value);
void ksip_authorization_set_message_qop(ksip_authorization *auth, char *value);
void ksip_authorization_set_nonce_count(ksip_authorization *auth, char *value);

int  ksip_message_set_authorization(ksip_message *sip, const char *hvalue);
int  ksip_message_get_authorization(const ksip_message *sip, int pos, ksip_authorization **dest);
int  ksip_message_set_proxy_authorization(ksip_message *sip, const char *hvalue);
int  ksip_message_get_proxy_authorization(const ksip_message *sip, int pos,
                                          ksip_authorization **dest);

/* Reads the parameter at the start of text (blanks and commas before it are passed over)
 * when it is the one called name, into *slot; its value is taken only from behind its own
 * '='.  *next: after that parameter, NULL when the text is used up, the parameter itself
 * when it is another one (nothing stored), or text unchanged when *slot was already set.
 * -1 for an unterminated quoted value or a named parameter with an empty value.  The two
 * names are kept for their callers; they read quoted and token values alike. */
int  __ksip_quoted_string_set(const char *name, const char *text, char **slot, const char **next);
int  __ksip_token_set(const char *name, const char *text, char **slot, const char **next);

/* One field a digest header can fill: its parameter name and where the value goes. */
struct ksip_auth_slot {
    const char *name;
    char      **slot;
};

/* Splits the text after "scheme " into parameters and fills the slots they name; repeated
 * parameters keep their first value, unknown ones are passed over.  Stores the scheme too.
 * 0 or -1. */
int  __ksip_auth_parse(const char *hvalue, char **auth_type, const ksip_auth_slot *slots,
                       int count);

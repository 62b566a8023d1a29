/*
 * ksip_call_id - the Call-ID value, split at its first '@' into number and host.
 * Both parts are compared exactly: Call-IDs are case-sensitive.
 */
#pragma once

struct ksip_message;

struct ksip_call_id {
    char *number;   /* before the first '@', or the whole value; trimmed */
    char *host;     /* after it, trimmed; NULL without '@', "" for a trailing '@' */
};

int   ksip_call_id_init(ksip_call_id **callid);
void  ksip_call_id_free(ksip_call_id *callid);
int   ksip_call_id_parse(ksip_call_id *callid, const char *hvalue);
int   ksip_call_id_to_str(const ksip_call_id *callid, char **dest);
int   ksip_call_id_clone(const ksip_call_id *callid, ksip_call_id **dest);
int   ksip_call_id_match(const ksip_call_id *a, const ksip_call_id *b);
char *ksip_call_id_get_number(const ksip_call_id *callid);
char *ksip_call_id_get_host(const ksip_call_id *callid);
void  ksip_call_id_set_number(ksip_call_id *callid, char *number);
void  ksip_call_id_set_host(ksip_call_id *callid, char *host);

int           ksip_message_set_call_id(ksip_message *sip, const char *hvalue);
ksip_call_id *ksip_message_get_call_id(const ksip_message *sip);

/*
 * ksip_call_info - one entry of Call-Info, Alert-Info or Error-Info: "<uri>;purpose=...".
 * The element keeps its angle brackets and everything up to the parameters after '>', so
 * a ';' inside the brackets stays with the URI.
 */
#pragma once

#include "sipparser/ksip_list.h"

struct ksip_message;

struct ksip_call_info {
    char      *element;      /* "<...>" with anything around it, trimmed */
    ksip_list *gen_params;   /* ksip_uri_param after '>', in text order */
};

int   ksip_call_info_init(ksip_call_info **ci);
void  ksip_call_info_free(ksip_call_info *ci);
int   ksip_call_info_parse(ksip_call_info *ci, const char *hvalue);
int   ksip_call_info_to_str(const ksip_call_info *ci, char **dest);
int   ksip_call_info_clone(const ksip_call_info *ci, ksip_call_info **dest);
char *ksip_call_info_get_uri(const ksip_call_info *ci);
void  ksip_call_info_set_uri(ksip_call_info *ci, char *uri);

int   ksip_message_set_call_info(ksip_message *sip, const char *hvalue);
int   ksip_message_get_call_info(const ksip_message *sip, int pos, ksip_call_info **dest);
int   ksip_message_set_alert_info(ksip_message *sip, const char *hvalue);
int   ksip_message_get_alert_info(const ksip_message *sip, int pos, ksip_call_info **dest);
int   ksip_message_set_error_info(ksip_message *sip, const char *hvalue);
int   ksip_message_get_error_info(const ksip_message *sip, int pos, ksip_call_info **dest);

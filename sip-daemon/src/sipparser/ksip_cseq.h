/*
 * ksip_cseq - the CSeq value: sequence number and method, both kept as text.
 * The number is not converted here; a caller that needs it as a number uses ksip_atoi.
 * An ACK matches the CSeq of its INVITE.
 */
#pragma once

struct ksip_message;

struct ksip_cseq {
    char *method;   /* trimmed, letter case as received; may be "" */
    char *number;   /* trimmed, not tested to be numeric */
};

int   ksip_cseq_init(ksip_cseq **cseq);
void  ksip_cseq_free(ksip_cseq *cseq);
int   ksip_cseq_parse(ksip_cseq *cseq, const char *hvalue);
int   ksip_cseq_to_str(const ksip_cseq *cseq, char **dest);
int   ksip_cseq_clone(const ksip_cseq *cseq, ksip_cseq **dest);
int   ksip_cseq_match(const ksip_cseq *a, const ksip_cseq *b);
char *ksip_cseq_get_number(const ksip_cseq *cseq);
char *ksip_cseq_get_method(const ksip_cseq *cseq);
void  ksip_cseq_set_number(ksip_cseq *cseq, char *number);
void  ksip_cseq_set_method(ksip_cseq *cseq, char *method);

int        ksip_message_set_cseq(ksip_message *sip, const char *hvalue);
ksip_cseq *ksip_message_get_cseq(const ksip_message *sip);

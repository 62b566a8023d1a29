/*
 * sdp_message - a session description held as the texts of its lines.
 * Nothing is converted: ports, times and payload numbers stay the text the peer wrote, and an
 * absent value is a null pointer.  Every text and list belongs to the record that holds it.
 * Set and add accessors keep the very pointer they are given and, on success only, own it;
 * a set never frees the value it replaces, so use sets on fresh descriptions.  On -1 nothing
 * was taken and the caller still owns what it passed.
 * pos_media -1 is the session level, 0..n-1 the m-lines.
 */
#pragma once

#include "sipparser/ksip_list.h"

struct sdp_bandwidth {
    char *b_bwtype;                /* modifier before the ':' ("AS", "CT" ...) */
    char *b_bandwidth;             /* the value after it */
};

struct sdp_time_descr {
    char      *t_start_time;
    char      *t_stop_time;
    ksip_list *r_repeats;          /* texts: the whole value of each r= line after this t= */
};

struct sdp_key {
    char *k_keytype;               /* the method */
    char *k_keydata;               /* after the first ':'; null when the line had none */
};

struct sdp_attribute {
    char *a_att_field;             /* the name */
    char *a_att_value;             /* after the first ':'; null for a flag such as "sendonly" */
};

struct sdp_connection {
    char *c_nettype;
    char *c_addrtype;
    char *c_addr;
    char *c_addr_multicast_ttl;    /* after the first '/' */
    char *c_addr_multicast_int;    /* address count, after the second '/' */
};

struct sdp_media {
    char      *m_media;            /* "audio", "video", "image" ... */
    char      *m_port;
    char      *m_number_of_port;   /* after '/' in the port token; null when not given */
    char      *m_proto;            /* "RTP/AVP" ... */
    ksip_list *m_payloads;         /* texts, in the order of the m= line */
    char      *i_info;
    ksip_list *c_connections;      /* sdp_connection */
    ksip_list *b_bandwidths;       /* sdp_bandwidth */
    ksip_list *a_attributes;       /* sdp_attribute, in order */
    sdp_key   *k_key;
};

struct sdp_message {
    char           *v_version;
    char           *o_username;
    char           *o_sess_id;
    char           *o_sess_version;
    char           *o_nettype;
    char           *o_addrtype;
    char           *o_addr;
    char           *s_name;
    char           *i_info;
    char           *u_uri;
    ksip_list      *e_emails;      /* texts */
    ksip_list      *p_phones;      /* texts */
    sdp_connection *c_connection;  /* the session-level c= */
    ksip_list      *b_bandwidths;  /* sdp_bandwidth */
    ksip_list      *t_descrs;      /* sdp_time_descr, each with its r= lines */
    char           *z_adjustments;
    sdp_key        *k_key;
    ksip_list      *a_attributes;  /* sdp_attribute */
    ksip_list      *m_medias;      /* sdp_media, in the order of their m= lines */
};

/* Each init allocates an empty record (texts null, lists present and empty): 0, or -1 when
 * memory runs out, with *out left null.  Each free accepts null. */
int  sdp_bandwidth_init(sdp_bandwidth **b);
void sdp_bandwidth_free(sdp_bandwidth *b);
int  sdp_time_descr_init(sdp_time_descr **td);
void sdp_time_descr_free(sdp_time_descr *td);
int  sdp_key_init(sdp_key **key);
void sdp_key_free(sdp_key *key);
int  sdp_attribute_init(sdp_attribute **attr);
void sdp_attribute_free(sdp_attribute *attr);
int  sdp_connection_init(sdp_connection **c);
void sdp_connection_free(sdp_connection *c);
int  sdp_media_init(sdp_media **med);
void sdp_media_free(sdp_media *med);
int  sdp_message_init(sdp_message **sdp);
void sdp_message_free(sdp_message *sdp);

/* Session lines. */
int   sdp_message_v_version_set(sdp_message *sdp, char *v_version);
char *sdp_message_v_version_get(sdp_message *sdp);
int   sdp_message_o_origin_set(sdp_message *sdp, char *username, char *sess_id,
                               char *sess_version, char *nettype, char *addrtype, char *addr);
char *sdp_message_o_username_get(sdp_message *sdp);
char *sdp_message_o_sess_id_get(sdp_message *sdp);
char *sdp_message_o_sess_version_get(sdp_message *sdp);
char *sdp_message_o_nettype_get(sdp_message *sdp);
char *sdp_message_o_addrtype_get(sdp_message *sdp);
char *sdp_message_o_addr_get(sdp_message *sdp);
int   sdp_message_s_name_set(sdp_message *sdp, char *name);
char *sdp_message_s_name_get(sdp_message *sdp);
int   sdp_message_i_info_set(sdp_message *sdp, int pos_media, char *info);
char *sdp_message_i_info_get(sdp_message *sdp, int pos_media);
int   sdp_message_u_uri_set(sdp_message *sdp, char *uri);
char *sdp_message_u_uri_get(sdp_message *sdp);
int   sdp_message_e_email_add(sdp_message *sdp, char *email);
char *sdp_message_e_email_get(sdp_message *sdp, int pos);
int   sdp_message_p_phone_add(sdp_message *sdp, char *phone);
char *sdp_message_p_phone_get(sdp_message *sdp, int pos);

/* Connections: at -1 the add sets the one session connection, and the get ignores pos. */
int   sdp_message_c_connection_add(sdp_message *sdp, int pos_media, char *nettype, char *addrtype,
                                   char *addr, char *multicast_ttl, char *multicast_int);
sdp_connection *sdp_message_connection_get(sdp_message *sdp, int pos_media, int pos);
char *sdp_message_c_nettype_get(sdp_message *sdp, int pos_media, int pos);
char *sdp_message_c_addrtype_get(sdp_message *sdp, int pos_media, int pos);
char *sdp_message_c_addr_get(sdp_message *sdp, int pos_media, int pos);
char *sdp_message_c_addr_multicast_ttl_get(sdp_message *sdp, int pos_media, int pos);
char *sdp_message_c_addr_multicast_int_get(sdp_message *sdp, int pos_media, int pos);

int   sdp_message_b_bandwidth_add(sdp_message *sdp, int pos_media, char *bwtype, char *bandwidth);
sdp_bandwidth *sdp_message_bandwidth_get(sdp_message *sdp, int pos_media, int pos);
char *sdp_message_b_bwtype_get(sdp_message *sdp, int pos_media, int pos);
char *sdp_message_b_bandwidth_get(sdp_message *sdp, int pos_media, int pos);

/* Time descriptions are addressed by their position in t_descrs. */
int   sdp_message_t_time_descr_add(sdp_message *sdp, char *start, char *stop);
char *sdp_message_t_start_time_get(sdp_message *sdp, int pos_td);
char *sdp_message_t_stop_time_get(sdp_message *sdp, int pos_td);
int   sdp_message_r_repeat_add(sdp_message *sdp, int pos_td, char *repeat);
char *sdp_message_r_repeat_get(sdp_message *sdp, int pos_td, int pos);
int   sdp_message_z_adjustments_set(sdp_message *sdp, char *z);
char *sdp_message_z_adjustments_get(sdp_message *sdp);

int   sdp_message_k_key_set(sdp_message *sdp, int pos_media, char *keytype, char *keydata);
char *sdp_message_k_keytype_get(sdp_message *sdp, int pos_media);
char *sdp_message_k_keydata_get(sdp_message *sdp, int pos_media);

int   sdp_message_a_attribute_add(sdp_message *sdp, int pos_media, char *field, char *value);
int   sdp_message_a_attribute_del(sdp_message *sdp, int pos_media, const char *field);
sdp_attribute *sdp_message_attribute_get(sdp_message *sdp, int pos_media, int pos);
char *sdp_message_a_att_field_get(sdp_message *sdp, int pos_media, int pos);
char *sdp_message_a_att_value_get(sdp_message *sdp, int pos_media, int pos);

/* 0 while the level exists (always for -1), -1 past the last m-line or for a null sdp. */
int   sdp_message_endof_media(sdp_message *sdp, int pos_media);
int   sdp_message_m_media_add(sdp_message *sdp, char *media, char *port, char *number_of_port,
                              char *proto);
char *sdp_message_m_media_get(sdp_message *sdp, int pos_media);
char *sdp_message_m_port_get(sdp_message *sdp, int pos_media);
char *sdp_message_m_number_of_port_get(sdp_message *sdp, int pos_media);
char *sdp_message_m_proto_get(sdp_message *sdp, int pos_media);
int   sdp_message_m_payload_add(sdp_message *sdp, int pos_media, char *payload);
char *sdp_message_m_payload_get(sdp_message *sdp, int pos_media, int pos);

/* Text in and out (sdp_message_parse.cpp).
 * parse: 0 when accepted, -1 when not; either way the description holds what was read and
 * stays the caller's.  to_str: a new heap text, or -1 with *dest null.  clone: prints then
 * parses, so a description without a t= line cannot be copied. */
int   sdp_message_parse(sdp_message *sdp, const char *buf);
int   sdp_message_to_str(sdp_message *sdp, char **dest);
int   sdp_message_clone(sdp_message *sdp, sdp_message **dest);

/*
 * contact - one registered identity of an account: its number, display name, login and
 * password, and the per-identity state of registration and authentication.
 * A contact hangs under its alias, which owns it.  Its texts are never NULL once the
 * configuration has filled them (a missing one is ""); the transaction reference is the
 * stack's, so clear it before the transaction is handed back for removal.
 */
#pragma once

#include <cstdint>

#include "runtime/obj.h"

struct ksip_from;
struct ksip_www_authenticate;
struct ksip_authorization;
struct ksip_transaction;

struct contact {
    obj_header             hdr;                /* "contact"; parent the alias */
    int                    i_index;            /* 0..3: which number key set it came from */
    char                  *s_dial_digits;      /* the number, user part of the account's URIs */
    char                  *s_login;            /* digest user name */
    char                  *s_password;         /* digest password; never logged */
    char                  *s_display_name;     /* "" for none */
    char                  *s_reg_call_id;      /* Call-ID number of out-of-dialog requests */
    int                    i_cseq;             /* out-of-dialog CSeq; 1 after init */
    int                    i_dialog_cseq;      /* CSeq of new INVITEs; 1 after init */
    int                    i_auth_retries;     /* challenges answered in this registration */
    int                    i_call;             /* calls using the contact now */
    int                    i_rsip_sent;        /* the handset was told registration started */
    ksip_from             *reg_from;           /* From (with tag) for the next REGISTER */
    ksip_www_authenticate *www_challenge;      /* last WWW-Authenticate, answered afresh by
                                                  every later request (see auth.h) */
    ksip_www_authenticate *proxy_challenge;    /* last Proxy-Authenticate, the same */
    ksip_authorization    *www_credentials;    /* Authorization last computed */
    ksip_authorization    *proxy_credentials;  /* Proxy-Authorization last computed */
    ksip_transaction      *reg_trans;          /* current REGISTER client transaction */
    uint32_t               www_nc;             /* nonce count last sent with www_challenge */
    uint32_t               proxy_nc;           /* the same for proxy_challenge */
};

/* Fills a contact in place: CSeq counters 1, everything else 0 or NULL; 0. */
int contact_init(contact *c, void *parent);
/* A new contact, or NULL when out of memory (logged). */
contact *contact_create(void *parent);
/* Frees what the contact owns and the record when contact_create made it; -1 for NULL. */
int contact_destroy(void *c);

/* List compare of an alias's contacts: strcmp of the dial digits reduced to -1, 0, 1; -1 when
 * either is NULL. */
int contact_cmp(void *item, void *key);
/* 0 when i_index equals *(int *)index, else 1. */
int contact_id_cmp(void *item, void *index);
/* 0 when reg_trans is tr, else 1. */
int contact_transaction_cmp(void *item, void *tr);

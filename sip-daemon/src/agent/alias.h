/*
 * alias - one SIP account: its servers, expiry, forwarding and call-waiting settings, the state
 * of its registration and subscription, and up to four identities (contacts).
 * An alias hangs under its group, which owns it; the alias owns its contacts and its texts.
 * The transaction references are the stack's: clear one before the transaction is handed back
 * for removal, or a later lookup finds a freed transaction.
 */
#pragma once

#include "runtime/klist.h"
#include "runtime/obj.h"

struct contact;
struct group;
struct ksip_rfc3264;
struct ksip_transaction;

constexpr int ALIAS_MAX_CONTACTS = 4;

/* Values of i_state. */
enum { ALIAS_UNREGISTERED = 0, ALIAS_REGISTERED = 1, ALIAS_UNREGISTERING = 3 };

struct alias {
    obj_header        hdr;               /* "alias"; parent the group */
    klist             contacts;          /* contact, at most 4; compare contact_cmp */
    contact          *main_contact;      /* the current contact (first one configured) */
    char             *s_server;          /* registrar, host[:port] */
    char             *s_proxy;           /* proxy, host[:port] */
    char             *s_home_domain;     /* domain of the account's own URIs */
    char             *s_forward_number;  /* call-forward target */
    char             *s_outbound_proxy;  /* non-empty: a loose Route on every request */
    int               i_forward_type;    /* 0 none */
    int               i_id;              /* account number: store index, 0 from the command line */
    int               i_rsip_sent;       /* the handset was told registration started */
    int               i_state;           /* ALIAS_UNREGISTERED, _REGISTERED, _UNREGISTERING */
    int               i_expires;         /* registration expiry asked for, s */
    int               i_reg_expires;     /* expiry written into the next REGISTER */
    int               i_min_expires;     /* from a 423 Min-Expires; 0 until then */
    int               i_sub_expires;     /* message-summary subscription expiry, s */
    int               i_sub_failures;    /* consecutive failed SUBSCRIBEs */
    int               i_call_waiting;    /* a second call may wait on a busy line */
    char             *s_sub_remote_tag;  /* To tag of the subscription; NULL until known */
    char             *s_sub_local_tag;   /* From tag of the subscription */
    ksip_rfc3264     *codec_ctx;         /* own codec list with gi_alias_codec, else NULL */
    ksip_transaction *sub_trans;         /* current SUBSCRIBE client transaction */
    ksip_transaction *last_bye_trans;    /* last BYE sent for a call of the account */
    ksip_transaction *last_inv_trans;    /* last INVITE sent for the account */
};

/* Fills an alias in place (with gi_alias_codec also its codec list); 0, or -1 when the codec
 * list cannot be made (logged). */
int alias_init(alias *a, void *parent);
/* A new alias; out of memory ends the process (exit status 255) after a log line. */
alias *alias_create(void *parent);
/* Destroys the contacts, frees the texts and codec list, and the record when alias_create made
 * it; -1 for NULL. */
int alias_destroy(void *a);

/* Compare callbacks over lists of aliases: 0 when the alias matches the key. */
int alias_cmp(void *item, void *dial_digits);         /* a contact has those dial digits; else 1 */
int alias_search_by_dial_digits(void *item, void *dial_digits);   /* the same */
int alias_forward_cmp(void *item, void *dial_digits); /* that number, and forwarding set; else -1 */
int alias_id_cmp(void *item, void *id);               /* i_id equals *(int *)id; else 1 */
int alias_transaction_cmp(void *item, void *tr);      /* a contact's reg_trans is tr; else -1 */
int alias_subtrans_cmp(void *item, void *tr);         /* sub_trans is tr; else 1 */
int alias_bye_transaction_cmp(void *item, void *tr);  /* last_bye_trans is tr; else 1 */
int alias_inv_transaction_cmp(void *item, void *tr);  /* last_inv_trans is tr; else 1 */
/* klist_do walk: adds 1 to *(int *)count for a registered alias; always 0. */
int alias_registered_count(void *item, void *count);

/* The contact whose i_index is *index, or NULL. */
contact *alias_get_contact_by_id(alias *a, int *index);
/* The dial digits of the first contact, or NULL without contacts. */
char *get_dial_digits(alias *a);
/* The contact with that number, else the first contact (NULL only without contacts). */
contact *get_contact_by_dial_digits(alias *a, const char *dial_digits);

/*
 * The account and number of an outgoing call to `dial` on a line of group g.  With gi_mul_svr
 * a leading '#' and digit d picks the account whose i_id is d + 1 (no prefix: i_id 2), which
 * must be registered, and its first number; with gi_mul_num '#' and d pick the number whose
 * i_index is d - 1 (no prefix: 0) of the registered account; otherwise the registered account
 * and its first number.  The prefix is cut from dial in place.  Only one digit is read, so an
 * account with i_id 0 cannot be picked by a prefix.  0, or -1 when no usable account or
 * number exists (*a and *c are then NULL).
 */
int alias_select_for_dial(group *g, char *dial, alias **a, contact **c);

/* The group's registered account (the first account in peer-to-peer mode 2); NULL without one. */
alias *get_registered_alias(group *g);
alias *get_alias_by_id(group *g, int n);      /* the account whose i_id is n + 2 */

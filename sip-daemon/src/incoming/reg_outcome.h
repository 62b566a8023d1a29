/*
 * reg_outcome - what the answers to REGISTER and SUBSCRIBE, and the end of their
 * transactions, do to an account: registration state, refresh and retry timers, kept
 * challenges, back-off, fail-over to the group's backup account, the line events and the
 * handset texts.
 * Each handler is given the phone and the transaction; a transaction it hands to the finished
 * list is forgotten first by the contact or account that held it, and handed over only once
 * (trans_finished), since the list frees what it holds on the next pass.
 */
#pragma once

struct alias;
struct ksip_message;
struct ksip_transaction;
struct phone;

constexpr int REG_OTHER_FAILURE_MS   = 5000;     /* a REGISTER refused for good: again after */
constexpr int REG_NO_LOGIN_MS        = 120000;   /* a challenge to a contact without login */
constexpr int REG_CHALLENGE_MS       = 4000;     /* the second to fifth challenge in a row */
constexpr int REG_CHALLENGES_FAST    = 4;        /*   how many of those come after 4 s */
constexpr int REG_FORBIDDEN_EVENTS   = 2;        /* 403s counted before the handset hears */
constexpr int SUB_BACKOFF_STEP_MS    = 10000;    /* per failed SUBSCRIBE in a row */
constexpr int SUB_BACKOFF_MAX_COUNT  = 30;       /* from this failure on, once an hour */
constexpr int SUB_BACKOFF_LONG_MS    = 3600000;

/* The expiry in seconds a REGISTER or SUBSCRIBE answer grants: its Expires header, else the
 * "expires" parameter of the Contact that is our own binding (the From user at the phone's
 * contact address and port); -1 when it gives none.  With exp-mode, never more than asked. */
int get_expires_in_response(phone *p, ksip_message *response, int asked);
/* Every contact of the account forgets its REGISTER transaction and its retry count. */
void clear_alias_reg_trans(alias *a);

/* REGISTER: a 2xx, a 4xx, the end of the transaction. */
void reg_register_2xx(phone *p, ksip_transaction *tr, ksip_message *response);
void reg_register_4xx(phone *p, ksip_transaction *tr, ksip_message *response);
void reg_register_killed(phone *p, ksip_transaction *tr);
/* SUBSCRIBE (only while the phone's message-waiting switch is on). */
void reg_subscribe_2xx(phone *p, ksip_transaction *tr, ksip_message *response);
void reg_subscribe_4xx(phone *p, ksip_transaction *tr, ksip_message *response);
void reg_subscribe_killed(phone *p, ksip_transaction *tr);

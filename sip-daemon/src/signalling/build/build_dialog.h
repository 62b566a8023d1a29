/*
 * build_dialog - requests sent inside a call's dialog.  So far only the challenged retries of
 * BYE and REFER, which the response callbacks call; each builds its request and sends it on
 * a new transaction itself.
 */
#pragma once

struct alias;
struct call;
struct contact;
struct ksip_message;

/* The BYE again with credentials for the challenge in `challenge`; the contact is the one
 * `received` names.  The new transaction becomes the account's last_bye_trans.  0 or -1. */
int build_bye_msg_with_auth(const ksip_message *challenged, const ksip_message *challenge,
                            const ksip_message *received, alias *a);
/* The REFER again with credentials, for the call and its contact; `unused` is not read. */
int build_refer_msg_with_auth(const ksip_message *challenged, const ksip_message *challenge,
                              const ksip_message *unused, contact *ct, call *c);

/*
 * auth - digest answers (RFC 2617) to the 401 and 407 challenges servers send back.
 * User name and password are those of the account's contact; the digest URI is the
 * request's own Request-URI, so a server that checks it against the request accepts it.
 *
 * Later requests answer a challenge again without a new round trip, and each answer is a
 * fresh one: the nonce count goes up by one per answer to the same nonce and the client nonce
 * is new, so a server that checks nonce counts never sees a replay.  For that the challenge
 * itself is kept, not the header made from it:
 *   - add_www_auth / add_proxy_auth keep a copy of the challenge and the nonce count sent
 *     with it, on the call when one is given (call->www_challenge / proxy_challenge), else on
 *     the contact (contact->www_challenge / proxy_challenge).  Passing the kept challenge
 *     itself again answers it once more with the next count:
 *         add_www_auth(register, a, NULL, c, c->www_challenge);         REGISTER refresh
 *         add_proxy_auth(bye, c->alias, c, c->contact, c->proxy_challenge);   a call's request
 *   - a new challenge received is stored with auth_keep_challenge (or simply passed to the
 *     add operation), which restarts the count when the nonce changed;
 *   - contact_forget_auth drops what a contact keeps (auth mode 0: each challenge answered
 *     once); call_destroy drops a call's.
 * add_www_auth2 / add_proxy_auth2 answer a challenge once and keep nothing.
 * The computed response is a secret-derived value: it is never logged.
 */
#pragma once

#include <cstdint>

struct alias;
struct call;
struct contact;
struct ksip_authorization;
struct ksip_message;
struct ksip_www_authenticate;

/* A new text: the part of text between its first double quote and the next one that no
 * backslash escapes (to the end without one), escapes kept as they are; the whole text
 * without quotes; "" for NULL.  NULL when out of memory. */
char *unq(const char *text);

/* A new credential answering challenge for request with the contact's login and password,
 * nonce count nc (1 for a challenge answered the first time).  The call only names the
 * request as one of a call; the digest URI is the Request-URI either way.  0, or -1 without
 * a challenge, a contact or a Request-URI, or when out of memory. */
int create_auth(ksip_www_authenticate *challenge, ksip_message *request, alias *a, call *c,
                contact *ct, ksip_authorization **out, uint32_t nc = 1);

/* Answer challenge in request (inserted first in its Authorization or Proxy-Authorization
 * list), keep the challenge and its count as the top of the file says, and keep a copy of
 * the credential on the call and on the contact.  ct NULL takes the call's contact.  0, or -1
 * after "create auth error!" (the request is left without credentials). */
int add_www_auth(ksip_message *request, alias *a, call *c, contact *ct,
                 ksip_www_authenticate *challenge);
int add_proxy_auth(ksip_message *request, alias *a, call *c, contact *ct,
                   ksip_www_authenticate *challenge);
/* The same without keeping anything (retries of SUBSCRIBE, BYE, REFER); c is not looked at,
 * so these may be given any pointer or NULL there. */
int add_www_auth2(ksip_message *request, alias *a, call *c, contact *ct,
                  ksip_www_authenticate *challenge);
int add_proxy_auth2(ksip_message *request, alias *a, call *c, contact *ct,
                    ksip_www_authenticate *challenge);

/* Keeps a copy of challenge in *slot (freeing the old one) with *nc 0 for a new nonce, or
 * the count kept so far for the same nonce; keeping the kept record itself changes nothing.
 * 0, or -1 when out of memory (the slot is then unchanged). */
int auth_keep_challenge(ksip_www_authenticate **slot, uint32_t *nc,
                        ksip_www_authenticate *challenge);
/* With gi_auth_mode, copies of the credentials last computed for the contact (its
 * Authorization and Proxy-Authorization, each only when it has one) put first in the
 * request's lists, so an out-of-dialog request goes out already answered.  Nothing without
 * a contact or a request.  0, or -1 when a copy fails (those made before stay). */
int contact_copy_credentials(contact *ct, ksip_message *request);
/* Drops the contact's challenges, counts and credential copies. */
void contact_forget_auth(contact *ct);

/* 1 when request carries a credential (either kind) computed for its own Request-URI, that
 * is, when it already answers a challenge for itself; 0 otherwise (credentials copied from
 * another request, such as a REGISTER's, name that request's URI).  A callback answers a
 * challenge only to a request that did not: a wrong password is then refused once, not in a
 * loop of answers. */
int auth_answers_itself(const ksip_message *request);
/* Whether a callback answers the challenge of response to request: yes when request carries
 * no credential for itself (auth_answers_itself), or when the challenge the retry would answer
 * (the first Proxy-Authenticate, else the first WWW-Authenticate) names another nonce than the
 * request's credentials did (a nonce gone stale during a long call, stale=true or not).  The
 * same nonce challenged again is refused, stale=true or not: a wrong password is refused once
 * rather than answered in a loop.  1 or 0. */
int auth_may_answer(const ksip_message *request, const ksip_message *response);

/*
 * alias_register - keeping an account registered, probed with OPTIONS and subscribed to its
 * message summaries: the operations that start, send and re-arm those requests, and the texts
 * that tell the handset which accounts are starting or registered.
 * Every timer here fires once; what answers and time-outs do next (refresh, retry, back-off)
 * is decided by the outcome callbacks, which arm these timers again.  A timer is named by its
 * callback and argument, so arming one always goes through alias_rearm: a second ktimer_set
 * of the same pair would make two timers, and every later answer would double the requests.
 */
#pragma once

#include <string>

struct alias;
struct contact;
struct group;
struct ktimer;
struct ksip_message;
struct ksip_transaction;
struct phone;

constexpr int ALIAS_POLL_MS       = 5000;    /* an unregistered account's OPTIONS and SUBSCRIBE
                                                timers look again after this */
constexpr int ALIAS_OPTIONS_MS    = 90000;   /* OPTIONS keep-alive while registered */
constexpr int ALIAS_SUBSCRIBE_MS  = 2000;    /* first SUBSCRIBE after start */

/* klist_do operations over a group's aliases (the argument is the application's timer list):
 * start registering, or unregistering, one account; 0. */
int alias_register(void *account, void *timer_list);
int alias_unregister(void *account, void *timer_list);
/* klist_do operation: arms the account's message-summary subscription; 0. */
int alias_subscriber(void *account, void *timer_list);

/* Timer callbacks; each fires once (the result is never 1).
 * alias_register_timer: a REGISTER for every contact of the account; 0, -1 for NULL.
 * contact_register_timer: a REGISTER for that contact alone; 0, -1 for NULL.
 * alias_options_timer: OPTIONS for every contact while registered (again after 90 s), else
 *   looks again after 5 s; 0 when OPTIONS were sent, -1 otherwise.
 * alias_subscriber_timer: one SUBSCRIBE while registered, else looks again after 5 s; 0 when
 *   it was sent, -1 otherwise (a SUBSCRIBE that cannot be built stops the subscription). */
int alias_register_timer(void *account);
int contact_register_timer(void *contact);
int alias_options_timer(void *account);
int alias_subscriber_timer(void *account);

/* One REGISTER of the contact, with the credentials answering the challenge it keeps, handed
 * to a new transaction that becomes the contact's reg_trans.  redirect: a 3xx Contact text
 * whose host replaces the registrar, or NULL.  0, or -1 after a logged error. */
int alias_register_send(alias *a, const char *redirect, contact *ct);
/* One OPTIONS of the contact on a transaction nobody keeps; 0, or -1 after a logged error. */
int alias_options_send(alias *a, contact *ct);

/* Hands sip to a new non-INVITE client transaction of the phone's stack, whose user instance
 * is the application record.  The message is taken either way (freed on failure).  0 with
 * *out (when given) the transaction, or -1 after "transaction init error!". */
int alias_send_request(phone *p, ksip_message *sip, ksip_transaction **out);

/* The services an account reaches through its parents; NULL when it hangs nowhere. */
phone  *alias_get_phone(alias *a);
group  *alias_get_group(alias *a);
ktimer *alias_get_timers(alias *a);

/* Cancels the timer (callback, arg) if armed and arms it again in ms; 0, or -1 without a
 * timer list or when it cannot be armed. */
int alias_rearm(alias *a, int ms, int (*callback)(void *), void *arg);
/* Cancels it; 0. */
int alias_cancel(alias *a, int (*callback)(void *), void *arg);

/* Sends text to the UI of every line of the account's group, in every dialect. */
void alias_group_text(alias *a, const char *text);

/* What the account's lines hear when its registration starts (not registered yet) and when an
 * account used without registration counts as registered at once; ct is the number with
 * --mul-num, NULL for the account's own.  The handset's dialect sets these when it is chosen
 * at start-up; until then nothing is said. */
struct alias_texts {
    std::string (*not_registered)(const alias *a, const contact *ct);
    std::string (*registered_at_once)(const alias *a, const contact *ct);
};
void alias_texts_set(const alias_texts *texts);
/* Raises a line event on every line of the account's group; on its first line only. */
void alias_group_event(alias *a, int event);
void alias_first_line_event(alias *a, int event);

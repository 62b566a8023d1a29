/*
 * app - voxua's application record, its start-up and its main loop.
 * One record ties the daemon together: the phone (which owns the SIP stack), the timer list,
 * the socket registry and the resolver.  app_init builds it in a fixed order and app_run
 * repeats one pass for as long as the process runs; every activity after start-up is a
 * callback of a pass.  A stop signal (SIGTERM, SIGINT) ends the loop after the current pass,
 * so the daemon leaves with everything released instead of dying half-way through a handler.
 */
#pragma once

#include <regex.h>

#include "net/resolver.h"
#include "agent/phone.h"
#include "runtime/klist.h"
#include "runtime/ktimer.h"
#include "runtime/obj.h"

struct cmd_config;
struct ksip;

struct app {
    obj_header      hdr;        /* "app", parent NULL; magic and destroy stay 0 */
    struct phone    phone;      /* the user agent; its parent is the app */
    ktimer          timer;      /* every application timer */
    klist           socks;      /* ksock, by descriptor: the socket registry */
    struct resolver resolver;   /* with its own socket */
};

constexpr int APP_SET_ADDR_RETRY_S = 2;   /* between attempts to settle the server address */

/* The compiled spam pattern (the transport applies it when gi_spam_filter is on). */
extern regex_t gt_regex;

/* Builds the application from the start-up record; 0, or -1 after a logged failure (or when a
 * stop signal came during start-up).  With a relay list and no relay that binds, the process
 * ends with exit status 255. */
int app_init(app *a, cmd_config *config);
/* The main loop: passes until a stop signal; 0. */
int app_run(app *a);
/* One pass: transaction events, poll time-out, resolver, finished transactions, poll, stack
 * timers, application timers; 0. */
int app_pass(app *a);
/* How long the pass may wait in poll: the earlier of the stack's next transaction timer and
 * the next application timer, in ms. */
int app_poll_timeout(app *a);
/* Releases everything app_init made (what it got to), so the process can end cleanly. */
void app_release(app *a);

/* The stack's queued events in the order INVITE client, non-INVITE client, INVITE server,
 * non-INVITE server; the last one's result. */
int ksip_transaction_loop(ksip *stack);
/* Peer-to-peer mode with the built-in account: tells the first line's UI "SVRD2"; 0. */
int p2p_send_dumy_login_state(app *a);

/* SIGTERM and SIGINT ask for an orderly stop from now on; SIGUSR1 logs the list lengths. */
void app_catch_signals(void);
/* 1 once a stop was asked for. */
int app_stop_requested(void);
/* Waits for ever after a fatal start-up error (what was made is released first by the
 * caller); a stop signal then ends the process with status 0. */
[[noreturn]] void app_idle(void);

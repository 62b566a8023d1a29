/*
 * alias_register - registration, OPTIONS keep-alive and message-summary subscription of an
 * account.  The walks take the application's timer list as their argument.
 */
#pragma once

/* klist_do operations over a group's aliases: start (un)registering one account; 0. */
int alias_register(void *account, void *timer_list);
int alias_unregister(void *account, void *timer_list);
/* klist_do operation: arm the account's message-summary subscription; 0. */
int alias_subscriber(void *account, void *timer_list);

/* Timer callbacks (1 runs again after the interval). */
int alias_register_timer(void *account);
int alias_options_timer(void *account);

/*
 * group - a set of lines sharing a set of accounts: an incoming call for any account of the
 * group may ring on any idle line of it, and a call placed on one of its lines goes out
 * through one of its accounts.  The phone owns its groups; a group owns its lines and
 * accounts.  Operations that take "the first account" take the head of `aliases`.
 */
#pragma once

#include "runtime/klist.h"
#include "runtime/obj.h"

struct alias;
struct call;
struct ktimer;

struct group {
    obj_header hdr;        /* "group"; parent the phone */
    klist      lines;      /* line; command line: highest id first, store: increasing id */
    klist      aliases;    /* alias, in configuration order; compare alias_cmp */
};

/* Fills a group in place; 0, or -1 for NULL. */
int group_init(group *g, void *phone);
/* A new group, or NULL when out of memory. */
group *group_create(void *phone);
/* Destroys the lines and accounts; frees the record when group_create made it.  -1 for NULL. */
int group_destroy(void *g);

/* klist compare over the phone's groups: 0 when an account of the group has a number with
 * these dial digits, else 1. */
int group_search_by_alias(void *g, void *dial_digits);
/* The first account whose i_id is *id, or NULL. */
alias *group_get_alias_by_id(group *g, int *id);

/* The call that a received Replaces value ("call-id;to-tag=..;from-tag=..") names: the whole
 * Call-ID and both tags must match the dialog (to-tag our local tag, from-tag the peer's).
 * Lines in list order, each line's current call before its pending calls; NULL for none. */
call *group_search_call_by_replaces(group *g, const char *text);

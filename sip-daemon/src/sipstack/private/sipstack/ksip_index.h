/*
 * ksip_index - what an instance keeps beside its four transaction lists so that a main-loop
 * pass costs what there is to do, not what is listed: per kind, the transactions with a
 * queued event (in list order), the transactions with a running timer (ordered by their
 * earliest running deadline), the transactions no event has run on yet, and the branch of
 * each transaction for matching received messages; for the whole instance, the transactions
 * by id.
 *
 * The lists stay the record of what is listed and in which order; the index only says where
 * to look.  Every answer it gives is checked with the lists' own rules (the matching rules,
 * the due-timer tests), so it may offer too much but never miss:
 *   - a transaction's timer key is recomputed from its deadlines and state after every event
 *     that runs on it and after every timer scan that visits it, which are the only moments
 *     its machine arms, disarms or changes state;
 *   - a transaction that no event has run on yet is looked at on every scan, whatever its
 *     key, since its state and deadlines are still as whoever made it left them;
 *   - a received request whose branch lacks the magic cookie is matched by walking the list.
 * When the index cannot grow (out of memory) the instance falls back to walking its lists
 * for good, which gives the same results more slowly.
 */
#pragma once

#include <sys/time.h>

struct ksip;
struct ksip_event;
struct ksip_list;
struct ksip_transaction;
struct ksip_index;

/* The index of a new instance, or NULL out of memory. */
ksip_index *ksip_index_create(void);
void        ksip_index_free(ksip_index *index);

/* 1 when the instance walks its lists (its index could not grow, or walking was asked for). */
int  ksip_index_walks(const ksip *stack);
/* Walking asked for (1) or not (0): for tests comparing the two ways. */
void ksip_index_set_walk(ksip *stack, int walk);

/* The list has been given tr at its end (kind 0 to 3) / tr has left its kind's list. */
int  ksip_index_listed(ksip *stack, int kind, ksip_transaction *tr);
void ksip_index_unlisted(ksip *stack, ksip_transaction *tr);

/* Appends tr to li in constant time when the index knows li's last node; 0, or -1 when no
 * node can be made (the list is then unchanged). */
int  ksip_index_append(ksip *stack, int kind, ksip_list *li, ksip_transaction *tr);
/* Removes the first transaction of li with tr's id; 0, or -1 when none is listed. */
int  ksip_index_remove(ksip *stack, int kind, ksip_list *li, ksip_transaction *tr);

/* An event has been queued on tr / one has run on tr. */
void ksip_index_queued(ksip_transaction *tr);
void ksip_index_ran(ksip_transaction *tr);

/* The first listed transaction of the event's list that matches it, by the rules of
 * ksip_transaction_find; NULL when none.  li is the event's list, kind its kind. */
ksip_transaction *ksip_index_find(ksip *stack, int kind, ksip_list *li, ksip_event *ev);

/* Runs every queued event of the kind, in list order (ksip_ict_execute and its twins). */
void ksip_index_execute(ksip *stack, int kind);

/* Queues the first due timer event of every transaction of the kind (the timer scans). */
void ksip_index_timers(ksip *stack, int kind);

/* The earliest running deadline of the kind at now, ignoring INVITE client queues:
 * result becomes the earlier of itself and that deadline. */
void ksip_index_earliest(ksip *stack, int kind, struct timeval *result);
/* 1 when an INVITE client transaction has a queued event. */
int  ksip_index_ict_queued(ksip *stack);

/* The earliest deadline of tr that runs in its state (seconds -1: none). */
struct timeval ksip_transaction_running_deadline(const ksip_transaction *tr);

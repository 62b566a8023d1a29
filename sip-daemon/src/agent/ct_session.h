/*
 * ct_session - one call transfer: the two calls it spans and the state of its small machine,
 * run by the state engine with ct_session_state_handle.  A session hangs in its line's
 * `ct_sessions` and owns the calls it still holds: destroying it destroys them.
 * Its timers name it: destroying a session cancels them, so none fires into freed memory.
 */
#pragma once

#include <cstdint>

#include "runtime/obj.h"

struct call;
struct line;

/* Values of role. */
enum { CT_ROLE_REFERRER = 0, CT_ROLE_REFERRED = 1 };

constexpr int CT_SESSION_RELEASE_MS = 2000;
constexpr int CT_SESSION_NOTIFY_SPARE_T1 = 64;   /* a NOTIFY's own transaction life, in T1 */

struct ct_session {
    obj_header hdr;            /* "ct_session"; parent the line */
    int32_t    role;           /* CT_ROLE_REFERRER: we sent the REFER; _REFERRED: we got one */
    call      *first_call;     /* referred: the call the REFER came in; referrer: the held call */
    call      *second_call;    /* referred: the call to the target; referrer: consultation call */
    int32_t    state;          /* ct_session_state */
};

int ct_session_init(ct_session *s, void *line);
/* A new session, or NULL when out of memory. */
ct_session *ct_session_create(line *l);
/* Destroys the calls it holds; frees the record when ct_session_create made it; -1 for NULL. */
int ct_session_destroy(void *s);

/* Compares (0 = match, 1 = no match). */
int ct_session_cmp_common(void *s, void *key);          /* the session itself */
int ct_session_cmp_trans(void *s, void *tr);            /* a call's inv_trans is tr */
int ct_session_cmp_dialog_uac(void *s, void *response); /* a call's dialog matches as UAC */
int ct_session_cmp_dialog_uas(void *s, void *request);  /* a call's dialog matches as UAS */
int ct_session_cmp_call(void *s, void *c);              /* first or second call is c */

/*
 * line - one telephone line of the handset: one call state machine, one text link to the
 * handset UI and one connection to the media gateway.
 * The group owns its lines and a line owns its current call and its pending calls; the current
 * call is never also in `pending_calls`.  The address texts are stored as configured (device
 * paths without DEVICE_ROOT); whoever opens them maps them through devpath.
 * The line timers raise their event on the line through the active line set; remove one with
 * ktimer_reset(timer, callback, line), which takes only the first pending one.
 */
#pragma once

#include <cstdint>

#include "runtime/klist.h"
#include "runtime/ktimer.h"
#include "runtime/obj.h"

struct alias;
struct call;
struct group;
struct mgcli;
struct media_gateway_info;
struct ksip_rfc3264;
struct ksip_message;
struct ksip_transaction;

constexpr int UI_CCP_MAX = 512;           /* a CCP message, cut to 511 characters */
constexpr int LINE_STATE_TEXT = 512;             /* text of the next CCP STATE message */
constexpr int LINE_MG_RETRY_MS = 1000;           /* gateway connection, first try and retries */
constexpr const char *LINE_MG_CLI_PATH = "/tmp/.mg_cli0";   /* every line's own end */

/* Delays of the line timers that have fixed ones (the others come from switches). */
constexpr int LINE_INDICATION_TONE_MS = 500;     /* a held call came back: "tonef5" */
constexpr int LINE_CT_WAITING_MS      = 2000;    /* hang up within this to transfer blindly */
constexpr int LINE_CALL_END_MS        = 30000;   /* a failed or ended call back to idle */
constexpr int LINE_DISPATCH_HOLD_MS   = 100;     /* dispatch keep-hold: hold the answered call */

/* Values of transfer_flag. */
enum { LINE_TRANSFER_NONE = 0, LINE_TRANSFER_ASKED = 1, LINE_TRANSFER_REFER_SENT = 2 };

struct line {
    obj_header          hdr;              /* "line"; parent the group */
    struct call        *call;             /* the current call, or NULL */
    struct alias       *alias;            /* account of the current or last call */
    int32_t             state;            /* line_state */
    int32_t             transfer_flag;    /* LINE_TRANSFER_... */
    int32_t             ring_type;        /* sent as "rg%d"; 1 without Alert-Info */
    int32_t             ui_fd;            /* UI socket (standard input in console mode), -1 none */
    int32_t             mg_fd;            /* gateway watch socket, -1 none */
    int32_t             account_no;       /* 1..4 from "hf1".."hf4", ":retrieve1".., 0 none */
    int32_t             last_status;      /* status of the last failure to the line's INVITE */
    ksip_rfc3264       *codec;            /* the line's codec list */
    char               *input;            /* the last UI text taken as input */
    char               *dial_number;      /* number dialled or transfer target */
    char               *transfer_target;  /* the target exactly as typed in CT-DIAL */
    char               *mg_addr;          /* gateway: dotted address[:port] or a socket path */
    char               *ui_addr;          /* UI peer: socket path or dotted address[:port];
                                             NULL: console mode */
    char               *ui_cli_addr;      /* path the line's own UI socket is bound to */
    char               *rpid;             /* calling number set by the UI ("RPID"), or NULL */
    struct mgcli       *mgcli;            /* the line's gateway client, or NULL */
    media_gateway_info *mg_info;          /* the gateway's description, or NULL */
    klist               pending_calls;    /* call, waiting (1), held (2) or in conference (4) */
    klist               ct_sessions;      /* ct_session */
    char                state_text[LINE_STATE_TEXT];
    int32_t             t38;              /* 1: T.38 fax allowed (the first two lines only) */
    int32_t             id;               /* line number, from 1 */
    int32_t             mg_failed_tries;  /* gateway connections failed in a row, 0 connected */
};

/* Set with the handset's dialect at start-up: in mode 2 a new line starts in
 * START-IN-PROGRESS, the state the dialect reports, rather than IDLE-ERROR. */
extern bool line_mode2_start;
/* Fills a line in place: state IDLE-ERROR (START-IN-PROGRESS with line_mode2_start in mode 2),
 * no sockets, its codec list and its two lists; 0, or -1 when the codec list cannot be made. */
int line_init(line *l, void *group);
/* A new line; out of memory ends the process (exit status 255). */
line *line_create(void *group);
/* Frees what the line owns (calls, sessions, texts, codec list) and the record when
 * line_create made it; -1 for NULL. */
int line_destroy(void *l);

/* klist_do: runs *(int *)event on the line through the active line set; 0. */
int line_change_state(void *l, void *event);

/* klist compares over lines (0 = match). */
int line_search_idle(void *l, void *unused);               /* IDLE, IDLE-IN-HELD (DIAL with user type 2) */
int line_search_default_and_idle(void *l, void *id);       /* id equals *(int *)id, state 0 or 1 */
int match_idle_line_by_id(void *l, void *id);              /* the same */
int line_search_error_idle(void *l, void *unused);         /* state 0 or 2 */
int line_search_dialog_uac(void *l, void *response);       /* the current call's dialog matches */
int line_search_trans_cmp(void *l, void *tr);              /* the current call's inv_trans is tr */
/* klist compare over pending calls: the call's dialog is the one a Replaces value names. */
int line_search_replaces(void *c, void *text);
/* klist_do: keeps in *(line **)chosen the first line with the fewest pending calls; 0. */
int line_search_min_pending(void *l, void *chosen);

/* Arms callback(l) on the application's timer list after ms; 0, or -1 when the line has no
 * phone above it or the timer cannot be armed. */
int line_timer_set(line *l, int ms, ktimer_fn callback);
/* Removes the first pending callback(l); 0. */
int line_timer_reset(line *l, ktimer_fn callback);
/* A hook flash made of timers: line_hook_off_timer, then line_hook_on_timer, both after 0 ms,
 * so the line hangs up and is lifted again; 0 or -1. */
int line_hook_flash_by_timers(line *l);

/* Line timers: each raises its event once (returns 0). */
int line_incoming_call_noresponse_timeout(void *l);   /* LNE_LOCAL_TIMEOUT */
int line_incoming_call_noanswer_forward(void *l);     /* LNE_NOANSWER_FORWARD */
int lne_indication_tone_timer(void *l);               /* LNE_LOCAL_TIMEOUT, after dropping the
                                                         line's call-end timer */
int lne_caller_drop_call_timer(void *l);              /* LNE_DROP_TIMEOUT */
int line_ct_waiting_timeout(void *l);                 /* LNE_CT_WT_TIMEOUT */
int line_hook_flash_timer(void *l);                   /* LUE_HOOK_FLASH */
int line_call_end_timeout_timer(void *l);             /* LNE_LOCAL_TIMEOUT */
int line_hook_off_timer(void *l);                     /* LUE_HOOK_OFF */
int line_hook_on_timer(void *l);                      /* LUE_HOOK_ON */
int line_transfer_ex_timer(void *l);                  /* LUE_TRANSFER_EX */
int dispatching_holding(void *l);                     /* no event */

/* Texts to the handset. */

/* One-time calling-number override for the next outgoing INVITE, set by the UI text "PNUM";
 * owned here, taken (freed and cleared) by the INVITE builder.  NULL when unset. */
extern char *gs_dial_digits;

/* Queues len bytes of data for the line's UI peer; -1 when the line has no UI socket or no
 * phone above it. */
int ui_queue(line *l, const char *data, int len);
/* Queues text (and its NUL) for the line's UI peer; 0, also when it cannot be queued. */
int line_ui_cmd(line *l, const char *text);
/* The same with a printf format; the text may be of any length. */
int line_ui_cmdf(line *l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* The line table sets and the transfer-session table against the rows the line machine is
 * meant to have, written out here row by row (state, event, handler, next state), and the
 * rules every set keeps: no state is left without rows once a row leads into it, and the
 * unused events and states stay unused. */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "phone/calls/ct_handlers.h"
#include "phone/machine/line_handlers.h"
#include "phone/machine/state.h"
#include "phone/ui/ui_link.h"

namespace {

struct handler_ref {
    state_op_fn fn;
    const char *name;
};
#define H(fn) handler_ref{ fn, #fn }

struct row {
    int         state;
    int         event;
    handler_ref handler;
    int         next;
};

/* ---------------------------------------------------------------- the default set, by state */

const std::vector<row> idle_rows = {
    { 0, 0,  H(on_idle_lue_hook_on),       3 },
    { 0, 25, H(on_idle_lne_disconnect),    2 },
    { 0, 26, H(on_idle_lne_call_in),       11 },
    { 0, 23, H(on_idle_lne_refresh),       0 },
    { 0, 42, H(on_idle_lne_local_ring),    17 },
    { 0, 24, H(on_idle_lne_connect),       0 },
    { 0, 11, H(on_idle_lue_logout),        19 },
    { 0, 38, H(on_idle_lne_retrieve),      21 },
    { 0, 18, H(on_idle_lue_retrieve),      9 },
    { 0, 51, H(on_registry_fail),          23 },
    { 0, 20, H(on_hw_fail),                26 },
};
const std::vector<row> idle_error_rows = {
    { 2, 0,  H(on_idle_error_lue_hook_on), 4 },
    { 2, 24, H(on_idle_error_lne_connect), 0 },
    { 2, 26, H(on_idle_lne_call_in),       11 },
    { 2, 46, H(on_idle_error_lne_auth),    2 },
    { 2, 47, H(on_idle_error_lne_reauth),  2 },
    { 2, 48, H(on_idle_error_lne_errid),   2 },
    { 2, 51, H(on_registry_fail),          23 },
    { 2, 20, H(on_hw_fail),                26 },
};
const std::vector<row> hw_fail_rows = {
    { 26, 0,  H(on_idle_error_lue_hook_on), 4 },
    { 26, 21, H(on_hw_fail),                0 },
};
const std::vector<row> logout_rows = {
    { 19, 10, H(on_logout_lue_login), 2 },
};
const std::vector<row> dial_rows = {
    { 3, 1,  H(on_dial_lue_hook_off),   0 },
    { 3, 7,  H(on_dial_lue_input),      5 },
    { 3, 25, H(on_dial_lne_disconnect), 4 },
    { 3, 3,  H(on_dial_lue_hold),       9 },
    { 3, 2,  H(on_dial_lue_hook_flash), 9 },
    { 3, 18, H(on_dial_lue_hook_flash), 9 },
    { 3, 4,  H(on_dial_lue_transfer),   14 },
    { 3, 23, H(on_dial_lne_refresh),    3 },
    { 3, 38, H(on_dial_lne_retrieve),   9 },
    { 3, 26, H(on_dial_lne_call_in),    11 },
};
const std::vector<row> dial_error_rows = {
    { 4, 7,  H(on_dial_lue_input),          5 },
    { 4, 1,  H(on_dial_error_lue_hook_off), 2 },
    { 4, 24, H(on_dial_error_lne_connect),  3 },
};
const std::vector<row> dialing_rows = {
    { 5, 1,  H(on_dialing_lue_hook_off),       0 },
    { 5, 22, H(on_dialing_lne_timeout),        10 },
    { 5, 28, H(on_dialing_lne_remote_busy),    6 },
    { 5, 31, H(on_dialing_lne_remote_ringing), 7 },
    { 5, 32, H(on_dialing_lne_remote_in_prog), 8 },
    { 5, 33, H(on_dialing_lne_remote_answer),  9 },
    { 5, 36, H(on_dialing_lne_held),           24 },
    { 5, 2,  H(on_dialing_lue_hook_flash),     5 },
    { 5, 4,  H(on_dialing_lue_transfer),       9 },
};
const std::vector<row> remote_busy_rows = {
    { 6, 1,  H(on_remote_busy_lue_hook_off),      0 },
    { 6, 25, H(on_remote_busy_lne_disconnect),    4 },
    { 6, 43, H(on_remote_busy_lne_local_timeout), 0 },
    { 6, 2,  H(on_remote_busy_lue_hook_flash),    6 },
    { 6, 4,  H(on_remote_busy_lue_transfer),      9 },
    { 6, 18, H(on_call_end_lue_retrieve),         9 },
};
const std::vector<row> remote_ringing_rows = {
    { 7, 1,  H(on_remote_ringing_lue_hook_off),       0 },
    { 7, 33, H(on_remote_ringing_lne_remote_answer),  9 },
    { 7, 22, H(on_remote_ringing_lne_timeout),        10 },
    { 7, 50, H(on_remote_ringing_lne_timeout),        10 },
    { 7, 28, H(on_remote_ringing_lne_remote_busy),    6 },
    { 7, 2,  H(on_remote_ringing_lue_hook_flash),     7 },
    { 7, 4,  H(on_remote_ringing_lue_transfer),       9 },
    { 7, 32, H(on_remote_ringing_lne_remote_in_prog), 8 },
    { 7, 36, H(on_remote_ringing_lue_held),           25 },
};
const std::vector<row> remote_in_prog_rows = {
    { 8, 1,  H(on_remote_in_prog_lue_hook_off),      0 },
    { 8, 33, H(on_remote_in_prog_lne_remote_answer), 9 },
    { 8, 22, H(on_remote_in_prog_lne_timeout),       10 },
    { 8, 50, H(on_remote_in_prog_lne_timeout),       10 },
    { 8, 28, H(on_remote_in_prog_lne_remote_busy),   6 },
    { 8, 2,  H(on_remote_in_prog_lue_hook_flash),    8 },
    { 8, 7,  H(on_connected_lue_input),              8 },
    { 8, 4,  H(on_remote_in_prog_lue_transfer),      9 },
    { 8, 36, H(on_remote_ringing_lue_held),          25 },
};
const std::vector<row> held_on_dialing_rows = {
    { 24, 1,  H(on_held_lue_hook_off),         0 },
    { 24, 38, H(on_dialing_lne_remote_answer), 9 },
    { 24, 27, H(on_held_lne_call_end),         10 },
};
const std::vector<row> held_on_remote_ringing_rows = {
    { 25, 1,  H(on_held_lue_hook_off),         0 },
    { 25, 38, H(on_dialing_lne_remote_answer), 9 },
    { 25, 27, H(on_held_lne_call_end),         10 },
};
const std::vector<row> call_end_rows = {
    { 10, 1,  H(on_call_end_lue_hook_off),      0 },
    { 10, 25, H(on_call_end_lne_disconnect),    4 },
    { 10, 43, H(on_call_end_lne_local_timeout), 0 },
    { 10, 2,  H(on_call_end_lue_hook_flash),    9 },
    { 10, 18, H(on_call_end_lue_retrieve),      9 },
    { 10, 38, H(on_call_end_lne_retrieve),      9 },
};
const std::vector<row> ringing_rows = {
    { 11, 0,  H(on_ringing_lue_hook_on),        9 },
    { 11, 27, H(on_ringing_lne_call_end),       0 },
    { 11, 1,  H(on_ringing_lue_hook_off),       0 },
    { 11, 19, H(on_ringing_lue_dnd),            0 },
    { 11, 43, H(on_ringing_noresponse_timeout), 0 },
    { 11, 52, H(on_ringing_noanswer_forward),   0 },
};
const std::vector<row> retrieving_rows = {
    { 21, 0,  H(on_retrieving_lue_hook_on),        9 },
    { 21, 27, H(on_retrieving_lne_call_end),       0 },
    { 21, 1,  H(on_retrieving_lue_hook_off),       0 },
    { 21, 43, H(on_retrieving_noresponse_timeout), 0 },
};
const std::vector<row> connected_rows = {
    { 9, 1,  H(on_connected_lue_hook_off),            0 },
    { 9, 7,  H(on_connected_lue_input),               9 },
    { 9, 27, H(on_connected_lne_call_end),            10 },
    { 9, 39, H(on_connected_retrieve_fail),           10 },
    { 9, 3,  H(on_connected_lue_hold),                12 },
    { 9, 2,  H(on_connected_lue_hook_flash),          3 },
    { 9, 18, H(on_connected_lue_hook_flash),          3 },
    { 9, 4,  H(on_connected_lue_transfer),            14 },
    { 9, 36, H(on_connected_lne_held),                13 },
    { 9, 23, H(on_connected_lne_refresh),             9 },
    { 9, 8,  H(on_connected_lue_local_conf),          18 },
    { 9, 43, H(on_connected_lne_gen_indication_tone), 9 },
    { 9, 12, H(on_connected_lue_t38),                 9 },
    { 9, 40, H(on_connected_retrieve_fail),           10 },
    { 9, 13, H(on_connected_dispatching_keep_hold),   9 },
    { 9, 14, H(on_connected_dispatching_keep_reject), 9 },
    { 9, 15, H(on_connected_dispatching_keep_wait),   9 },
    { 9, 16, H(on_connected_dispatching_drop_answer), 9 },
    { 9, 17, H(on_connected_dispatching_hold_answer), 9 },
};
const std::vector<row> holding_rows = {
    { 12, 3,  H(on_holding_lue_hold),       9 },
    { 12, 36, H(on_holding_lne_held),       13 },
    { 12, 1,  H(on_holding_lue_hook_off),   0 },
    { 12, 2,  H(on_holding_lue_hook_flash), 3 },
    { 12, 27, H(on_holding_lne_call_end),   10 },
    { 12, 23, H(on_holding_lne_refresh),    10 },
    { 12, 38, H(on_holding_lne_retrieve),   9 },
    { 12, 7,  H(on_holding_lue_input),      5 },
};
const std::vector<row> held_rows = {
    { 13, 1,  H(on_held_lue_hook_off),   0 },
    { 13, 38, H(on_held_lne_retrieve),   9 },
    { 13, 27, H(on_held_lne_call_end),   10 },
    { 13, 2,  H(on_held_lue_hook_flash), 13 },
};
const std::vector<row> ct_dial_rows = {
    { 14, 1, H(on_ct_dial_lue_hook_off),  0 },
    { 14, 7, H(on_ct_dial_lue_input),     15 },
    { 14, 4, H(on_ct_dial_lue_transfer),  9 },
};
const std::vector<row> ct_waiting_rows = {
    { 15, 1,  H(on_ct_waiting_lue_hook_off),      0 },
    { 15, 41, H(on_ct_waiting_lne_ct_wt_timeout), 5 },
};
const std::vector<row> local_ringing_rows = {
    { 17, 0,  H(on_local_ringing_lue_hook_on),  9 },
    { 17, 27, H(on_local_ringing_lne_call_end), 0 },
    { 17, 1,  H(on_local_ringing_lue_hook_off), 0 },
    { 17, 23, H(on_local_ringing_lne_refresh),  0 },
};
const std::vector<row> local_conf_rows = {
    { 18, 1,  H(on_local_conf_lue_hook_off),  0 },
    { 18, 27, H(on_local_conf_lne_call_end),  9 },
    { 18, 23, H(on_local_conf_lne_refresh),   9 },
};

/* ---------------------------------------------------------------- building the mode sets */

/* One state of a set: its rows, and whether their order is given (the default arrays). */
struct entry {
    int              state;
    std::vector<row> rows;
    bool             ordered;
};
using table_set = std::vector<entry>;

entry as_is(const std::vector<row> &rows)
{
    return { rows.front().state, rows, true };
}

/* The rows of `from` for the listed events only, in the listed order, then `extra`. */
entry pick(const std::vector<row> &from, std::vector<int> events, std::vector<row> extra = {})
{
    entry e{ from.front().state, {}, false };
    for (int ev : events)
        for (const row &r : from)
            if (r.event == ev)
                e.rows.push_back(r);
    e.rows.insert(e.rows.end(), extra.begin(), extra.end());
    return e;
}

entry own(std::vector<row> rows)
{
    return { rows.front().state, rows, false };
}

const table_set default_set = {
    as_is(idle_rows), as_is(idle_error_rows), as_is(dial_rows), as_is(dial_error_rows),
    as_is(dialing_rows), as_is(remote_busy_rows), as_is(remote_ringing_rows),
    as_is(remote_in_prog_rows), as_is(connected_rows), as_is(call_end_rows),
    as_is(ringing_rows), as_is(retrieving_rows), as_is(holding_rows), as_is(held_rows),
    as_is(held_on_dialing_rows), as_is(held_on_remote_ringing_rows), as_is(ct_dial_rows),
    as_is(ct_waiting_rows), as_is(local_ringing_rows), as_is(local_conf_rows),
    as_is(logout_rows), as_is(hw_fail_rows),
};

/* A failed re-INVITE ends the call under the line (the signalling destroys it after the event),
 * so every set keeps the default row that leaves CONNECTED for CALL-END. */
const row reinvite_fail_row = { 9, 40, H(on_connected_retrieve_fail), 10 };

/* Mode 1: no CT-WAITING; CT-DIAL transfers at once.  Kept against the dead states: 25, 19, 26. */
const table_set mode1_set = {
    as_is(idle_rows), as_is(idle_error_rows), as_is(dial_rows), as_is(dial_error_rows),
    as_is(dialing_rows), as_is(remote_busy_rows), as_is(remote_ringing_rows),
    as_is(remote_in_prog_rows), as_is(connected_rows), as_is(call_end_rows),
    as_is(ringing_rows), as_is(retrieving_rows), as_is(holding_rows), as_is(held_rows),
    as_is(held_on_dialing_rows),
    as_is(held_on_remote_ringing_rows),                       /* added: reached from 7 by 36 */
    own({ { 14, 1, H(on_ct_dial_lue_hook_off), 0 },
          { 14, 7, H(on_mode1_ct_dial_lue_input), 0 },
          { 14, 4, H(on_ct_dial_lue_transfer), 9 } }),
    as_is(local_ringing_rows), as_is(local_conf_rows),
    as_is(logout_rows),                                       /* added: reached from 0 by 11 */
    as_is(hw_fail_rows),                                      /* added: reached from 0, 2 by 20 */
};

/* Mode 2: starts in 22, has 23; no 18.  Kept against the dead states: 25, 26. */
const table_set mode2_set = {
    own({ { 22, 0,  H(on_idle_error_lue_hook_on), 22 },
          { 22, 24, H(on_idle_error_lne_connect), 0 },
          { 22, 26, H(on_idle_lne_call_in), 11 },
          { 22, 25, H(on_idle_lne_disconnect), 2 },
          { 22, 46, H(on_idle_error_lne_auth), 23 },
          { 22, 47, H(on_idle_error_lne_reauth), 23 },
          { 22, 48, H(on_idle_error_lne_errid), 23 },
          { 22, 51, H(on_registry_fail), 23 },
          { 22, 20, H(on_hw_fail), 26 } }),
    own({ { 0, 0,  H(on_idle_lue_hook_on), 3 },
          { 0, 25, H(on_idle_lne_disconnect), 2 },
          { 0, 26, H(on_idle_lne_call_in), 11 },
          { 0, 23, H(on_idle_lne_refresh), 0 },
          { 0, 42, H(on_idle_lne_local_ring), 17 },
          { 0, 11, H(on_idle_lue_logout), 19 },
          { 0, 38, H(on_idle_lne_retrieve), 21 },
          { 0, 51, H(on_registry_fail), 23 } }),
    as_is(idle_error_rows),
    own({ { 23, 46, H(on_idle_error_lne_auth), 23 },
          { 23, 47, H(on_idle_error_lne_reauth), 23 },
          { 23, 48, H(on_idle_error_lne_errid), 23 },
          { 23, 24, H(on_idle_error_lne_connect), 0 },
          { 23, 0,  H(on_idle_error_lue_hook_on), 23 },
          { 23, 25, H(on_idle_lne_disconnect), 2 },
          { 23, 20, H(on_hw_fail), 26 } }),
    pick(dial_rows, { 1, 25, 3, 2, 18, 4, 23, 38 }, { { 3, 7, H(on_mode2_dial_lue_input), 5 } }),
    as_is(dial_error_rows),
    pick(dialing_rows, { 22, 28, 31, 32, 33, 2, 4 },
         { { 5, 1, H(on_mode2_dialing_lue_hook_off), 0 },
           { 5, 41, H(on_ct_waiting_lne_ct_wt_timeout), 5 } }),
    as_is(remote_busy_rows), as_is(remote_ringing_rows), as_is(remote_in_prog_rows),
    pick(connected_rows, { 1, 7, 27, 3, 2, 18, 36, 23 },
         { { 9, 4, H(on_mode2_connected_lue_transfer), 0 },
           { 9, 8, H(on_mode2_connected_lue_conf), 9 },
           reinvite_fail_row }),                              /* added: the call is gone */
    as_is(call_end_rows), as_is(ringing_rows), as_is(retrieving_rows), as_is(holding_rows),
    as_is(held_rows), as_is(held_on_dialing_rows),
    as_is(held_on_remote_ringing_rows),                       /* added: reached from 7 by 36 */
    as_is(ct_dial_rows), as_is(ct_waiting_rows), as_is(local_ringing_rows), as_is(logout_rows),
    as_is(hw_fail_rows),                                      /* added: reached from 22, 23 by 20 */
};

/* Mode 3: CONNECTED transfers through a timer.  Kept against the dead states: 25, 26. */
const table_set mode3_set = {
    as_is(idle_rows), as_is(idle_error_rows), as_is(dial_rows), as_is(dial_error_rows),
    as_is(dialing_rows), as_is(remote_busy_rows), as_is(remote_ringing_rows),
    as_is(remote_in_prog_rows),
    pick(connected_rows, { 1, 7, 27, 3, 2, 18, 36, 23, 8 },
         { { 9, 4, H(on_mode3_connected_lue_transfer), 0 },
           { 9, 5, H(on_mode3_connected_lue_transfer_ex), 14 },
           reinvite_fail_row }),                              /* added */
    as_is(call_end_rows), as_is(ringing_rows), as_is(retrieving_rows), as_is(holding_rows),
    as_is(held_rows), as_is(held_on_dialing_rows),
    as_is(held_on_remote_ringing_rows),                       /* added */
    as_is(ct_dial_rows), as_is(ct_waiting_rows), as_is(local_ringing_rows),
    as_is(local_conf_rows), as_is(logout_rows),
    as_is(hw_fail_rows),                                      /* added */
};

/* Mode 4: IDLE-IN-HELD.  Kept against the dead states: 25, 26. */
const table_set mode4_set = {
    as_is(idle_rows),
    own({ { 1, 0,  H(on_idle_lue_hook_on), 3 },
          { 1, 25, H(on_idle_lne_disconnect), 2 },
          { 1, 26, H(mode4_on_idle_in_held_lne_call_in), 9 },
          { 1, 42, H(on_idle_lne_local_ring), 17 },
          { 1, 24, H(on_idle_lne_connect), 0 },
          { 1, 11, H(on_idle_lue_logout), 19 },
          { 1, 38, H(on_idle_lne_retrieve), 21 } }),
    as_is(idle_error_rows), as_is(dial_rows), as_is(dial_error_rows), as_is(dialing_rows),
    as_is(remote_busy_rows), as_is(remote_ringing_rows), as_is(remote_in_prog_rows),
    pick(connected_rows, { 1, 7, 27, 3, 36, 23 },
         { { 9, 2, H(on_mode4_connected_lue_hook_flash), 9 },
           { 9, 38, H(mode4_on_connected_lne_retrieve), 1 },
           reinvite_fail_row }),                              /* added */
    as_is(call_end_rows), as_is(ringing_rows), as_is(retrieving_rows), as_is(holding_rows),
    as_is(held_rows), as_is(held_on_dialing_rows),
    as_is(held_on_remote_ringing_rows),                       /* added */
    as_is(ct_dial_rows), as_is(ct_waiting_rows), as_is(local_ringing_rows),
    as_is(local_conf_rows), as_is(logout_rows),
    as_is(hw_fail_rows),                                      /* added */
};

/* Mode 5: no 24, 25; eight arrays of its own.  Kept against the dead states: 26. */
const table_set mode5_set = {
    as_is(idle_rows), as_is(idle_error_rows),
    pick(dial_rows, { 1, 25, 3, 2, 4, 23, 38 },
         { { 3, 7, H(mode5_on_dial_lue_input), 5 },
           { 3, 49, H(mode5_on_dial_lne_invite_fail), 9 } }),
    as_is(dial_error_rows),
    pick(dialing_rows, { 1, 22, 28, 31, 32, 33, 2, 4 },
         { { 5, 6, H(mode5_on_dialing_lue_blind_transfer), 0 } }),
    as_is(remote_busy_rows),
    pick(remote_ringing_rows, { 1, 33, 22, 28, 2, 4 },
         { { 7, 6, H(mode5_on_remote_ringing_lue_blind_transfer), 0 } }),
    pick(remote_in_prog_rows, { 1, 33, 22, 28, 2, 4 },
         { { 8, 6, H(mode5_on_remote_in_prog_lue_blind_transfer), 0 } }),
    pick(connected_rows, { 1, 7, 27, 36, 23, 8, 43 },
         { { 9, 4, H(on_connected_lue_transfer), 14 },
           { 9, 3, H(mode5_on_connected_lue_hold), 12 },
           { 9, 2, H(mode5_on_connected_lue_hook_flash), 3 },
           { 9, 28, H(mode5_on_connected_lne_remote_busy), 6 },
           reinvite_fail_row }),                              /* added */
    as_is(call_end_rows), as_is(ringing_rows), as_is(retrieving_rows),
    pick(holding_rows, { 3, 36, 1, 2, 27 },
         { { 12, 38, H(mode5_on_holding_lne_retrieve), 9 },
           { 12, 23, H(mode5_on_holding_lne_refresh), 10 },
           { 12, 49, H(mode5_on_holding_lne_invite_fail), 9 },
           { 12, 28, H(mode5_on_holding_lne_remote_busy), 6 } }),
    as_is(held_rows),
    own({ { 14, 1, H(on_ct_dial_lue_hook_off), 0 },
          { 14, 7, H(mode5_on_ct_dial_lue_input), 15 },
          { 14, 4, H(on_ct_dial_lue_transfer), 9 } }),
    own({ { 15, 1,  H(mode5_on_ct_waiting_lue_hook_off), 0 },
          { 15, 6,  H(mode5_on_ct_waiting_lue_hook_off), 0 },
          { 15, 3,  H(mode5_on_ct_waiting_lue_hook_off), 0 },
          { 15, 31, H(on_dialing_lne_remote_ringing), 15 },
          { 15, 33, H(on_remote_ringing_lne_remote_answer), 9 },
          { 15, 28, H(on_remote_ringing_lne_remote_busy), 6 } }),
    as_is(local_ringing_rows), as_is(local_conf_rows), as_is(logout_rows),
    as_is(hw_fail_rows),                                      /* added */
};

/* ---------------------------------------------------------------- comparing */

std::map<state_op_fn, std::string> handler_names(const std::vector<const table_set *> &sets)
{
    std::map<state_op_fn, std::string> names;
    for (const table_set *set : sets)
        for (const entry &e : *set)
            for (const row &r : e.rows)
                names[r.handler.fn] = r.handler.name;
    return names;
}

std::string row_text(const std::map<state_op_fn, std::string> &names, int state, int event,
                     state_op_fn fn, int next)
{
    auto it = names.find(fn);
    std::string name = it != names.end() ? it->second : "(a handler not in the expected rows)";
    return std::to_string(state) + " / " + std::to_string(event) + " -> " + name + " -> " +
           std::to_string(next);
}

std::vector<std::string> actual_rows(const state_op *ops, int state,
                                     const std::map<state_op_fn, std::string> &names)
{
    std::vector<std::string> out;
    for (const state_op *op = ops; op->handler; op++)
        out.push_back(row_text(names, state, op->event, op->handler, op->next_state));
    return out;
}

void expect_set(const char *what, const state_handle &handle, const table_set &want)
{
    SCOPED_TRACE(what);
    auto names = handler_names({ &default_set, &mode1_set, &mode2_set, &mode3_set, &mode4_set,
                                 &mode5_set });
    std::vector<int> want_states, have_states;
    for (const entry &e : want)
        want_states.push_back(e.state);
    for (const state_entry *e = handle.entries; e->ops; e++)
        have_states.push_back(e->state);
    EXPECT_EQ(want_states, have_states) << "entry rows and their order";
    EXPECT_EQ(-1, handle.entries[have_states.size()].state);
    EXPECT_EQ(line_send_state, handle.notify);

    for (size_t i = 0; i < want.size() && i < have_states.size(); i++) {
        const entry &e = want[i];
        SCOPED_TRACE("state " + std::to_string(e.state));
        std::vector<std::string> expected;
        for (const row &r : e.rows)
            expected.push_back(row_text(names, r.state, r.event, r.handler.fn, r.next));
        std::vector<std::string> have = actual_rows(handle.entries[i].ops, e.state, names);
        if (!e.ordered) {
            std::sort(expected.begin(), expected.end());
            std::sort(have.begin(), have.end());
        }
        EXPECT_EQ(expected, have);
        std::set<int> events;                          /* the first match never hides a row */
        for (const state_op *op = handle.entries[i].ops; op->handler; op++)
            EXPECT_TRUE(events.insert(op->event).second) << "event " << op->event << " twice";
    }
}

TEST(LineTables, DefaultSet)
{
    expect_set("default", default_line_state_handle, default_set);
}

TEST(LineTables, ModeSets)
{
    expect_set("mode 1", mode1_line_state_handle, mode1_set);
    expect_set("mode 2", mode2_line_state_handle, mode2_set);
    expect_set("mode 3", mode3_line_state_handle, mode3_set);
    expect_set("mode 4", mode4_line_state_handle, mode4_set);
    expect_set("mode 5", mode5_line_state_handle, mode5_set);
}

/* Shared arrays stay one array: a later change to a state's rows reaches every set that
 * uses them. */
TEST(LineTables, SetsShareTheDefaultArrays)
{
    auto ops_of = [](const state_handle &h, int state) -> const state_op * {
        for (const state_entry *e = h.entries; e->ops; e++)
            if (e->state == state)
                return e->ops;
        return nullptr;
    };
    const state_handle *modes[] = { &mode1_line_state_handle, &mode2_line_state_handle,
                                    &mode3_line_state_handle, &mode4_line_state_handle,
                                    &mode5_line_state_handle };
    for (const state_handle *m : modes) {
        EXPECT_EQ(ops_of(default_line_state_handle, LS_IDLE_ERROR), ops_of(*m, LS_IDLE_ERROR));
        EXPECT_EQ(ops_of(default_line_state_handle, LS_RINGING), ops_of(*m, LS_RINGING));
        EXPECT_EQ(ops_of(default_line_state_handle, LS_HW_FAIL), ops_of(*m, LS_HW_FAIL));
    }
}

/* A row that leads into a state the set has no rows for would leave the line there until
 * the daemon restarts.  REGISTRY-FAIL behind IDLE and IDLE-ERROR is the one exception: its
 * event is raised only in mode 2, whose set has the state. */
TEST(LineTables, EveryStateReachedHasRows)
{
    const struct { const char *name; const state_handle *h; } sets[] = {
        { "default", &default_line_state_handle }, { "mode 1", &mode1_line_state_handle },
        { "mode 2", &mode2_line_state_handle },    { "mode 3", &mode3_line_state_handle },
        { "mode 4", &mode4_line_state_handle },    { "mode 5", &mode5_line_state_handle },
    };
    for (const auto &s : sets) {
        SCOPED_TRACE(s.name);
        std::set<int> listed;
        for (const state_entry *e = s.h->entries; e->ops; e++)
            listed.insert(e->state);
        for (const state_entry *e = s.h->entries; e->ops; e++)
            for (const state_op *op = e->ops; op->handler; op++) {
                if (op->event == LNE_REGISTRY_FAIL && s.h != &mode2_line_state_handle)
                    continue;
                EXPECT_TRUE(listed.count(op->next_state))
                    << e->state << " / " << op->event << " leads into " << op->next_state;
                EXPECT_NE(LS_CONF_WAITING, op->next_state);
                EXPECT_NE(LS_UNUSED_20, op->next_state);
            }
    }
}

/* No state keeps the line once its call is over: from every state of every set, hanging up
 * reaches a state without a call, at once or through the line timers alone, and so does the
 * call's end (BYE or CANCEL, the INVITE's failure or time-out) without the user.  The rows
 * are read as the engine would follow them; that the handlers accept is the other tests'
 * part.  A conference's call ending leaves the conference's other call: CONNECTED then. */
TEST(LineTables, HangUpAndTheCallsEndLeadToIdle)
{
    const struct { const char *name; const state_handle *h; } sets[] = {
        { "default", &default_line_state_handle }, { "mode 1", &mode1_line_state_handle },
        { "mode 2", &mode2_line_state_handle },    { "mode 3", &mode3_line_state_handle },
        { "mode 4", &mode4_line_state_handle },    { "mode 5", &mode5_line_state_handle },
    };
    const std::set<int> without_call = { LS_IDLE, LS_IDLE_IN_HELD, LS_IDLE_ERROR, LS_LOGOUT,
                                         LS_START_IN_PROGRESS, LS_REGISTRY_FAILED, LS_HW_FAIL };
    const int timers[] = { LNE_LOCAL_TIMEOUT, LNE_CT_WT_TIMEOUT, LNE_DROP_TIMEOUT,
                           LNE_NOANSWER_FORWARD };
    const int ends[] = { LNE_CALL_END, LNE_TIMEOUT, LNE_REMOTE_BUSY };
    for (const auto &s : sets) {
        SCOPED_TRACE(s.name);
        /* from `state`, the line timers alone reach a state without a call */
        auto settles = [&](int state) {
            std::set<int> seen;
            std::vector<int> todo = { state };
            while (!todo.empty()) {
                int at = todo.back();
                todo.pop_back();
                if (without_call.count(at))
                    return true;
                if (!seen.insert(at).second)
                    continue;
                for (int ev : timers)
                    if (const state_op *op = state_find_op(s.h, at, ev))
                        todo.push_back(op->next_state);
            }
            return false;
        };
        for (const state_entry *e = s.h->entries; e->ops; e++) {
            if (without_call.count(e->state))
                continue;
            SCOPED_TRACE("state " + std::to_string(e->state));
            const state_op *hu = state_find_op(s.h, e->state, LUE_HOOK_OFF);
            if (!hu)
                ADD_FAILURE() << "no hang-up";
            else
                EXPECT_TRUE(settles(hu->next_state)) << "hang-up leads into " << hu->next_state;
            for (int ev : ends) {
                const state_op *op = state_find_op(s.h, e->state, ev);
                if (!op || (e->state == LS_LOCAL_CONF && op->next_state == LS_CONNECTED))
                    continue;
                EXPECT_TRUE(settles(op->next_state))
                    << "event " << ev << " leads into " << op->next_state;
            }
        }
    }
}

TEST(LineTables, UnusedEventsHaveNoRow)
{
    const state_handle *sets[] = { &default_line_state_handle, &mode1_line_state_handle,
                                   &mode2_line_state_handle,   &mode3_line_state_handle,
                                   &mode4_line_state_handle,   &mode5_line_state_handle };
    for (const state_handle *h : sets)
        for (const state_entry *e = h->entries; e->ops; e++)
            for (int ev : { 9, 29, 30, 34, 35, 37, 44, 45 })
                EXPECT_EQ(nullptr, state_find_op(h, e->state, ev)) << e->state << " / " << ev;
}

TEST(LineTables, ModeSelection)
{
    const struct { int mode; const state_handle *want; } cases[] = {
        { 0, &default_line_state_handle }, { 1, &mode1_line_state_handle },
        { 2, &mode2_line_state_handle },   { 3, &mode3_line_state_handle },
        { 4, &mode4_line_state_handle },   { 5, &mode5_line_state_handle },
        { 7, &default_line_state_handle }, { -1, &default_line_state_handle },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        line_state_handle_select(c.mode);
        EXPECT_EQ(c.want, line_state_handle);
    }
    line_state_handle_select(0);
}

TEST(LineTables, StateNamesForTheUi)
{
    const struct { int state; const char *name; } cases[] = {
        { 0, "IDLE" }, { 2, "IDLE-ERROR" }, { 3, "DIAL" }, { 4, "DIAL-ERROR" },
        { 5, "DIALING" }, { 6, "REMOTE-BUSY" }, { 7, "REMOTE-RINGING" },
        { 8, "REMOTE-IN-PROG" }, { 9, "CONNECTED" }, { 10, "CALL-END" }, { 11, "RINGING" },
        { 12, "HOLDING" }, { 13, "HELD" }, { 14, "CT-DIAL" }, { 15, "CT-WAITING" },
        { 16, "CONF-WAITING" }, { 17, "CT-FAILED" }, { 18, "LOCAL-CONF" }, { 19, "LOGOUT" },
        { 21, "RETRIEVING" }, { 22, "START-IN-PROGRESS" }, { 23, "REGISTRY-FAIL" },
        { 1, "UNKNOWN" }, { 20, "UNKNOWN" }, { 24, "UNKNOWN" }, { 25, "UNKNOWN" },
        { 26, "UNKNOWN" },
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.name, line_state_name_of(c.state)) << c.state;
    std::vector<int> order;                              /* the table's own order */
    for (const line_state_name *n = line_state_cmd_array; n->state != -1; n++)
        order.push_back(n->state);
    EXPECT_EQ((std::vector<int>{ 22, 23, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 12, 13, 14, 15,
                                 16, 17, 18, 19 }),
              order);
}

/* ---------------------------------------------------------------- the transfer sessions */

TEST(CtSessionTable, Rows)
{
    const std::vector<row> want = {
        { 6, 2, H(on_ct_connecting_remote_ringing), 5 },
        { 6, 3, H(on_ct_connecting_remote_busy), 1 },
        { 6, 4, H(on_ct_connecting_remote_answer), 1 },
        { 6, 5, H(on_ct_connecting_first_call_end), 1 },
        { 5, 4, H(on_ct_remote_ringing_remote_answer), 1 },
        { 5, 5, H(on_ct_remote_ringing_first_call_end), 1 },
        { 2, 0, H(on_ct_waiting_refer_response_success), 3 },
        { 2, 1, H(on_ct_waiting_refer_response_failed), 1 },
        { 2, 7, H(on_ct_waiting_refer_response_notify_success), 1 },
        { 2, 8, H(on_ct_waiting_refer_response_notify_failed), 1 },
        { 3, 7, H(on_ct_waiting_notify_success), 1 },
        { 3, 8, H(on_ct_waiting_notify_failed), 1 },
        { 3, 5, H(on_ct_waiting_notify_first_call_end), 1 },
        { 3, 6, H(on_ct_waiting_notify_second_call_end), 3 },
        { 3, 3, H(on_ct_waiting_notify_remote_busy), 1 },
    };
    std::map<state_op_fn, std::string> names;
    for (const row &r : want)
        names[r.handler.fn] = r.handler.name;
    std::vector<std::string> expected, have;
    for (const row &r : want)
        expected.push_back(row_text(names, r.state, r.event, r.handler.fn, r.next));
    std::vector<int> states;
    for (const state_entry *e = ct_session_state_handle.entries; e->ops; e++) {
        states.push_back(e->state);
        std::vector<std::string> rows = actual_rows(e->ops, e->state, names);
        have.insert(have.end(), rows.begin(), rows.end());
    }
    EXPECT_EQ((std::vector<int>{ 6, 5, 2, 3 }), states);
    EXPECT_EQ(expected, have);
    EXPECT_EQ(nullptr, ct_session_state_handle.notify);
    EXPECT_EQ(nullptr, state_find_op(&ct_session_state_handle, CTS_ENDED, CTE_NOTIFY_SUCCESS));
}

}  // namespace

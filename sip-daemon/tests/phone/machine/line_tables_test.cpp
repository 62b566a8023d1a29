/* The line table sets and the transfer-session table against the rows the line machine is
 * meant to have, stated as the tables' matrix: the default column written out row by row
 * (event, handler, next state) for each state, and for each mode and state whether the set
 * has the default rows, none, or rows that differ (the rows it puts in place of the default
 * ones or adds, the events whose default rows it leaves out).  Then the rules every set keeps:
 * no state is left without rows once a row leads into it, and the unused events and states
 * stay unused. */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "phone/calls/ct_handlers.h"
#include "phone/machine/line_handlers.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/ui/ui_link.h"

namespace {

// Pairs a handler's address, which is what the tables hold and the tests compare, with its source
// spelling. A failing comparison can then print a function name instead of a pointer value.
struct handler_ref {
    state_op_fn fn;
    const char *name;
};
// The # operator takes the argument exactly as written, so the printed name always matches the
// function passed. Pass the handler's own name here; a variable holding the pointer would print
// the variable's name.
#define H(fn) handler_ref{ fn, #fn }

/* A row of an op array; the matrix gives its state. */
struct op_row {
    // Events and states are both plain numbers here and their ranges overlap: 9 in this field is
    // an event, while 9 in next is a state.
    int         event;
    handler_ref handler;
    // The state the row names as its successor. A row that leaves the line where it is repeats its
    // own state, as event 23 does in connected_rows with 9.
    int         next;
};

/* A transfer-session row. */
struct row {
    // Carried in each row because the transfer-session rows form one flat list, whereas an op_row
    // gets its state from the matrix_row that points at its vector.
    int         state;
    int         event;
    handler_ref handler;
    int         next;
};

/* ---------------------------------------------------------------- the default column, by state */

const std::vector<op_row> idle_rows = {
    { 0,   H(on_idle_lue_hook_on),       3 },
    { 25,  H(on_idle_lne_disconnect),    2 },
    { 26,  H(on_idle_lne_call_in),       11 },
    { 23,  H(on_idle_lne_refresh),       0 },
    { 42,  H(on_idle_lne_local_ring),    17 },
    { 24,  H(on_idle_lne_connect),       0 },
    { 11,  H(on_idle_lue_logout),        19 },
    { 38,  H(on_idle_lne_retrieve),      21 },
    { 18,  H(on_idle_lue_retrieve),      9 },
    { 51,  H(on_registry_fail),          23 },
    { 20,  H(on_hw_fail),                26 },
};
// Three handlers are shared with idle_rows, for events 26, 51 and 20, so a change to one of them
// acts in both states. Event 24 is the way back to 0; the rows for 46, 47 and 48 stay in 2.
const std::vector<op_row> idle_error_rows = {
    { 0,   H(on_idle_error_lue_hook_on), 4 },
    { 24,  H(on_idle_error_lne_connect), 0 },
    { 26,  H(on_idle_lne_call_in),       11 },
    { 46,  H(on_idle_error_lne_auth),    2 },
    { 47,  H(on_idle_error_lne_reauth),  2 },
    { 48,  H(on_idle_error_lne_errid),   2 },
    { 51,  H(on_registry_fail),          23 },
    { 20,  H(on_hw_fail),                26 },
};
// State 26 is entered by event 20 and left by event 21, and on_hw_fail serves both directions.
// Event 0 leads out as well, into 4.
const std::vector<op_row> hw_fail_rows = {
    { 0,   H(on_idle_error_lue_hook_on), 4 },
    { 21,  H(on_hw_fail),                0 },
};
// Event 10 is the single way out of 19, and it goes to 2 rather than straight to 0. The line
// reaches 0 from there through the row for 24 in idle_error_rows.
const std::vector<op_row> logout_rows = {
    { 10,  H(on_logout_lue_login), 2 },
};
// Events 2 and 18 run the same handler and both lead to 9. Mode 2 leaves out event 26 in this
// state, and mode 5 leaves out both 18 and 26.
const std::vector<op_row> dial_rows = {
    { 1,   H(on_dial_lue_hook_off),   0 },
    { 7,   H(on_dial_lue_input),      5 },
    { 25,  H(on_dial_lne_disconnect), 4 },
    { 3,   H(on_dial_lue_hold),       9 },
    { 2,   H(on_dial_lue_hook_flash), 9 },
    { 18,  H(on_dial_lue_hook_flash), 9 },
    { 4,   H(on_dial_lue_transfer),   14 },
    { 23,  H(on_dial_lne_refresh),    3 },
    { 38,  H(on_dial_lne_retrieve),   9 },
    { 26,  H(on_dial_lne_call_in),    11 },
};
// Event 1 leads to 2 here, where most call states go to 0, so the line returns to the error state
// it would have dialled from and not to plain idle.
const std::vector<op_row> dial_error_rows = {
    { 7,   H(on_dial_lue_input),          5 },
    { 1,   H(on_dial_error_lue_hook_off), 2 },
    { 24,  H(on_dial_error_lne_connect),  3 },
};
// The row for 36 is the only default row into 24. Mode 5 has no rows for 24, so it has to leave 36
// out here; keeping it would make EveryStateReachedHasRows fail.
const std::vector<op_row> dialing_rows = {
    { 1,   H(on_dialing_lue_hook_off),       0 },
    { 22,  H(on_dialing_lne_timeout),        10 },
    { 28,  H(on_dialing_lne_remote_busy),    6 },
    { 31,  H(on_dialing_lne_remote_ringing), 7 },
    { 32,  H(on_dialing_lne_remote_in_prog), 8 },
    { 33,  H(on_dialing_lne_remote_answer),  9 },
    { 36,  H(on_dialing_lne_held),           24 },
    { 2,   H(on_dialing_lue_hook_flash),     5 },
    { 4,   H(on_dialing_lue_transfer),       9 },
};
const std::vector<op_row> remote_busy_rows = {
    { 1,   H(on_remote_busy_lue_hook_off),      0 },
    { 25,  H(on_remote_busy_lne_disconnect),    4 },
    { 43,  H(on_remote_busy_lne_local_timeout), 0 },
    { 2,   H(on_remote_busy_lue_hook_flash),    6 },
    { 4,   H(on_remote_busy_lue_transfer),      9 },
    { 18,  H(on_call_end_lue_retrieve),         9 },
};
// Events 22 and 50 share a handler and a next state but need a row each, since a row matches one
// event. The row for 36 leads into 25, which is why mode 5 drops it here and in
// remote_in_prog_rows.
const std::vector<op_row> remote_ringing_rows = {
    { 1,   H(on_remote_ringing_lue_hook_off),       0 },
    { 33,  H(on_remote_ringing_lne_remote_answer),  9 },
    { 22,  H(on_remote_ringing_lne_timeout),        10 },
    { 50,  H(on_remote_ringing_lne_timeout),        10 },
    { 28,  H(on_remote_ringing_lne_remote_busy),    6 },
    { 2,   H(on_remote_ringing_lue_hook_flash),     7 },
    { 4,   H(on_remote_ringing_lue_transfer),       9 },
    { 32,  H(on_remote_ringing_lne_remote_in_prog), 8 },
    { 36,  H(on_remote_ringing_lue_held),           25 },
};
// Event 7 borrows the handler of the connected state but stays in 8, so that handler runs with the
// line in either state. A change to on_connected_lue_input must hold for both.
const std::vector<op_row> remote_in_prog_rows = {
    { 1,   H(on_remote_in_prog_lue_hook_off),      0 },
    { 33,  H(on_remote_in_prog_lne_remote_answer), 9 },
    { 22,  H(on_remote_in_prog_lne_timeout),       10 },
    { 50,  H(on_remote_in_prog_lne_timeout),       10 },
    { 28,  H(on_remote_in_prog_lne_remote_busy),   6 },
    { 2,   H(on_remote_in_prog_lue_hook_flash),    8 },
    { 7,   H(on_connected_lue_input),              8 },
    { 4,   H(on_remote_in_prog_lue_transfer),      9 },
    { 36,  H(on_remote_ringing_lue_held),          25 },
};
/* HELD-ON-DIALING and HELD-ON-REMOTE-RINGING have the same rows. */
const std::vector<op_row> held_on_answer_rows = {
    { 1,  H(on_held_lue_hook_off),         0 },
    { 38, H(on_dialing_lne_remote_answer), 9 },
    { 27, H(on_held_lne_call_end),         10 },
};
// Event 25 moves on to 4 while 43 goes straight to 0. The row for 43 matters to
// HangUpAndTheCallsEndLeadToIdle: without the user, it is what takes a finished call from 10 to a
// state without one.
const std::vector<op_row> call_end_rows = {
    { 1,   H(on_call_end_lue_hook_off),      0 },
    { 25,  H(on_call_end_lne_disconnect),    4 },
    { 43,  H(on_call_end_lne_local_timeout), 0 },
    { 2,   H(on_call_end_lue_hook_flash),    9 },
    { 18,  H(on_call_end_lue_retrieve),      9 },
    { 38,  H(on_call_end_lne_retrieve),      9 },
};
const std::vector<op_row> ringing_rows = {
    { 0,   H(on_ringing_lue_hook_on),        9 },
    { 27,  H(on_ringing_lne_call_end),       0 },
    { 1,   H(on_ringing_lue_hook_off),       0 },
    { 19,  H(on_ringing_lue_dnd),            0 },
    { 43,  H(on_ringing_noresponse_timeout), 0 },
    { 52,  H(on_ringing_noanswer_forward),   0 },
};
// The same pattern as ringing_rows with handlers of its own, and without rows for 19 and 52. Every
// row but the one for event 0 ends in state 0.
const std::vector<op_row> retrieving_rows = {
    { 0,   H(on_retrieving_lue_hook_on),        9 },
    { 27,  H(on_retrieving_lne_call_end),       0 },
    { 1,   H(on_retrieving_lue_hook_off),       0 },
    { 43,  H(on_retrieving_noresponse_timeout), 0 },
};
// Mode 1 uses this array whole; modes 2 to 5 have arrays that leave out the events in
// default_only_connected. Events 39 and 40 share a handler and a next state, yet only 39 is in
// that list, so 40 stays in every set.
const std::vector<op_row> connected_rows = {
    { 1,   H(on_connected_lue_hook_off),            0 },
    { 7,   H(on_connected_lue_input),               9 },
    { 27,  H(on_connected_lne_call_end),            10 },
    { 39,  H(on_connected_retrieve_fail),           10 },
    { 3,   H(on_connected_lue_hold),                12 },
    { 2,   H(on_connected_lue_hook_flash),          3 },
    { 18,  H(on_connected_lue_hook_flash),          3 },
    { 4,   H(on_connected_lue_transfer),            14 },
    { 36,  H(on_connected_lne_held),                13 },
    { 23,  H(on_connected_lne_refresh),             9 },
    { 8,   H(on_connected_lue_local_conf),          18 },
    { 43,  H(on_connected_lne_gen_indication_tone), 9 },
    { 12,  H(on_connected_lue_t38),                 9 },
    { 40,  H(on_connected_retrieve_fail),           10 },
    { 13,  H(on_connected_dispatching_keep_hold),   9 },
    { 14,  H(on_connected_dispatching_keep_reject), 9 },
    { 15,  H(on_connected_dispatching_keep_wait),   9 },
    { 16,  H(on_connected_dispatching_drop_answer), 9 },
    { 17,  H(on_connected_dispatching_hold_answer), 9 },
};
// Event 23 leads to 10 here, while the same event in connected_rows stays in 9. Event 7 leads to
// 5, and mode 5 is the set that leaves that row out.
const std::vector<op_row> holding_rows = {
    { 3,   H(on_holding_lue_hold),       9 },
    { 36,  H(on_holding_lne_held),       13 },
    { 1,   H(on_holding_lue_hook_off),   0 },
    { 2,   H(on_holding_lue_hook_flash), 3 },
    { 27,  H(on_holding_lne_call_end),   10 },
    { 23,  H(on_holding_lne_refresh),    10 },
    { 38,  H(on_holding_lne_retrieve),   9 },
    { 7,   H(on_holding_lue_input),      5 },
};
// Event 2 stays in 13, so a line that is held leaves the state by event 1, 38 or 27 and by nothing
// else.
const std::vector<op_row> held_rows = {
    { 1,   H(on_held_lue_hook_off),   0 },
    { 38,  H(on_held_lne_retrieve),   9 },
    { 27,  H(on_held_lne_call_end),   10 },
    { 2,   H(on_held_lue_hook_flash), 13 },
};
// The row for 7 is the only default row that leads into 15. Mode 1 replaces it with one that leads
// to 0, which is why that mode can do without any rows for 15.
const std::vector<op_row> ct_dial_rows = {
    { 1,  H(on_ct_dial_lue_hook_off),  0 },
    { 7,  H(on_ct_dial_lue_input),     15 },
    { 4,  H(on_ct_dial_lue_transfer),  9 },
};
// Event 41 returns the line to 5. Mode 5 drops it and puts rows for 31, 33 and 28 in its place, so
// there the line leaves 15 on the far end's answer or busy instead.
const std::vector<op_row> ct_waiting_rows = {
    { 1,   H(on_ct_waiting_lue_hook_off),      0 },
    { 41,  H(on_ct_waiting_lne_ct_wt_timeout), 5 },
};
const std::vector<op_row> local_ringing_rows = {
    { 0,   H(on_local_ringing_lue_hook_on),  9 },
    { 27,  H(on_local_ringing_lne_call_end), 0 },
    { 1,   H(on_local_ringing_lue_hook_off), 0 },
    { 23,  H(on_local_ringing_lne_refresh),  0 },
};
// Event 27 leads to 9 and not to 10, because one of the conference's calls remains. Mode 2 needs
// no rows for 18: its own connected row for event 8 stays in 9.
const std::vector<op_row> local_conf_rows = {
    { 1,   H(on_local_conf_lue_hook_off),  0 },
    { 27,  H(on_local_conf_lne_call_end),  9 },
    { 23,  H(on_local_conf_lne_refresh),   9 },
};

/* ---------------------------------------------------------------- the matrix */

/* A mode's cell: the default rows, none, or rows that differ from the default ones. */
struct cell {
    // With same, a state that has no default rows counts as absent from the set. With differs,
    // such a state takes its rows from put alone, as 22 does in mode 2.
    enum kind_t { same, none, differs } kind;
    // A row replaces the default one when the events are equal, even if handler and next state
    // both change. A row whose event the default array lacks is added after the others.
    std::vector<op_row> put;            /* in place of the default row for the event, or added */
    // Drop wins over put: an event listed in both ends up with no row at all, so an event that is
    // to be replaced must not appear here.
    std::vector<int>    drop;           /* events whose default row the mode leaves out */
};
// SAME and NONE are copied into the matrix while the file's statics are built from top to bottom,
// so both must be defined above it. The row vectors, of which the matrix keeps only addresses, and
// default_only_connected stand above it as well.
const cell SAME{ cell::same, {}, {} };
const cell NONE{ cell::none, {}, {} };
// Takes both lists by value and moves them into the cell, so a matrix line can pass braced lists
// directly. A cell that only drops events passes an empty first list, as mode 2 does for state 0.
cell differs(std::vector<op_row> put, std::vector<int> drop = {})
{
    return { cell::differs, std::move(put), std::move(drop) };
}

struct matrix_row {
    int                        state;
    // Points at one of the vectors above, which live as long as the program. Two states may point
    // at the same vector, as 24 and 25 do with held_on_answer_rows.
    const std::vector<op_row> *dflt;    /* nullptr: the default set has no rows for the state */
    // Indexed by mode number minus one, so mode 1 is the first cell. The default set has no cell;
    // it is read from dflt.
    cell                       mode[5];
};

/* A failed re-INVITE ends the call under the line (the signalling destroys it after the event),
 * so every set keeps the default row that leaves CONNECTED for CALL-END: no mode drops 40.
 * Only the default set takes an unreadable re-INVITE, T.38 and the dispatch choices. */
const std::vector<int> default_only_connected = { 39, 12, 13, 14, 15, 16, 17 };
// The first list is a copy, so default_only_connected stays as it is for the next cell. For
// example, plus({ 43 }, default_only_connected) gives 43 followed by 39 and 12 to 17, eight events
// in all.
std::vector<int> plus(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* Mode 1: no CT-WAITING; CT-DIAL transfers at once.  Kept against the dead states: 25, 19, 26.
 * Mode 2: starts in 22, has 23; no 18.  Kept against the dead states: 25, 26.
 * Mode 3: CONNECTED transfers through a timer.  Kept against the dead states: 25, 26.
 * Mode 4: IDLE-IN-HELD.  Kept against the dead states: 25, 26.
 * Mode 5: no 24, 25; eight arrays of its own.  Kept against the dead states: 26.
 * (25 is reached from 7 by 36, 19 from 0 by 11, 26 from 0, 2, 22 and 23 by 20.)
 * The rows stand in the entry tables in this order. */
const std::vector<matrix_row> matrix = {
    { 22, nullptr,
      { NONE,
        differs({ { 0,  H(on_idle_error_lue_hook_on), 22 },
                  { 24, H(on_idle_error_lne_connect), 0 },
                  { 26, H(on_idle_lne_call_in), 11 },
                  { 25, H(on_idle_lne_disconnect), 2 },
                  { 46, H(on_idle_error_lne_auth), 23 },
                  { 47, H(on_idle_error_lne_reauth), 23 },
                  { 48, H(on_idle_error_lne_errid), 23 },
                  { 51, H(on_registry_fail), 23 },
                  { 20, H(on_hw_fail), 26 } }),
        NONE, NONE, NONE } },
    { 0, &idle_rows,
      { SAME, differs({}, { 24, 18, 20 }), SAME, SAME, SAME } },
    { 1, nullptr,
      { NONE, NONE, NONE,
        differs({ { 0,  H(on_idle_lue_hook_on), 3 },
                  { 25, H(on_idle_lne_disconnect), 2 },
                  { 26, H(mode4_on_idle_in_held_lne_call_in), 9 },
                  { 42, H(on_idle_lne_local_ring), 17 },
                  { 24, H(on_idle_lne_connect), 0 },
                  { 11, H(on_idle_lue_logout), 19 },
                  { 38, H(on_idle_lne_retrieve), 21 } }),
        NONE } },
    { 2, &idle_error_rows, { SAME, SAME, SAME, SAME, SAME } },
    { 23, nullptr,
      { NONE,
        differs({ { 46, H(on_idle_error_lne_auth), 23 },
                  { 47, H(on_idle_error_lne_reauth), 23 },
                  { 48, H(on_idle_error_lne_errid), 23 },
                  { 24, H(on_idle_error_lne_connect), 0 },
                  { 0,  H(on_idle_error_lue_hook_on), 23 },
                  { 25, H(on_idle_lne_disconnect), 2 },
                  { 20, H(on_hw_fail), 26 } }),
        NONE, NONE, NONE } },
    { 3, &dial_rows,
      { SAME,
        differs({ { 7, H(on_mode2_dial_lue_input), 5 } }, { 26 }),
        SAME, SAME,
        differs({ { 7, H(mode5_on_dial_lue_input), 5 },
                  { 49, H(mode5_on_dial_lne_invite_fail), 9 } },
                { 18, 26 }) } },
    { 4, &dial_error_rows, { SAME, SAME, SAME, SAME, SAME } },
    { 5, &dialing_rows,
      { SAME,
        differs({ { 1, H(on_mode2_dialing_lue_hook_off), 0 },
                  { 41, H(on_ct_waiting_lne_ct_wt_timeout), 5 } },
                { 36 }),
        SAME, SAME,
        differs({ { 6, H(mode5_on_dialing_lue_blind_transfer), 0 } }, { 36 }) } },
    { 6, &remote_busy_rows, { SAME, SAME, SAME, SAME, SAME } },
    { 7, &remote_ringing_rows,
      { SAME, SAME, SAME, SAME,
        differs({ { 6, H(mode5_on_remote_ringing_lue_blind_transfer), 0 } }, { 50, 32, 36 }) } },
    { 8, &remote_in_prog_rows,
      { SAME, SAME, SAME, SAME,
        differs({ { 6, H(mode5_on_remote_in_prog_lue_blind_transfer), 0 } }, { 50, 7, 36 }) } },
    { 9, &connected_rows,
      { SAME,
        differs({ { 4, H(on_mode2_connected_lue_transfer), 0 },
                  { 8, H(on_mode2_connected_lue_conf), 9 } },
                plus({ 43 }, default_only_connected)),
        differs({ { 4, H(on_mode3_connected_lue_transfer), 0 },
                  { 5, H(on_mode3_connected_lue_transfer_ex), 14 } },
                plus({ 43 }, default_only_connected)),
        differs({ { 2, H(on_mode4_connected_lue_hook_flash), 9 },
                  { 38, H(mode4_on_connected_lne_retrieve), 1 } },
                plus({ 18, 4, 8, 43 }, default_only_connected)),
        differs({ { 3, H(mode5_on_connected_lue_hold), 12 },
                  { 2, H(mode5_on_connected_lue_hook_flash), 3 },
                  { 28, H(mode5_on_connected_lne_remote_busy), 6 } },
                plus({ 18 }, default_only_connected)) } },
    { 10, &call_end_rows, { SAME, SAME, SAME, SAME, SAME } },
    { 11, &ringing_rows, { SAME, SAME, SAME, SAME, SAME } },
    { 21, &retrieving_rows, { SAME, SAME, SAME, SAME, SAME } },
    { 12, &holding_rows,
      { SAME, SAME, SAME, SAME,
        differs({ { 38, H(mode5_on_holding_lne_retrieve), 9 },
                  { 23, H(mode5_on_holding_lne_refresh), 10 },
                  { 49, H(mode5_on_holding_lne_invite_fail), 9 },
                  { 28, H(mode5_on_holding_lne_remote_busy), 6 } },
                { 7 }) } },
    { 13, &held_rows, { SAME, SAME, SAME, SAME, SAME } },
    { 24, &held_on_answer_rows, { SAME, SAME, SAME, SAME, NONE } },
    { 25, &held_on_answer_rows, { SAME, SAME, SAME, SAME, NONE } },
    { 14, &ct_dial_rows,
      { differs({ { 7, H(on_mode1_ct_dial_lue_input), 0 } }),
        SAME, SAME, SAME,
        differs({ { 7, H(mode5_on_ct_dial_lue_input), 15 } }) } },
    { 15, &ct_waiting_rows,
      { NONE, SAME, SAME, SAME,
        differs({ { 1,  H(mode5_on_ct_waiting_lue_hook_off), 0 },
                  { 6,  H(mode5_on_ct_waiting_lue_hook_off), 0 },
                  { 3,  H(mode5_on_ct_waiting_lue_hook_off), 0 },
                  { 31, H(on_dialing_lne_remote_ringing), 15 },
                  { 33, H(on_remote_ringing_lne_remote_answer), 9 },
                  { 28, H(on_remote_ringing_lne_remote_busy), 6 } },
                { 41 }) } },
    { 17, &local_ringing_rows, { SAME, SAME, SAME, SAME, SAME } },
    { 18, &local_conf_rows, { SAME, NONE, SAME, SAME, SAME } },
    { 19, &logout_rows, { SAME, SAME, SAME, SAME, SAME } },
    { 26, &hw_fail_rows, { SAME, SAME, SAME, SAME, SAME } },
};

/* One state of a set as the matrix gives it: its rows, whether their order is given (the
 * default arrays), and whether the set must use the default set's array itself. */
struct entry {
    int                 state;
    std::vector<op_row> rows;
    // Set for a same cell in modes 1 to 5. Equal content is then not enough: the set's entry must
    // hold the very pointer that the default set holds.
    bool                shares_default;
};

/* mode 0: the default set. */
std::vector<entry> expected_set(int mode)
{
    // Entries come out in matrix order, which is also the order expect_set demands of the table.
    // Mode 2 therefore starts 22, 0, 2, 23, 3, while the default set starts 0, 2, 3. The mode must
    // lie between 0 and 5, since it indexes the cells unchecked.
    std::vector<entry> set;
    for (const matrix_row &m : matrix) {
        // Mode 0 reads every matrix row as a same cell. The next test then removes the states
        // without default rows, so 22, 1 and 23 are absent from the default set.
        const cell &c = mode == 0 ? SAME : m.mode[mode - 1];
        if (c.kind == cell::none || (c.kind == cell::same && !m.dflt))
            continue;
        if (c.kind == cell::same) {
            // The flag stays false for mode 0, because comparing the default set's arrays with
            // themselves would prove nothing.
            set.push_back({ m.state, *m.dflt, mode != 0 });
            continue;
        }
        entry e{ m.state, {}, false };
        // The returned pointer refers into the matrix, which never changes, so it stays valid
        // through the loop below. A null result means that the default row is kept.
        auto put_for = [&](int event) -> const op_row * {
            for (const op_row &r : c.put)
                if (r.event == event)
                    return &r;
            return nullptr;
        };
        // Records dropped events too, since the insert comes before the drop test. The second loop
        // thus adds only rows for events the default array never had.
        std::set<int> dflt_events;
        // The conditional yields a temporary vector, empty when the state has no default rows, and
        // the range-for keeps it alive for the whole loop. Rows are pushed as copies, so none of
        // them refers to that temporary afterwards.
        for (const op_row &r : m.dflt ? *m.dflt : std::vector<op_row>{}) {
            dflt_events.insert(r.event);
            if (std::count(c.drop.begin(), c.drop.end(), r.event))
                continue;
            // A replacement takes the place of the default row. State 12 in mode 5 shows all the
            // cases: of eight default rows, 7 is dropped, 38 and 23 are replaced, and 49 and 28
            // are then appended, which gives nine.
            const op_row *p = put_for(r.event);
            e.rows.push_back(p ? *p : r);
        }
        for (const op_row &r : c.put)
            if (!dflt_events.count(r.event))
                e.rows.push_back(r);
        set.push_back(e);
    }
    return set;
}

/* ---------------------------------------------------------------- comparing */

std::map<state_op_fn, std::string> handler_names()
{
    // Keyed by address, so a handler that stands in many rows is simply written again with the
    // same name.
    std::map<state_op_fn, std::string> names;
    for (const matrix_row &m : matrix) {
        if (m.dflt)
            for (const op_row &r : *m.dflt)
                names[r.handler.fn] = r.handler.name;
        // Covers the cells of all five modes, whichever set is being checked. A handler that
        // strayed in from another mode's rows is then still reported by its name.
        for (const cell &c : m.mode)
            for (const op_row &r : c.put)
                names[r.handler.fn] = r.handler.name;
    }
    return names;
}

// Puts a row into one line of text, such as "0 / 25 -> on_idle_lne_disconnect -> 2". Expected and
// actual rows both pass through here, so comparing the strings compares event, handler and next
// state at once.
std::string row_text(const std::map<state_op_fn, std::string> &names, int state, int event,
                     state_op_fn fn, int next)
{
    auto it = names.find(fn);
    // Only an actual row can get this text, because the map is filled from the expected rows. Such
    // a row therefore cannot match any expected line by accident.
    std::string name = it != names.end() ? it->second : "(a handler not in the expected rows)";
    return std::to_string(state) + " / " + std::to_string(event) + " -> " + name + " -> " +
           std::to_string(next);
}

std::vector<std::string> actual_rows(const state_op *ops, int state,
                                     const std::map<state_op_fn, std::string> &names)
{
    std::vector<std::string> out;
    // An op array has no length; the row with a null handler ends it. Each array in the tables
    // needs that last row, or this walk and the others like it would run past its end.
    for (const state_op *op = ops; op->handler; op++)
        out.push_back(row_text(names, state, op->event, op->handler, op->next_state));
    return out;
}

const state_op *default_ops_of(int state)
{
    // The entry table ends at the entry whose ops pointer is null. The state number is not used as
    // the end mark here, although expect_set checks that the last entry carries -1.
    for (const state_entry *e = default_line_state_handle.entries; e->ops; e++)
        if (e->state == state)
            return e->ops;
    return nullptr;
}

void expect_set(const char *what, const state_handle &handle, int mode)
{
    SCOPED_TRACE(what);
    const std::vector<entry> want = expected_set(mode);
    auto names = handler_names();
    std::vector<int> want_states, have_states;
    for (const entry &e : want)
        want_states.push_back(e.state);
    for (const state_entry *e = handle.entries; e->ops; e++)
        have_states.push_back(e->state);
    // States are compared in order and not as a set, so moving an entry within a table fails here.
    // The check does not stop the test, and the rows below are still compared.
    EXPECT_EQ(want_states, have_states) << "entry rows and their order";
    // The loop above stopped at the entry with null ops, so this index is exactly the terminator
    // and not one past it.
    EXPECT_EQ(-1, handle.entries[have_states.size()].state);
    EXPECT_EQ(line_send_state, handle.notify);

    // Entries are paired by position, bounded by the shorter list. One missing or extra state
    // therefore also shows up as row differences in the entries after it; look at the state list
    // first.
    for (size_t i = 0; i < want.size() && i < have_states.size(); i++) {
        const entry &e = want[i];
        SCOPED_TRACE("state " + std::to_string(e.state));
        std::vector<std::string> expected;
        for (const op_row &r : e.rows)
            expected.push_back(row_text(names, e.state, r.event, r.handler.fn, r.next));
        std::vector<std::string> have = actual_rows(handle.entries[i].ops, e.state, names);
        // The default arrays are written out in table order and must match it. For a mode's own
        // arrays the matrix does not give an order, so both sides are sorted and only the content
        // counts.
        bool ordered = mode == 0 || e.shares_default;
        if (!ordered) {
            std::sort(expected.begin(), expected.end());
            std::sort(have.begin(), have.end());
        }
        EXPECT_EQ(expected, have);
        // An identical copy of the default array passes the row comparison above and fails only
        // here.
        if (e.shares_default) {
            EXPECT_EQ(default_ops_of(e.state), handle.entries[i].ops) << "not the default array";
        }
        // Sorting would hide nothing about duplicates, but this walk names the event directly:
        // insert reports false in second when the event has already been seen in the same array.
        std::set<int> events;                          /* the first match never hides a row */
        for (const state_op *op = handle.entries[i].ops; op->handler; op++)
            EXPECT_TRUE(events.insert(op->event).second) << "event " << op->event << " twice";
    }
}

TEST(LineTables, DefaultSet)
{
    expect_set("default", default_line_state_handle, 0);
}

TEST(LineTables, ModeSets)
{
    expect_set("mode 1", mode1_line_state_handle, 1);
    expect_set("mode 2", mode2_line_state_handle, 2);
    expect_set("mode 3", mode3_line_state_handle, 3);
    expect_set("mode 4", mode4_line_state_handle, 4);
    expect_set("mode 5", mode5_line_state_handle, 5);
}

/* Shared arrays stay one array: a later change to a state's rows reaches every set that
 * uses them. */
TEST(LineTables, SetsShareTheDefaultArrays)
{
    // Returns null for a state the set does not list. Two nulls would compare equal below, so the
    // presence of these states rests on the DefaultSet and ModeSets tests.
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
    // Both states point at one array within the default set. DefaultSet would also accept two
    // separate arrays with equal rows, so the sharing is checked here.
    EXPECT_EQ(ops_of(default_line_state_handle, LS_HELD_ON_DIALING),
              ops_of(default_line_state_handle, LS_HELD_ON_REMOTE_RINGING));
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
        // Collected in full before any row is examined, because a row may lead into a state whose
        // entry comes later in the table.
        std::set<int> listed;
        for (const state_entry *e = s.h->entries; e->ops; e++)
            listed.insert(e->state);
        for (const state_entry *e = s.h->entries; e->ops; e++)
            for (const state_op *op = e->ops; op->handler; op++) {
                // Mode 2 gets no exemption, so its rows for this event must lead into a state it
                // lists. For the other sets the row is passed over entirely, including the two
                // checks on unused states below.
                if (op->event == LNE_REGISTRY_FAIL && s.h != &mode2_line_state_handle)
                    continue;
                EXPECT_TRUE(listed.count(op->next_state))
                    << e->state << " / " << op->event << " leads into " << op->next_state;
                // These two hold even if a set were to list the states: no row may lead into
                // either of them.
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
    // The states where the walk may stop. The outer loop skips them as starting points too, so
    // they need no hang-up row.
    const std::set<int> without_call = { LS_IDLE, LS_IDLE_IN_HELD, LS_IDLE_ERROR, LS_LOGOUT,
                                         LS_START_IN_PROGRESS, LS_REGISTRY_FAILED, LS_HW_FAIL };
    // Events that arrive without the user or the far end. A state from which none of them leads on
    // is a dead end for the walk, unless it is itself without a call.
    const int timers[] = { LNE_LOCAL_TIMEOUT, LNE_CT_WT_TIMEOUT, LNE_DROP_TIMEOUT,
                           LNE_NOANSWER_FORWARD };
    // A state need not have a row for each of these; a missing one is skipped below, whereas a
    // missing hang-up is a failure.
    const int ends[] = { LNE_CALL_END, LNE_TIMEOUT, LNE_REMOTE_BUSY };
    for (const auto &s : sets) {
        SCOPED_TRACE(s.name);
        /* from `state`, the line timers alone reach a state without a call */
        auto settles = [&](int state) {
            // Rows can lead back to where they started, as mode 2's row for 41 in state 5 does.
            // Without this record a loop along the timers would keep the walk going for ever.
            std::set<int> seen;
            std::vector<int> todo = { state };
            while (!todo.empty()) {
                int at = todo.back();
                todo.pop_back();
                // The starting state is tested first, so a row straight into 0 settles with no
                // timer at all. One timer path that reaches such a state is enough; the walk does
                // not ask that all of them do.
                if (without_call.count(at))
                    return true;
                if (!seen.insert(at).second)
                    continue;
                for (int ev : timers)
                    if (const state_op *op = state_find_op(s.h, at, ev))
                        todo.push_back(op->next_state);
            }
            // Reached once every state the timers can lead to has been visited and none of them is
            // without a call.
            return false;
        };
        for (const state_entry *e = s.h->entries; e->ops; e++) {
            if (without_call.count(e->state))
                continue;
            SCOPED_TRACE("state " + std::to_string(e->state));
            // LUE_HOOK_OFF is the hang-up in this machine: its rows lead towards idle, while the
            // hook-on rows take the line out of idle, as from 0 to 3.
            const state_op *hu = state_find_op(s.h, e->state, LUE_HOOK_OFF);
            if (!hu)
                ADD_FAILURE() << "no hang-up";
            else
                EXPECT_TRUE(settles(hu->next_state)) << "hang-up leads into " << hu->next_state;
            for (int ev : ends) {
                const state_op *op = state_find_op(s.h, e->state, ev);
                // The exemption covers only the step from the conference to CONNECTED. A
                // conference row for one of these events that led anywhere else would still have
                // to settle.
                if (!op || (e->state == LS_LOCAL_CONF && op->next_state == LS_CONNECTED))
                    continue;
                // For example, event 27 in state 9 leads into 10, which has a call, and the row
                // for 43 there leads on to 0.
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
    // The numbers in the inner list are events, so 9 here has nothing to do with state 9. The
    // lookup must give null for each of them in every state the set lists.
    for (const state_handle *h : sets)
        for (const state_entry *e = h->entries; e->ops; e++)
            for (int ev : { 9, 29, 30, 34, 35, 37, 44, 45 })
                EXPECT_EQ(nullptr, state_find_op(h, e->state, ev)) << e->state << " / " << ev;
}

TEST(LineTables, ModeSelection)
{
    // Numbers outside 0 to 5 fall back to the default set, tried here on both sides of the range
    // with 7 and -1.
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
    // The selected set is a global that outlives this test, so the default is put back for
    // whatever runs next in the same process.
    line_state_handle_select(0);
}

TEST(LineTables, StateNamesForTheUi)
{
    // States without a name give the string UNKNOWN and not a null pointer. That includes 1, 24,
    // 25 and 26, which do have rows in some sets, so a line can be in a state the UI has no name
    // for.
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
    // This table ends at state -1, and the walk relies on that mark.
    std::vector<int> order;                              /* the table's own order */
    for (const line_state_name *n = line_state_cmd_array; n->state != -1; n++)
        order.push_back(n->state);
    // The order is not numeric: 22 and 23 come first and 21 stands between 11 and 12. The extra
    // parentheses keep the commas of the braced list from being read as separate macro arguments.
    EXPECT_EQ((std::vector<int>{ 22, 23, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 12, 13, 14, 15,
                                 16, 17, 18, 19 }),
              order);
}

/* ---------------------------------------------------------------- the transfer sessions */

TEST(CtSessionTable, Rows)
{
    // Written in the table's own order, grouped by state as 6, 5, 2, 3. The comparison below is
    // ordered, so a new row must be put at the same place here as in the table.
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
    // Built from this list because handler_names covers only the line matrix, and the
    // transfer-session handlers do not appear there.
    std::map<state_op_fn, std::string> names;
    for (const row &r : want)
        names[r.handler.fn] = r.handler.name;
    std::vector<std::string> expected, have;
    for (const row &r : want)
        expected.push_back(row_text(names, r.state, r.event, r.handler.fn, r.next));
    std::vector<int> states;
    for (const state_entry *e = ct_session_state_handle.entries; e->ops; e++) {
        // The states are gathered separately so that an entry with an empty array, which adds no
        // text to the rows, still shows up as an unexpected state.
        states.push_back(e->state);
        std::vector<std::string> rows = actual_rows(e->ops, e->state, names);
        have.insert(have.end(), rows.begin(), rows.end());
    }
    EXPECT_EQ((std::vector<int>{ 6, 5, 2, 3 }), states);
    EXPECT_EQ(expected, have);
    // Unlike the line sets, which all notify through line_send_state, this table has no notify
    // function. Code that handles both kinds of table has to allow for null.
    EXPECT_EQ(nullptr, ct_session_state_handle.notify);
    // The ended state has no entry, so the lookup finds nothing for a notification that comes in
    // after the session is over.
    EXPECT_EQ(nullptr, state_find_op(&ct_session_state_handle, CTS_ENDED, CTE_NOTIFY_SUCCESS));
}

}  // namespace

/*
 * Builds a line table of 27 states by 53 events whose handlers pass their own event number and the
 * line to one shared sink. The table is built on the first call of line_recorder and kept. Later
 * calls only replace the sink, also for a table handed out before.
 */
#include "line_recorder_fixture.h"

#include <utility>
#include <vector>

#include "agent/state.h"

namespace {

constexpr int STATES = 27;
constexpr int EVENTS = 53;

line_event_sink current_sink = nullptr;

/* One handler per event number: the engine hands a handler only its line. */
template <int E> int record_event(void *obj)
{
    return current_sink ? current_sink(E, obj) : 0;
}

template <int... E> std::vector<state_op> op_rows(std::integer_sequence<int, E...>)
{
    return { state_op{ E, record_event<E>, 0 }... };
}

struct recording_tables {
    std::vector<std::vector<state_op>> ops;
    std::vector<state_entry>           entries;
    recording_tables()
    {
        for (int s = 0; s < STATES; s++) {
            std::vector<state_op> rows = op_rows(std::make_integer_sequence<int, EVENTS>{});
            for (state_op &r : rows)
                r.next_state = s;
            // Event 0 has a row of its own, so the null handler is what marks this one as the end.
            rows.push_back({ 0, nullptr, 0 });
            ops.push_back(std::move(rows));
        }
        for (int s = 0; s < STATES; s++)
            entries.push_back({ s, ops[s].data() });
        entries.push_back({ -1, nullptr });
    }
};

}  // namespace

const state_handle *line_recorder(line_event_sink sink)
{
    static recording_tables t;
    static const state_handle h = { t.entries.data(), nullptr };
    current_sink = sink;
    return &h;
}

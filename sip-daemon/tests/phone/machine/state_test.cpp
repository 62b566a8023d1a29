/* The state engine on a small machine of its own: which row runs, what a refusal leaves,
 * when the notify runs, and who wins when a handler raises an event on its own object. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/state.h"

namespace {

struct machine {
    int32_t                  state = 1;
    int                      refuse = 0;         /* what the handlers return */
    std::vector<std::string> trace;              /* handler and notify calls, in order */
    int32_t                  seen_state = -1;    /* the state as the handler saw it */
};

const state_handle *nested_handle = nullptr;

int on_a(void *obj)
{
    auto *m = static_cast<machine *>(obj);
    m->trace.push_back("a");
    m->seen_state = m->state;
    return m->refuse;
}

int on_b(void *obj)
{
    static_cast<machine *>(obj)->trace.push_back("b");
    return 0;
}

int on_late(void *obj)
{
    static_cast<machine *>(obj)->trace.push_back("late");
    return 0;
}

/* Raises event 3 on the same object from inside a handler. */
int on_nest(void *obj)
{
    auto *m = static_cast<machine *>(obj);
    m->trace.push_back("nest");
    state_proc_event(nested_handle, 3, &m->state, m);
    return 0;
}

int notify(void *obj)
{
    auto *m = static_cast<machine *>(obj);
    m->trace.push_back("notify " + std::to_string(m->state));
    return 0;
}

const state_op ops_1[] = {
    { 1, on_a, 2 },
    { 1, on_b, 3 },          /* never reached: the first row for an event wins */
    { 2, on_a, 1 },          /* back to the same state */
    { 0, nullptr, 0 },
};
const state_op ops_1_again[] = {
    { 5, on_late, 7 },       /* a second entry row of state 1 is searched too */
    { 0, nullptr, 0 },
};
const state_op ops_2[] = {
    { 1, on_b, 1 },
    { 0, nullptr, 0 },
};
const state_entry entries[] = {
    { 1, ops_1 },
    { 2, ops_2 },
    { 1, ops_1_again },
    { -1, nullptr },
};
const state_handle handle = { entries, notify };
const state_handle quiet = { entries, nullptr };

TEST(StateEngine, FirstMatchingRowRunsThenStateThenNotify)
{
    machine m;
    EXPECT_EQ(0, state_proc_event(&handle, 1, &m.state, &m));
    EXPECT_EQ(2, m.state);
    EXPECT_EQ(1, m.seen_state);                   /* the handler still saw the old state */
    EXPECT_EQ((std::vector<std::string>{ "a", "notify 2" }), m.trace);

    m.trace.clear();
    EXPECT_EQ(0, state_proc_event(&handle, 1, &m.state, &m));   /* state 2's own row */
    EXPECT_EQ(1, m.state);
    EXPECT_EQ((std::vector<std::string>{ "b", "notify 1" }), m.trace);
}

TEST(StateEngine, LaterEntryRowOfTheSameStateIsSearched)
{
    machine m;
    EXPECT_EQ(0, state_proc_event(&handle, 5, &m.state, &m));
    EXPECT_EQ(7, m.state);
    EXPECT_EQ((std::vector<std::string>{ "late", "notify 7" }), m.trace);
}

TEST(StateEngine, UnlistedEventChangesNothing)
{
    machine m;
    EXPECT_EQ(-1, state_proc_event(&handle, 6, &m.state, &m));
    EXPECT_EQ(1, m.state);
    EXPECT_TRUE(m.trace.empty());                 /* no handler, no notify */
    m.state = 8;                                  /* a state no entry row names */
    EXPECT_EQ(-1, state_proc_event(&handle, 1, &m.state, &m));
    EXPECT_EQ(8, m.state);
    EXPECT_TRUE(m.trace.empty());
}

TEST(StateEngine, RefusalKeepsTheStateAndSkipsTheNotify)
{
    for (int refusal : { -1, 1 }) {               /* any non-zero result refuses */
        machine m;
        m.refuse = refusal;
        EXPECT_EQ(-1, state_proc_event(&handle, 1, &m.state, &m));
        EXPECT_EQ(1, m.state);
        EXPECT_EQ((std::vector<std::string>{ "a" }), m.trace);
    }
}

TEST(StateEngine, SameStateStillNotifies)
{
    machine m;
    EXPECT_EQ(0, state_proc_event(&handle, 2, &m.state, &m));
    EXPECT_EQ(1, m.state);
    EXPECT_EQ((std::vector<std::string>{ "a", "notify 1" }), m.trace);
}

TEST(StateEngine, WithoutNotify)
{
    machine m;
    EXPECT_EQ(0, state_proc_event(&quiet, 1, &m.state, &m));
    EXPECT_EQ(2, m.state);
    EXPECT_EQ((std::vector<std::string>{ "a" }), m.trace);
}

/* From 4, event 4 runs on_nest, which raises 3 on the same object: the nested row moves it
 * to 9 and notifies; then the outer row stores its own next state (4) and notifies again. */
const state_op nest_ops[] = {
    { 4, on_nest, 4 },
    { 3, on_b, 9 },
    { 0, nullptr, 0 },
};
const state_entry nest_entries[] = { { 4, nest_ops }, { -1, nullptr } };
const state_handle nest_handle = { nest_entries, notify };

TEST(StateEngine, OuterRowWinsOverANestedEvent)
{
    machine m;
    m.state = 4;
    nested_handle = &nest_handle;
    EXPECT_EQ(0, state_proc_event(&nest_handle, 4, &m.state, &m));
    EXPECT_EQ(4, m.state);
    EXPECT_EQ((std::vector<std::string>{ "nest", "b", "notify 9", "notify 4" }), m.trace);
}

TEST(StateEngine, FindOp)
{
    EXPECT_EQ(&ops_1[0], state_find_op(&handle, 1, 1));
    EXPECT_EQ(&ops_1_again[0], state_find_op(&handle, 1, 5));
    EXPECT_EQ(nullptr, state_find_op(&handle, 2, 5));
    EXPECT_EQ(nullptr, state_find_op(nullptr, 1, 1));
}

}  // namespace

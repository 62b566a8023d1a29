/*
 * line_fixture - lines inside a group of the test phone, the texts they queue for their UI,
 * and a line table set that records every event it is given (in place of the active set), so
 * the raisers of events can be tested before the handlers exist.
 */
#pragma once

#include <string>
#include <vector>

#include "agent/state.h"
#include "phone_fixture.h"

struct call;
struct group;
struct line;

/* Every line state and every event number has a row; each handler records the event and
 * accepts it (or refuses, with record_refuse set), leaving the state as it is. */
extern std::vector<int> recorded_events;
extern bool record_refuse;

struct LineTest : PhoneTest {
    group *g = nullptr;
    void SetUp() override;
    void TearDown() override;
    /* A line of the group with that id and a socketpair UI (texts stay queued). */
    line *add_line(int id);
    /* A call of the line with a callee dialog (as for an INVITE we got) from number "2002". */
    call *with_dialog(line *l, const char *call_id = "c1@host", const char *local = "L",
                      const char *remote = "R");
    /* The texts queued for the line's UI, without their NUL, and the queue emptied. */
    std::vector<std::string> take_texts(line *l);
    /* Timers armed now, earliest first. */
    std::vector<std::pair<ktimer_fn, void *>> armed();
    /* Runs every timer due after ms more milliseconds. */
    void advance(int ms);
    /* Makes the recording set the active one until TearDown. */
    void record_events();
};

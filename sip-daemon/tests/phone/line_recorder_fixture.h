/*
 * line_recorder_fixture - a line table set for tests of what raises line events: every state
 * takes every event, runs one handler that tells the test's sink (its result is the
 * handler's), and stays where it is.  The events are heard without the line machine's
 * handlers deciding anything, so a test puts a line in the state a case needs by hand.
 */
#pragma once

struct state_handle;

/* The event and the line (the object the engine hands its handler). */
using line_event_sink = int (*)(int event, void *line);

/* The table set, its handlers reporting to sink from now on (one sink at a time). */
const state_handle *line_recorder(line_event_sink sink);

/*
 * machine_fixture - driving one line through the default line table as its raisers do: UI
 * texts through the UI link's receive table, network events and timers through the engine.
 * MachineLine works on a line alone (texts stay queued, the fake clock runs the line timers);
 * MachineCalls adds the real stack, the stand-in gateway and sipp peers of CallsTest.
 */
#pragma once

#include <string>
#include <vector>

#include "calls_fixture.h"
#include "line_fixture.h"


using Texts = std::vector<std::string>;

/* The STATE message the CCP dialect gets for a move into `state` with that state text. */
std::string ccp_state(int state, const std::string &text = "");
/* Runs one event on the line through the active line set; state_proc_event's result. */
int line_event(line *l, int event);
/* One text from the handset, as the UI link takes it. */
void line_says(line *l, const char *text);

struct MachineLine : LineTest {
    line *l = nullptr;
    void SetUp() override;
    /* The texts the line queued since the last call (without the new call's "T_OB_DTMF 0"). */
    Texts texts();
    /* An account of the group (i_id id, registered or not) with one number "1001". */
    alias *account(int id, bool registered = true);
    /* A call from "2002" with a callee dialog, made the line's current call. */
    call *incoming(const char *call_id = "in1@host");
    /* Whether the timer callback(l) is armed. */
    bool armed_now(ktimer_fn callback);
};

struct MachineCalls : CallsTest {
    /* The handset texts since the last call, "T_OB_DTMF ..." left out. */
    Texts texts();
    /* Sends a text from the handset and runs the loop a little. */
    void say(const char *text);
    /* Raises an event as the signalling would, then runs the loop a little. */
    int event(int ev);
    /* A sipp far end running a scenario of tests/phone/machine/data. */
    sipp_peer &far_end(const std::string &scenario, const std::vector<std::string> &extra = {});
    /* The first response of that status to an INVITE since got index answers_from, with what
     * the signalling keeps of it (dialog, the peer's SDP) taken into the line's call. */
    const datagram *answer(int status);
    size_t answers_from = 0;
    /* Runs the loop until far's INVITE has made the line ring (the signalling answers it with
     * 100 and 180 and raises the incoming call); the ringing call, or NULL. */
    call *ring_in(sipp_peer &far);
    /* A connected call whose dialog leads to the sink (quiet_call), with our offer as its
     * local SDP, made current (the line CONNECTED). */
    call *talking(const std::string &id);
    /* The same, put in the pending calls with that kind. */
    call *pending(const std::string &id, int kind);
    /* Gateway request shapes since the last call. */
    std::vector<std::string> mg_new();
    size_t ui_seen = 0;
    size_t mg_seen = 0;
};

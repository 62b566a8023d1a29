/*
 * The rows of IDLE, IDLE-ERROR, HW-FAIL, LOGOUT, DIAL and DIAL-ERROR, run through the default
 * line table: what each dialect hears, where the line goes, the ringing timers of an incoming
 * call, the dialled-number cut and the user's logout and login.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine_fixture.h"
#include "agent/call.h"
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/ui/line_text.h"
#include "phone/ui/ui_dialect.h"
#include "runtime/switches.h"
#include "agent/alias.h"

namespace {

/* Rows that need no call: one case per dialect where the dialects differ. */
TEST_F(MachineLine, RowsWithoutACall)
{
    const std::string no_pending_short[] = { "SCRI", "LED:OFF" };
    const struct {
        const char *name;
        int dialect, p2p, state, event, next;
        Texts want;
    } cases[] = {
        { "off hook", 0, 0, LS_IDLE, LUE_HOOK_ON, LS_DIAL, { "dial", "dl" } },
        { "off hook", 1, 0, LS_IDLE, LUE_HOOK_ON, LS_DIAL, { "dl" } },
        { "off hook", 2, 0, LS_IDLE, LUE_HOOK_ON, LS_DIAL, { ccp_state(LS_DIAL) } },
        { "server lost", 0, 0, LS_IDLE, LNE_DISCONNECT, LS_IDLE_ERROR, { "RSIP" } },
        { "server lost", 1, 0, LS_IDLE, LNE_DISCONNECT, LS_IDLE_ERROR, { "FAIL" } },
        { "server lost", 2, 0, LS_IDLE, LNE_DISCONNECT, LS_IDLE_ERROR, { ccp_state(LS_IDLE_ERROR) } },
        { "transfer failed", 0, 0, LS_IDLE, LNE_LOCAL_RING, LS_LOCAL_RINGING,
          { "rg1", "display TRANSFER FAILED" } },
        { "transfer failed", 1, 0, LS_IDLE, LNE_LOCAL_RING, LS_LOCAL_RINGING, {} },
        { "registered", 0, 0, LS_IDLE_ERROR, LNE_CONNECT, LS_IDLE, { "SVRD" } },
        { "registered", 1, 0, LS_IDLE_ERROR, LNE_CONNECT, LS_IDLE, { "LOGIN" } },
        { "registered", 2, 0, LS_IDLE_ERROR, LNE_CONNECT, LS_IDLE, { ccp_state(LS_IDLE) } },
        { "off hook unregistered", 0, 0, LS_IDLE_ERROR, LUE_HOOK_ON, LS_DIAL_ERROR, { "idle", "bz" } },
        { "off hook unregistered", 1, 0, LS_IDLE_ERROR, LUE_HOOK_ON, LS_DIAL_ERROR, { "hu" } },
        { "off hook unregistered", 2, 0, LS_IDLE_ERROR, LUE_HOOK_ON, LS_DIAL_ERROR,
          { ccp_state(LS_DIAL_ERROR, "reason: NOT LOGIN\n") } },
        { "off hook peer to peer", 0, 1, LS_IDLE_ERROR, LUE_HOOK_ON, LS_DIAL_ERROR, { "dial", "dl" } },
        { "off hook, hardware failed", 0, 0, LS_HW_FAIL, LUE_HOOK_ON, LS_DIAL_ERROR, { "idle", "bz" } },
        { "hardware back", 0, 0, LS_HW_FAIL, LUE_HW_OK, LS_IDLE, {} },
        { "credentials", 0, 0, LS_IDLE_ERROR, LNE_AUTH, LS_IDLE_ERROR, { "AUTH" } },
        { "credentials", 2, 0, LS_IDLE_ERROR, LNE_AUTH, LS_IDLE_ERROR, { ccp_state(LS_IDLE_ERROR) } },
        { "403 again", 0, 0, LS_IDLE_ERROR, LNE_REAUTH, LS_IDLE_ERROR, { "REAUTH" } },
        { "403 again", 0, 0, LS_IDLE_ERROR, LNE_ERRID, LS_IDLE_ERROR, { "ERRID" } },
        { "on hook again", 0, 0, LS_DIAL, LUE_HOOK_OFF, LS_IDLE, { "ss", "idle", "SCRI", "LED:OFF" } },
        { "on hook again", 1, 0, LS_DIAL, LUE_HOOK_OFF, LS_IDLE, {} },
        { "on hook again", 2, 0, LS_DIAL, LUE_HOOK_OFF, LS_IDLE, { ccp_state(LS_IDLE, "pending: \n") } },
        { "on hook unregistered", 0, 0, LS_DIAL_ERROR, LUE_HOOK_OFF, LS_IDLE_ERROR,
          { "ss", "idle", "SCRI", "LED:OFF" } },
        { "server lost while dialling", 0, 0, LS_DIAL, LNE_DISCONNECT, LS_DIAL_ERROR, { "RSIP", "idle", "bz" } },
        { "server lost while dialling", 1, 0, LS_DIAL, LNE_DISCONNECT, LS_DIAL_ERROR, { "FAIL" } },
        { "server lost while dialling", 2, 0, LS_DIAL, LNE_DISCONNECT, LS_DIAL_ERROR,
          { ccp_state(LS_DIAL_ERROR, "reason: NOT LOGIN\n") } },
        { "registered while dialling", 0, 0, LS_DIAL_ERROR, LNE_CONNECT, LS_DIAL, { "SVRD", "dial", "dl" } },
        { "registered while dialling", 1, 0, LS_DIAL_ERROR, LNE_CONNECT, LS_DIAL, { "LOGIN" } },
        { "calls changed", 0, 0, LS_DIAL, LNE_REFRESH, LS_DIAL, { "SCRI", "LED:OFF" } },
        { "calls changed", 0, 0, LS_IDLE, LNE_REFRESH, LS_IDLE, { "SCRI", "LED:OFF" } },
        { "nothing held to take back", 0, 0, LS_DIAL, LUE_HOLD, LS_DIAL, {} },
        { "nothing held to transfer", 0, 0, LS_DIAL, LUE_TRANSFER, LS_DIAL, {} },
        { "retrieve with nothing held", 0, 0, LS_IDLE, LUE_RETRIEVE, LS_IDLE, { "dial" } },
        { "no call to offer back", 0, 0, LS_IDLE, LNE_RETRIEVE, LS_IDLE, {} },
        { "no call to ring", 0, 0, LS_IDLE, LNE_CALL_IN, LS_IDLE, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " D" + std::to_string(c.dialect));
        gi_old_ui = c.dialect;
        handset_dialect_choose();
        gi_p2p = c.p2p;
        l->state = c.state;
        line_event(l, c.event);
        EXPECT_EQ(c.next, l->state);
        EXPECT_EQ(c.want, texts());
    }
}

/* D0 names the account that came up: the first registered one of the group. */
TEST_F(MachineLine, RegisteredAccountIsNamed)
{
    account(2, false);
    account(3, true);
    line_event(l, LNE_CONNECT);
    EXPECT_EQ((Texts{ "SVRD3" }), texts());
}

/* ---------------------------------------------------------------- an incoming call */

TEST_F(MachineLine, IncomingCallTextsPerDialect)
{
    const struct {
        int dialect, mul_svr;
        Texts want;
    } cases[] = {
        { 0, 0, { "ci(2002,)", "rg3" } },
        { 1, 0, { "ci(2002,)" } },
        { 2, 0, { ccp_state(LS_RINGING, "number: 2002\nname: \n") } },
        { 0, 1, { "ci(#12002,)", "rg3" } },         /* line id 1: the account with i_id 2 */
    };
    alias *a = account(2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dialect * 10 + c.mul_svr);
        gi_old_ui = c.dialect;
        handset_dialect_choose();
        gi_mul_svr = c.mul_svr;
        l->state = LS_IDLE;
        l->ring_type = 3;
        l->alias = c.mul_svr ? a : nullptr;
        incoming();
        EXPECT_EQ(0, line_event(l, LNE_CALL_IN));
        EXPECT_EQ(LS_RINGING, l->state);
        EXPECT_EQ(c.want, texts());
        line_release_call(l);
    }
}

/* In gateway mode a forwarded call shows where it came from instead, once. */
TEST_F(MachineLine, GatewayShowsTheForwardedNumber)
{
    gi_gateway = 1;
    call *c = incoming();
    c->forward_info = strdup("3003");
    line_event(l, LNE_CALL_IN);
    EXPECT_EQ((Texts{ "fw3003" }), texts());
    EXPECT_EQ(nullptr, c->forward_info);
}

/* An account forwarding unanswered calls to a number gets the forward timer; without a
 * number, or for a call that comes in while the user dials, the call rings until the
 * no-response timer. */
TEST_F(MachineLine, RingingTimers)
{
    alias *a = account(0);
    const struct {
        const char *name;
        int state, forward_type;
        const char *number;
        int ms, event;
    } cases[] = {
        { "no forwarding", LS_IDLE, 0, "", 180000, LNE_LOCAL_TIMEOUT },
        { "forward on no answer", LS_IDLE, 3, "3003", 30000, LNE_NOANSWER_FORWARD },
        { "forward busy or no answer", LS_IDLE, 4, "3003", 30000, LNE_NOANSWER_FORWARD },
        { "forwarding without a number", LS_IDLE, 3, "", 180000, LNE_LOCAL_TIMEOUT },
        { "unconditional forward", LS_IDLE, 1, "3003", 180000, LNE_LOCAL_TIMEOUT },
        { "while dialling", LS_DIAL, 3, "3003", 180000, LNE_LOCAL_TIMEOUT },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        a->i_forward_type = c.forward_type;
        free(a->s_forward_number);
        a->s_forward_number = strdup(c.number);
        l->alias = a;
        l->state = c.state;
        incoming();
        ASSERT_EQ(0, line_event(l, LNE_CALL_IN));
        texts();
        record_events();
        recorded_events.clear();
        advance(c.ms - 1);
        EXPECT_TRUE(recorded_events.empty());
        advance(2);                              /* a timer fires on the step past its time */
        EXPECT_EQ((std::vector<int>{ c.event }), recorded_events);
        line_state_handle_select(0);
        line_release_call(l);
    }
}

TEST_F(MachineLine, CallWhileDiallingRingsTheLine)
{
    gi_old_ui = 0;
    handset_dialect_choose();
    l->state = LS_DIAL;
    incoming();
    EXPECT_EQ(0, line_event(l, LNE_CALL_IN));
    EXPECT_EQ(LS_RINGING, l->state);
    EXPECT_EQ((Texts{ "idle", "ci(2002,)", "rg1" }), texts());
    EXPECT_TRUE(armed_now(line_incoming_call_noresponse_timeout));
    EXPECT_FALSE(armed_now(line_incoming_call_noanswer_forward));
    gi_old_ui = 2;                              /* the other dialects hear only the STATE */
    handset_dialect_choose();
    line_release_call(l);
    l->state = LS_DIAL;
    incoming();
    line_event(l, LNE_CALL_IN);
    EXPECT_EQ((Texts{ ccp_state(LS_RINGING) }), texts());
}

/* The peer takes a call off hold while the user is on hook: the line offers it back and
 * rings as long as an unanswered call. */
TEST_F(MachineLine, HeldCallOfferedBack)
{
    l->state = LS_IDLE;
    incoming();
    EXPECT_EQ(0, line_event(l, LNE_RETRIEVE));
    EXPECT_EQ(LS_RETRIEVING, l->state);
    EXPECT_EQ((Texts{ "SCRI PICK UP TO RECONNECT 2002", "lchold" }), texts());
    EXPECT_TRUE(armed_now(line_incoming_call_noresponse_timeout));
    gi_old_ui = 2;
    handset_dialect_choose();
    l->state = LS_IDLE;
    line_event(l, LNE_RETRIEVE);
    EXPECT_EQ((Texts{ ccp_state(LS_RETRIEVING, "number: 2002\nname: \n") }), texts());
}

/* ---------------------------------------------------------------- dialling */

/* The number is cut at its last '#' (the key that sends it), unless '#' is a digit or picks
 * an account or number.  No account is registered, so D0 hears why nothing is dialled and the
 * line stays in DIAL to dial again. */
TEST_F(MachineLine, DialledNumberAndRefusal)
{
    const struct {
        const char *input;
        int pkey, mul_svr;
        const char *number;
    } cases[] = {
        { "123#", 0, 0, "123" },
        { "123#", 1, 0, "123#" },
        { "#", 0, 0, "#" },
        { "12#34#", 0, 0, "12#34" },
        { "#2123#", 0, 1, "123#" },             /* the INVITE takes the "#2" off */
        { "123", 0, 0, "123" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        gi_pound_key_as_digit = c.pkey;
        gi_mul_svr = c.mul_svr;
        l->state = LS_DIAL;
        line_says(l, c.input);
        EXPECT_EQ(LS_DIAL, l->state);
        EXPECT_STREQ(c.number, l->dial_number);
        EXPECT_EQ((Texts{ "ss", "display NOT REGISTERED", "bz" }), texts());
    }
    gi_old_ui = 2;
    handset_dialect_choose();
    line_says(l, "123#");
    EXPECT_TRUE(texts().empty());                /* refused: no STATE */
}

/* ---------------------------------------------------------------- logout and login */

TEST_F(MachineLine, LogoutAndLogin)
{
    alias *a1 = account(0), *a2 = account(1);
    l->state = LS_IDLE;
    line_says(l, ":logout");
    EXPECT_EQ(LS_LOGOUT, l->state);
    for (alias *a : { a1, a2 }) {
        EXPECT_EQ(ALIAS_UNREGISTERING, a->i_state);
        EXPECT_EQ(0, a->i_reg_expires);
    }
    EXPECT_TRUE(texts().empty());
    line_says(l, ":login");
    EXPECT_EQ(LS_IDLE_ERROR, l->state);           /* until a registration succeeds */
    for (alias *a : { a1, a2 })
        EXPECT_EQ(300, a->i_reg_expires);
    EXPECT_EQ((Texts{ "login" }), texts());
    line_event(l, LNE_CONNECT);
    EXPECT_EQ(LS_IDLE, l->state);
}

/* The calling number the UI set for the next call goes when the user hangs up undialled. */
TEST_F(MachineLine, HangingUpUndialledDropsTheCallingNumber)
{
    l->state = LS_DIAL;
    l->rpid = strdup("5555");
    line_says(l, "hu");
    EXPECT_EQ(nullptr, l->rpid);
}

}  // namespace

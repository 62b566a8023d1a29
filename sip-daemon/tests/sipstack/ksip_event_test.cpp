/*
 * Checks how SIP messages become typed events for the transaction layer. The type follows from the
 * direction, the status class of a response or the exact method of a request. Outgoing messages
 * are wrapped as they are, while received text is parsed first. Ownership runs through the tests:
 * a wrapped message is freed with its event, whereas a refused one must still be freed by the
 * caller.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sipstack/ksip_event.h"
#include "sipstack/ksip_private.h"
#include "sipparser/ksip_message.h"
#include "stack_fixture.h"

/* Requests are typed by their exact method, responses by status class. */
static const struct {
    const char *start;
    int incoming;
    int outgoing;
    int status = 0;   /* not 0: set after parsing (the parser reads 100 to 699 only) */
} type_cases[] = {
    { "SIP/2.0 100 Trying", EV_RCV_1XX, EV_SND_1XX },
    { "SIP/2.0 199 Early", EV_RCV_1XX, EV_SND_1XX },
    { "SIP/2.0 200 OK", EV_RCV_2XX, EV_SND_2XX },
    { "SIP/2.0 299 Fine", EV_RCV_2XX, EV_SND_2XX },
    { "SIP/2.0 300 Moved", EV_RCV_3456XX, EV_SND_3456XX },
    { "SIP/2.0 100 Odd", EV_RCV_3456XX, EV_SND_3456XX, 99 },
    { "SIP/2.0 600 Odd", EV_RCV_3456XX, EV_SND_3456XX, 700 },
    { "INVITE sip:bob@10.0.0.2 SIP/2.0", EV_RCV_INVITE, EV_SND_INVITE },
    { "ACK sip:bob@10.0.0.2 SIP/2.0", EV_RCV_ACK, EV_SND_ACK },
    { "OPTIONS sip:bob@10.0.0.2 SIP/2.0", EV_RCV_REQUEST, EV_SND_REQUEST },
    /* A longer method is another method, as it is when the transaction kind is chosen. */
    { "INVITEX sip:bob@10.0.0.2 SIP/2.0", EV_RCV_REQUEST, EV_SND_REQUEST },
    { "ACKNOWLEDGE sip:bob@10.0.0.2 SIP/2.0", EV_RCV_REQUEST, EV_SND_REQUEST },
    { "invite sip:bob@10.0.0.2 SIP/2.0", EV_RCV_REQUEST, EV_SND_REQUEST },
};

TEST(EventType, ByStatusClassAndExactMethod)
{
    for (const auto &c : type_cases) {
        SCOPED_TRACE(c.start);
        ksip_message *sip = stack_fixture_message((std::string(c.start) + "\nCall-ID: c1\n\n").c_str());
        ASSERT_NE(nullptr, sip);
        // Statuses 99 and 700 cannot come out of the parser, so they are written into a parsed
        // response. Both get the 3456XX type, which shows that it takes every tested status
        // outside the 1xx and 2xx classes.
        if (c.status)
            sip->status_code = c.status;
        EXPECT_EQ(c.incoming, evt_set_type_incoming_sipmessage(sip));
        EXPECT_EQ(c.outgoing, evt_set_type_outgoing_sipmessage(sip));
        // Working out the type does not take the message over, so each round frees its own.
        ksip_message_free(sip);
    }
}

TEST(EventType, NeitherStatusNorMethodIsUnknown)
{
    ksip_message *sip;
    // A message fresh from init has neither a status nor a method, which leaves nothing to derive
    // a type from.
    ASSERT_EQ(0, ksip_message_init(&sip));
    EXPECT_EQ(EV_UNKNOWN, evt_set_type_incoming_sipmessage(sip));
    EXPECT_EQ(EV_UNKNOWN, evt_set_type_outgoing_sipmessage(sip));
    ksip_message_free(sip);
}

TEST(OutgoingMessage, WrapsResponsesAndCompleteRequests)
{
    ksip_message *resp = stack_fixture_message("SIP/2.0 486 Busy Here\nCall-ID: c1\n\n");
    ksip_event *ev = ksip_new_outgoing_sipmessage(resp);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(EV_SND_3456XX, ev->type);
    // No transaction has been chosen yet, and 0 stands for that in a new event.
    EXPECT_EQ(0, ev->transaction_id);
    // The event holds the same message and not a copy, so the test must not free resp separately
    // once the event is gone.
    EXPECT_EQ(resp, ev->message);
    ksip_event_free(ev);   /* frees the message too */

    ksip_message *req = stack_fixture_message("BYE sip:bob@10.0.0.2 SIP/2.0\nCall-ID: c1\n\n");
    ev = ksip_new_outgoing_sipmessage(req);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(EV_SND_REQUEST, ev->type);
    ksip_event_free(ev);
}

/* Refused messages stay the caller's: freeing them afterwards must be safe (and needed). */
TEST(OutgoingMessage, RefusesRequestsWithoutMethodOrUri)
{
    EXPECT_EQ(nullptr, ksip_new_outgoing_sipmessage(nullptr));

    ksip_message *no_uri;
    ASSERT_EQ(0, ksip_message_init(&no_uri));
    // Has a method but no Request-URI; the second message below is the reverse, with a URI but no
    // method. Either gap is enough for a refusal.
    ksip_message_set_method(no_uri, strdup("INVITE"));
    EXPECT_EQ(nullptr, ksip_new_outgoing_sipmessage(no_uri));
    ksip_message_free(no_uri);

    /* No status and no method: not a response, and no request either. */
    ksip_message *blank;
    ASSERT_EQ(0, ksip_message_init(&blank));
    ksip_uri *uri;
    ASSERT_EQ(0, ksip_uri_init(&uri));
    ASSERT_EQ(0, ksip_uri_parse(uri, "sip:bob@10.0.0.2"));
    // The URI now belongs to the message and goes with it, so it is not freed on its own.
    ksip_message_set_uri(blank, uri);
    EXPECT_EQ(nullptr, ksip_new_outgoing_sipmessage(blank));
    ksip_message_free(blank);
}

TEST(Event, NewAndFree)
{
    ksip_event *ev = __ksip_event_new(EV_TIMER_J, 42);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(EV_TIMER_J, ev->type);
    EXPECT_EQ(42, ev->transaction_id);
    // An event made directly from a type and a transaction number, as for a timer, carries no
    // message, and ksip_event_free has to cope with that.
    EXPECT_EQ(nullptr, ev->message);
    ksip_event_free(ev);
    ksip_event_free(nullptr);
}

TEST(Parse, ReceivedTextBecomesATypedEvent)
{
    ksip_event *ev = ksip_parse("INVITE sip:bob@10.0.0.2 SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKp1\r\n"
                                "Call-ID: p1\r\nCSeq: 1 INVITE\r\n\r\n");
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(EV_RCV_INVITE, ev->type);
    EXPECT_EQ(0, ev->transaction_id);
    ASSERT_NE(nullptr, ev->message);
    EXPECT_STREQ("INVITE", ev->message->sip_method);
    ksip_event_free(ev);

    ev = ksip_parse("SIP/2.0 183 Session Progress\r\nCall-ID: p1\r\nCSeq: 1 INVITE\r\n\r\n");
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(EV_RCV_1XX, ev->type);
    EXPECT_EQ(nullptr, ev->message->req_uri);   /* a response needs no Request-URI */
    ksip_event_free(ev);
}

TEST(Parse, TextThatDoesNotParseGivesNothingAndOneLine)
{
    // The parse failure is reported on stdout, so the output is captured around this one call. The
    // search accepts text before the expected line, and the null input afterwards is checked for
    // its result only.
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, ksip_parse("this is no SIP\r\n\r\n"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("could not parse message\n")) << out;
    EXPECT_EQ(nullptr, ksip_parse(nullptr));
}

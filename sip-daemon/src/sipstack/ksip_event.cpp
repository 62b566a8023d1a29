/*
 * ksip_event - events and the typing of messages.
 * A message is a response when it has a status, a request when it has a method; one with
 * neither (a start line the parser filled only partly, or a builder's mistake) is refused
 * here rather than typed as a request that later code would read the missing method of.
 */
#include "sipstack/ksip_event.h"
#include "base/plog.h"
#include "sipstack/ksip_private.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"

static int  event_type_of(const ksip_message *sip, int first_request, int first_response);
static bool message_is_sendable(const ksip_message *sip);

ksip_event *__ksip_event_new(int type, int transaction_id)
{
    auto *ev = static_cast<ksip_event *>(calloc(1, sizeof(ksip_event)));
    if (!ev)
        return nullptr;
    ev->type = type;
    ev->transaction_id = transaction_id;
    return ev;
}

void ksip_event_free(ksip_event *ev)
{
    if (!ev)
        return;
    ksip_message_free(ev->message);
    free(ev);
}

/* Methods are compared in full: the kind of transaction a request creates is chosen by the
 * exact method too, and the two must agree or an "INVITEX" would run an INVITE machine
 * inside a non-INVITE transaction. */
static int event_type_of(const ksip_message *sip, int first_request, int first_response)
{
    if (sip->status_code != 0) {
        if (sip->status_code >= 100 && sip->status_code <= 199)
            return first_response;
        if (sip->status_code >= 200 && sip->status_code <= 299)
            return first_response + 1;
        return first_response + 2;
    }
    if (!sip->sip_method)
        return EV_UNKNOWN;
    if (strcmp(sip->sip_method, "INVITE") == 0)
        return first_request;
    if (strcmp(sip->sip_method, "ACK") == 0)
        return first_request + 1;
    return first_request + 2;
}

int evt_set_type_incoming_sipmessage(const ksip_message *sip)
{
    return sip ? event_type_of(sip, EV_RCV_INVITE, EV_RCV_1XX) : EV_UNKNOWN;
}

int evt_set_type_outgoing_sipmessage(const ksip_message *sip)
{
    return sip ? event_type_of(sip, EV_SND_INVITE, EV_SND_1XX) : EV_UNKNOWN;
}

/* A response needs neither method nor Request-URI; anything else is a request and needs
 * both, so a message with neither status nor method never passes. */
static bool message_is_sendable(const ksip_message *sip)
{
    if (sip->status_code != 0)
        return true;
    return sip->sip_method && sip->req_uri;
}

static ksip_event *parse_event(const char *text, const size_t *length)
{
    ksip_event *ev = __ksip_event_new(EV_UNKNOWN, 0);
    if (!ev)
        return nullptr;
    if (ksip_message_init(&ev->message) < 0) {
        free(ev);
        return nullptr;
    }
    int rc = !text ? -1 : length ? ksip_message_parse2(ev->message, text, *length)
                                 : ksip_message_parse(ev->message, text);
    if (rc < 0) {
        plog(stdout, PLOG_NUMBERED, PLOG_HERE, "%s", "could not parse message\n");
        ksip_event_free(ev);
        return nullptr;
    }
    if (!message_is_sendable(ev->message)) {
        plog(stdout, PLOG_NUMBERED, PLOG_HERE, "sip_method is NULL or sip->req_uri is NULL");
        ksip_event_free(ev);
        return nullptr;
    }
    ev->type = evt_set_type_incoming_sipmessage(ev->message);
    return ev;
}

ksip_event *ksip_parse(const char *text)
{
    return parse_event(text, nullptr);
}

ksip_event *ksip_parse2(const char *text, size_t length)
{
    return parse_event(text, &length);
}

ksip_event *ksip_new_outgoing_sipmessage(ksip_message *sip)
{
    if (!sip || !message_is_sendable(sip))
        return nullptr;
    ksip_event *ev = __ksip_event_new(evt_set_type_outgoing_sipmessage(sip), 0);
    if (!ev)
        return nullptr;
    ev->message = sip;
    return ev;
}

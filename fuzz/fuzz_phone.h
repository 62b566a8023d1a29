/*
 * fuzz_phone - the phone the signalling targets run on: the fake clock, the shared buffer, a
 * phone whose timers are the target's own, the contact address 192.0.2.1:5062 and one group
 * with neither accounts nor lines (each target adds what its messages must find).  The phone
 * has no transport, so nothing goes on a wire.  Any failure aborts: a target that cannot set
 * up has nothing to test.
 */
#pragma once

#include <cstdlib>
#include <cstring>

#include "base/ptime.h"
#include "incoming/sip_callbacks.h"
#include "agent/group.h"
#include "agent/phone.h"
#include "runtime/ktimer.h"
#include "runtime/scratch.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"

/* app stands for the application record the transactions carry.  Returns the group. */
static inline group *fuzz_phone_init(phone *p, ktimer *timers, void *app)
{
    ptime_fake_install();
    if (gs_buffer_create() < 0 || phone_init(p, app) < 0 || ktimer_init(timers, nullptr) < 0)
        abort();
    phone_set_callback(p);
    phone_links links{};
    links.timer = timers;
    phone_set_links(p, &links);
    p->contact_addr = strdup("192.0.2.1:5062");
    group *g = group_create(p);
    if (!g)
        abort();
    klist_push_back(&p->group_list, g);
    return g;
}

/* A message of the target's own, which must parse. */
static inline ksip_message *fuzz_parsed(const char *text)
{
    ksip_message *m = nullptr;
    if (ksip_message_init(&m) < 0 || ksip_message_parse(m, text) < 0)
        abort();
    return m;
}

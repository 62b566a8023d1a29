/*
 * services_fixture - a phone with the services start-up hands it: the timer list, the socket
 * registry and the resolver, linked to the phone.  The phone's and the send path's fixtures
 * stand on it; each adds what its own tests need (line sockets, a SIP socket, the resolver
 * started).
 */
#pragma once

#include "net/resolver.h"
#include "agent/phone.h"
#include "runtime/klist.h"
#include "runtime/ktimer.h"

struct phone_services {
    phone    ph{};
    ktimer   timer{};
    klist    socks{};
    resolver res{};

    /* The phone (its application record app) and its services, linked; ASSERTs success. */
    void services_up(void *app = nullptr);
    /* The phone first (it lets go of what it registered), then the services. */
    void services_down();
};

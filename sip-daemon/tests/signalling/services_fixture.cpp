/*
 * Initialises the phone, timer list, socket registry and resolver before linking them, and later
 * destroys the phone first, while the services it points to still exist.
 */
#include "services_fixture.h"

#include <gtest/gtest.h>

#include "runtime/ksock.h"

void phone_services::services_up(void *app)
{
    ASSERT_EQ(0, phone_init(&ph, app));
    ASSERT_EQ(0, ktimer_init(&timer, nullptr));
    ASSERT_EQ(0, klist_init(&socks, KLIST_ASCENDING, ksock_destroy, ksock_cmp));
    ASSERT_EQ(0, resolver_init(&res, nullptr));
    res.socks = &socks;
    phone_links links = { &timer, &socks, &res, nullptr, nullptr, nullptr, nullptr, nullptr };
    phone_set_links(&ph, &links);
}

void phone_services::services_down()
{
    phone_destroy(&ph);
    klist_destroy(&socks);
    ktimer_destroy(&timer);
    resolver_destroy(&res);
}

/*
 * alias_register - registration, keep-alive and subscription of an account.
 * Not built yet: each operation logs its name and does nothing, so no account registers.
 */
#include "signalling/alias_register.h"

#include "runtime/klog.h"

int alias_register(void *account, void *)
{
    KLOG("alias_register: not built yet (account %p)", account);
    return 0;
}

int alias_unregister(void *account, void *)
{
    KLOG("alias_unregister: not built yet (account %p)", account);
    return 0;
}

int alias_subscriber(void *account, void *)
{
    KLOG("alias_subscriber: not built yet (account %p)", account);
    return 0;
}

int alias_register_timer(void *account)
{
    KLOG("alias_register_timer: not built yet (account %p)", account);
    return 0;
}

int alias_options_timer(void *account)
{
    KLOG("alias_options_timer: not built yet (account %p)", account);
    return 0;
}

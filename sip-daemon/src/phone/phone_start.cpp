#include "phone/phone_start.h"

#include "phone/group.h"
#include "phone/phone.h"
#include "runtime/klog.h"
#include "runtime/ktimer.h"

int phone_stun_answered(phone *p, ktimer *timer)
{
    ktimer_reset(timer, phone_stun, p);
    if (ktimer_set(timer, PHONE_STUN_MS, phone_stun, p) < 0) {
        KLOG("set timer error!");
        return -1;
    }
    klist *groups = &p->group_list;
    if (p->mwi)
        for (auto *g = static_cast<group *>(klist_first(groups)); g;
             g = static_cast<group *>(klist_next(groups, g)))
            group_subscriber(g, timer);
    for (auto *g = static_cast<group *>(klist_first(groups)); g;
         g = static_cast<group *>(klist_next(groups, g)))
        group_connect_mg(g, timer);
    for (auto *g = static_cast<group *>(klist_first(groups)); g;
         g = static_cast<group *>(klist_next(groups, g)))
        group_register(g, timer);
    return 0;
}

/*
 * phone_syscfg - the phone's configuration from the configuration store or the environment.
 * Not built yet: start-up with --syscfg or --envcfg fails ("app init error!").
 */
#include "phone/phone.h"

#include "runtime/klog.h"

int phone_set_config_from_syscfg(phone *)
{
    KLOG("phone_set_config_from_syscfg: not built yet; start with the command-line options");
    return -1;
}

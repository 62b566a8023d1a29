/*
 * mgcli - the media-gateway client.
 * Not built yet: no client can be made, so every line stays without gateway and its media
 * operations fail.
 */
#include "phone/media/mgcli.h"

#include "runtime/klog.h"

mgcli *create_mgcli(const char *addr)
{
    KLOG("create_mgcli: not built yet (%s)", addr ? addr : "");
    return nullptr;
}

int mgcli_init(mgcli *, const char *)
{
    return -1;
}

int mgcli_connect(const char *)
{
    return -1;
}

int mg_trans_send(ksock *)
{
    return 0;
}

int mg_trans_recv(ksock *)
{
    return 0;
}

int mg_trans_error(ksock *)
{
    return 0;
}

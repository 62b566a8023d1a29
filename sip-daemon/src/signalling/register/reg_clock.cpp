/*
 * reg_clock - the clock from the registrar's Date.
 * strptime fills only what the format names; the rest of the record stays 0, so mktime gets
 * no daylight-saving guess.  mktime reads local time, hence TZ "GMT+0" first.
 */
#include "signalling/register/reg_clock.h"

#include "base/ptime.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipstack/ksip_transaction.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

static bool reg_clock_from_registrar(phone *p, ksip_transaction *tr, ksip_message *response);

static int reg_clock_tz_set = 0;

void set_tz(void)
{
    if (reg_clock_tz_set)
        return;
    reg_clock_tz_set = 1;
    setenv("TZ", "GMT+0", 1);
    tzset();
}

int reg_clock_set_from_date(const char *date)
{
    if (!date)
        return -1;
    set_tz();
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    if (!strptime(date, "%a, %d %b %Y %H:%M:%S", &tm)) {
        KLOG("date: %s does not read", date);
        return -1;
    }
    KLOG("date: %s", date);
    time_t t = mktime(&tm);
    if (t == (time_t)-1) {
        KLOG("date: %s is out of range", date);
        return -1;
    }
    struct timeval before, now = { t, 0 };
    ptime_now(&before);
    if (ptime_set_wall(&now) < 0) {
        KLOG_SYS("setting the clock to %ld", (long)t);
        return -1;
    }
    KLOG("system clock set to %ld from %ld (step %+ld s)", (long)t, (long)before.tv_sec,
         (long)(t - before.tv_sec));
    return 0;
}

/* The source is known only for the message read in this very pass (see phone.h). */
static bool reg_clock_from_registrar(phone *p, ksip_transaction *tr, ksip_message *response)
{
    if (p->recv_msg != response) {
        KLOG("date: sender of the answer unknown");
        return false;
    }
    char *host = nullptr;
    int port = 0;
    struct in_addr to{};
    ksip_transaction_get_destination(tr, &host, &port);
    in_port_t to_port = htons((uint16_t)port);
    if (!host || inet_aton(host, &to) == 0) {   /* a name: the server address resolved at start */
        to = p->server_addr.sin_addr;
        to_port = p->server_addr.sin_port;
    }
    if (to.s_addr == p->recv_from.sin_addr.s_addr && to_port == p->recv_from.sin_port)
        return true;
    KLOG("date: answer from %s:%d, not from the registrar", inet_ntoa(p->recv_from.sin_addr),
         ntohs(p->recv_from.sin_port));
    return false;
}

int reg_clock_update(phone *p, ksip_transaction *tr, ksip_message *response)
{
    ksip_header *date = nullptr;
    if (ksip_message_header_get_byname(response, "Date", 0, &date) < 0 || !date ||
        !ksip_header_get_value(date))
        return -1;
    if (!reg_clock_from_registrar(p, tr, response))
        return -1;
    return reg_clock_set_from_date(ksip_header_get_value(date));
}

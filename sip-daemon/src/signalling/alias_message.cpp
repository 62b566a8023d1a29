/*
 * alias_message - the MESSAGE and the "message read" NOTIFY the handset asks a line to send.
 * Both go outside any dialog on a client transaction nobody waits for: the handset is told
 * nothing, whatever the server answers, and a refused text is only logged.
 * The "#d" prefix here is not the one of dialling: with several accounts it names the
 * account whose i_id is d + 1 whether or not it is registered, with several numbers the
 * number of index d - 1 of the group's first account.
 */
#include "signalling/alias_message.h"

#include "base/nothrow.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/auth.h"
#include "signalling/build/build_common.h"
#include "signalling/build/build_msg.h"
#include "agent/contact.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_uri.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

constexpr const char *DEST_USER_KEEP      = "-_.!~*'()&=+$/";   /* kept as they are in the user */
constexpr const char *NOTIFY_EVENT        = "message-status";
constexpr const char *NOTIFY_CONTENT_TYPE = "application/simple-message-status";
constexpr const char *NOTIFY_BODY_FORMAT  = "Messages-Read: yes\r\nMessage-ID: %s";
constexpr size_t      NOTIFY_BODY_LEN     = 64;   /* the NOTIFY body, NUL included */
constexpr size_t      NOTIFY_ID_MAX       =       /* 31: what fits behind the fixed text */
    NOTIFY_BODY_LEN - 1 - (sizeof "Messages-Read: yes\r\nMessage-ID: " - 1);

struct message_account {
    alias      *a;      /* the account that sends */
    contact    *ct;     /* the chosen number, or NULL for the account's first */
    std::string to;     /* the destination without its prefix */
};

static int message_select(line *l, const std::string &dest, message_account *out);
static std::string destination_user(const std::string &to);
static int message_send(line *l, ksip_message *sip);

/* 0 with the account filled in; -1 when none is found (logged by the caller). */
static int message_select(line *l, const std::string &dest, message_account *out)
{
    auto *g = static_cast<group *>(obj_find_parent(l, "group"));
    if (!g)
        return -1;
    out->a = nullptr;
    out->ct = nullptr;
    out->to = destination_user(dest);
    if (dest.empty() || dest[0] != '#') {
        out->a = get_registered_alias(g);
        return out->a ? 0 : -1;
    }
    if (dest.size() < 2) {             /* "#" alone names no account and no destination */
        KLOG("\"#\" without an account digit");
        return -1;
    }
    int d = dest[1] - '0';
    out->to = destination_user(dest.substr(2));
    if (gi_mul_svr) {
        out->a = get_alias_by_id(g, d - 1);
    } else if (gi_mul_num) {
        out->a = static_cast<alias *>(klist_first(&g->aliases));
        int index = d - 1;
        out->ct = out->a ? alias_get_contact_by_id(out->a, &index) : nullptr;
    } else {
        out->a = get_registered_alias(g);
    }
    return out->a ? 0 : -1;
}

/*
 * The destination becomes the user part of "sip:user@host" texts.  The handset may send any
 * bytes there; escaped, a ';', '>', ',' or control character can neither end the URI early
 * nor break the To header around it.  Numbers (digits, '*') pass unchanged.
 */
static std::string destination_user(const std::string &to)
{
    char *escaped = __ksip_uri_escape_nonascii_and_nondef(to.c_str(), DEST_USER_KEEP);
    if (!escaped)
        throw std::bad_alloc();
    std::string out = escaped;
    free(escaped);
    return out;
}

/* The transaction runs on its own; its outcome reaches nobody. */
static int message_send(line *l, ksip_message *sip)
{
    auto *p = static_cast<phone *>(obj_find_parent(l, "phone"));
    if (!p) {
        KLOG("transaction init error!");
        ksip_message_free(sip);
        return -1;
    }
    return build_send_nict(sip, p) ? 0 : -1;
}

int alias_message(line *l, const char *text)
{
    return nothrow_call(-1, [&] {
        const char *lf = text ? strchr(text, '\n') : nullptr;
        if (!lf) {
            KLOG("MSG text without a line feed: nothing sent");
            return -1;
        }
        std::string dest(text, lf);
        message_account acc;
        if (message_select(l, dest, &acc) < 0) {
            KLOG("no account for the MESSAGE to %s", dest.c_str());
            return -1;
        }
        ksip_message *sip = nullptr;
        if (build_message_msg(&sip, acc.a, acc.ct, acc.to.c_str(), lf + 1) < 0) {
            KLOG("build message message error!");
            return -1;
        }
        if (acc.ct)
            contact_copy_credentials(acc.ct, sip);
        return message_send(l, sip);
    });
}

int alias_notify(line *l, const char *text)
{
    return nothrow_call(-1, [&] {
        const char *blank = text ? strchr(text, ' ') : nullptr;
        if (!blank) {
            KLOG("NTF text without a blank: nothing sent");
            return -1;
        }
        std::string dest(text, blank);
        const char *id = blank + 1;
        if (strlen(id) > NOTIFY_ID_MAX) {
            KLOG("message id of %zu characters (at most %zu): no NOTIFY sent", strlen(id),
                 NOTIFY_ID_MAX);
            return -1;
        }
        message_account acc;
        if (message_select(l, dest, &acc) < 0) {
            KLOG("no account for the NOTIFY to %s (message %s)", dest.c_str(), id);
            return -1;
        }
        char body[NOTIFY_BODY_LEN];
        snprintf(body, sizeof body, NOTIFY_BODY_FORMAT, id);
        ksip_message *sip = nullptr;
        if (build_notify_msg2(&sip, acc.a, acc.ct, acc.to.c_str(), NOTIFY_EVENT,
                              NOTIFY_CONTENT_TYPE, body) < 0) {
            KLOG("build message message error!");
            return -1;
        }
        return message_send(l, sip);
    });
}

/*
 * build_invite - the INVITE of a new call.
 * The From shows the line's caller identity, the anonymous forms, or the calling number;
 * its host carries the target's port, as the servers this talks to expect.  A number the
 * handset set for the next call (gs_dial_digits) is used and cleared by a successful build;
 * a failed one leaves it for the next try.
 */
#include "signalling/build/build_msg.h"

#include "agent/call.h"
#include "agent/group.h"
#include "agent/line.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "signalling/build/build_common.h"
#include "agent/contact.h"
#include "signalling/sip_common.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"

#include <cstdlib>
#include <string>

// Picks the account a line calls with and fills a new INVITE step by step. build_invite_msg makes
// the checks and owns the message until it is complete; invite_fill runs the steps and gives up at
// the first checked one that fails. The Request-URI has to be set before the To, which borrows its
// host and port when the target names no host. The line's rpid, the call's contact and the global
// gs_dial_digits all feed the calling identity, so From, Remote-Party-ID and Contact can show
// different numbers.
constexpr int INVITE_RPID_MAX = 127;     /* longest Remote-Party-ID written */
constexpr const char *INVITE_ALLOW =
    "INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, SUBSCRIBE";

static alias *invite_alias(line *l);
static int invite_set_to(ksip_message *sip, const ksip_uri *target);
static int invite_set_uri(ksip_message *sip, const ksip_uri *target, alias *a);
static std::string invite_from_text(line *l, alias *a, contact *ct, const char *number,
                                    const char *port, int anonymous);
static int invite_set_call_id(ksip_message *sip, const ksip_call_id *reuse, phone *p);
static int invite_fill(ksip_message *sip, phone *p, line *l, alias *a, const ksip_from *to,
                       const ksip_call_id *call_id, const ksip_from *from, int anonymous);

// The line's own account wins without a look at its registration. Otherwise the group's registered
// account is taken, and only with gi_p2p set does an unregistered one serve, the first in the
// group's list. NULL when none of these exists, which ends the build.
static alias *invite_alias(line *l)
{
    if (l->alias)
        return l->alias;
    auto *g = static_cast<group *>(obj_find_parent(l, "group"));
    if (!g)
        return nullptr;
    alias *a = get_registered_alias(g);
    if (!a && gi_p2p)
        a = static_cast<alias *>(klist_first(&g->aliases));
    return a;
}

/* The target's address only: its URI parameters and display name stay out of the To.  A
 * target without host goes to the proxy (the Request-URI's host), and so does its To. */
static int invite_set_to(ksip_message *sip, const ksip_uri *target)
{
    // Reads sip->req_uri, so invite_set_uri must have succeeded before this runs.
    const ksip_uri *where = target->host && *target->host ? target : sip->req_uri;
    ksip_to *to = nullptr;
    ksip_uri *uri = nullptr;
    if (ksip_to_init(&to) < 0 || ksip_uri_init(&uri) < 0) {
        ksip_to_free(to);
        return -1;
    }
    ksip_uri_set_scheme(uri, ksip_strdup(target->scheme));
    ksip_uri_set_username(uri, ksip_strdup(target->username));
    ksip_uri_set_password(uri, ksip_strdup(target->password));
    ksip_uri_set_host(uri, ksip_strdup(where->host));
    ksip_uri_set_port(uri, ksip_strdup(where->port));
    ksip_from_set_url(to, uri);
    // The message owns the To, and through it the URI, from here on. Since the field is written
    // directly, the message has to be marked as changed by hand.
    sip->to = to;
    sip->message_property = KSIP_MESSAGE_CHANGED;
    return 0;
}

// Builds the text first and lets the parser judge it. Number 200 at host pbx without a port gives
// "sip:200@pbx:5060"; without a host it gives "sip:200@" plus s_proxy as it stands, and the
// default port is not added.
static int invite_set_uri(ksip_message *sip, const ksip_uri *target, alias *a)
{
    const char *user = target->username ? target->username : "";
    const char *port = target->port ? target->port : "5060";
    std::string text = "sip:";
    if (*user)
        text += std::string(user) + "@";
    if (target->host && *target->host)
        text += std::string(target->host) + ":" + port;
    else
        text += a->s_proxy ? a->s_proxy : "";
    KLOG("Request-url:%s", text.c_str());
    ksip_uri *uri = nullptr;
    if (ksip_uri_init(&uri) < 0 || ksip_uri_parse(uri, text.c_str()) < 0) {
        ksip_uri_free(uri);
        KLOG("bad Request-URI %s", text.c_str());
        return -1;
    }
    // Added to the parsed URI and not to the To, which is built separately from the target's
    // fields.
    ksip_uri_param_add(uri->params, ksip_strdup("transport"), ksip_strdup("udp"));
    ksip_message_set_uri(sip, uri);
    return 0;
}

static std::string invite_from_text(line *l, alias *a, contact *ct, const char *number,
                                    const char *port, int anonymous)
{
    const char *domain = a->s_home_domain ? a->s_home_domain : "";
    std::string at = std::string(domain) + ":" + port;
    // The order of the cases matters: a forwarded caller identity outranks anonymous. With rpid
    // 300, domain D and port 5060 this gives "300" as the name and sip:300@D:5060 as the address.
    if (l->rpid && gi_cid_fw_mode)
        return std::string("\"") + l->rpid + "\" <sip:" + l->rpid + "@" + at + ">";
    // Only the display name is anonymous in this mode; the user part still carries the number.
    // Both anonymous forms leave out the port that the other forms append.
    if (anonymous && gi_pmode == 1)
        return std::string("Anonymous <sip:") + number + "@" + domain + ">";
    if (anonymous)
        return std::string("Anonymous <sip:anonymous@") + domain + ">";
    if (ct->s_display_name && *ct->s_display_name)
        return std::string("\"") + ct->s_display_name + "\" <sip:" + number + "@" + at +
               ";user=phone>";
    return std::string("sip:") + number + "@" + at + ";user=phone";
}

// A reused Call-ID is cloned, so the caller keeps its own, and it keeps the host it came with.
// Only a new random one gets its host from the phone.
static int invite_set_call_id(ksip_message *sip, const ksip_call_id *reuse, phone *p)
{
    if (reuse) {
        ksip_call_id *copy = nullptr;
        if (ksip_call_id_clone(reuse, &copy) < 0)
            return -1;
        sip->call_id = copy;
        sip->message_property = KSIP_MESSAGE_CHANGED;
        return 0;
    }
    char *number = ksip_call_id_new_random();
    int rc = number ? ksip_message_set_call_id(sip, number) : -1;
    free(number);
    if (rc < 0 || !sip->call_id)
        return -1;
    return call_id_set_host(sip->call_id, p);
}

static int invite_fill(ksip_message *sip, phone *p, line *l, alias *a, const ksip_from *to,
                       const ksip_call_id *call_id, const ksip_from *from, int anonymous)
{
    const ksip_uri *target = to->url;
    if (invite_set_uri(sip, target, a) < 0 || invite_set_to(sip, target) < 0)
        return -1;
    // invite_set_to and invite_set_uri drop the target's URI parameters, so a "replaces" among
    // them reaches the peer only as this header.
    ksip_uri_param *replaces = nullptr;
    ksip_uri_param_get_byname(target->params, "replaces", &replaces);
    if (replaces && replaces->value && ksip_message_set_header(sip, "replaces", replaces->value) < 0)
        return -1;

    // The contact supplies the number, the display name and the CSeq counter. A call that already
    // has one keeps it; otherwise the account's first contact speaks, and an account without
    // contacts cannot call.
    contact *ct = l->call && l->call->contact ? l->call->contact
                                              : static_cast<contact *>(klist_first(&a->contacts));
    if (!ct)
        return -1;
    // The number may point straight into gs_dial_digits, which therefore must stay allocated until
    // this function has returned.
    const char *number = gs_dial_digits ? gs_dial_digits
                                        : ct->s_dial_digits ? ct->s_dial_digits : "";
    const char *port = target->port ? target->port : "5060";
    // A given From is cloned with whatever tag it has; only the From made here gets a new random
    // tag.
    if (from) {
        ksip_from *copy = nullptr;
        if (ksip_from_clone(from, &copy) < 0)
            return -1;
        sip->from = copy;
    } else {
        std::string text = invite_from_text(l, a, ct, number, port, anonymous);
        KLOG("%s", text.c_str());
        if (build_set_from_with_tag(sip, text.c_str()) < 0)
            return -1;
    }
    if (invite_set_call_id(sip, call_id, p) < 0)
        return -1;
    // Counted up before use: a counter at 4 sends "5 INVITE" and stays at 5 even when a later step
    // fails, so a number is skipped rather than used twice.
    ct->i_dialog_cseq++;
    if (ksip_message_set_cseq(sip, gs_printf("%d INVITE", ct->i_dialog_cseq)) < 0 ||
        build_common_headers(sip, p) < 0)
        return -1;
    const char *domain = a->s_home_domain ? a->s_home_domain : "";
    // Written whenever the line has an rpid, also when gi_cid_fw_mode is off and the From shows
    // the calling number. The fixed parts take 46 characters, so a 10-digit rpid, which appears
    // twice, leaves 61 for the domain before the text is cut at its end.
    if (l->rpid) {
        std::string rpid = std::string("\"") + l->rpid + "\" <sip:" + l->rpid + "@" + domain +
                           ">;party=calling;screen=no;privacy=off";
        rpid.resize(std::min<size_t>(rpid.size(), INVITE_RPID_MAX));
        ksip_message_set_header(sip, "Remote-Party-ID", rpid.c_str());
    }
    // Follows the same condition as the first case of invite_from_text, so that Contact and a
    // newly made From name the same user when the identity is forwarded.
    const char *contact_user = l->rpid && gi_cid_fw_mode ? l->rpid : number;
    if (build_contact_header(sip, p, contact_user) < 0)
        return -1;
    ksip_message_set_allow(sip, INVITE_ALLOW);
    set_route_by_alias(sip, a);
    build_mac_header(sip);
    return 0;
}

int build_invite_msg(ksip_message **out, phone *p, line *l, const ksip_from *to,
                     const ksip_call_id *call_id, const ksip_from *from, int anonymous)
{
    *out = nullptr;
    ksip_message *sip = nullptr;
    int rc = -1;
    alias *a = invite_alias(l);
    if (!a)
        KLOG("alias not found!");
    else if (!to || !to->url)
        KLOG("no target for the INVITE");
    else if (ksip_message_init(&sip) < 0)
        KLOG("sip message init error!");
    else {
        ksip_message_set_method(sip, ksip_strdup("INVITE"));
        ksip_message_set_version(sip, ksip_strdup("SIP/2.0"));
        rc = invite_fill(sip, p, l, a, to, call_id, from, anonymous);
        if (rc < 0)
            KLOG("INVITE not built");
    }
    // The common exit for failures; sip is still NULL when the account or the target was missing.
    if (rc < 0) {
        ksip_message_free(sip);
        return -1;
    }
    // Released with free(), so whoever sets gs_dial_digits must allocate it with malloc or strdup.
    // Clearing the pointer makes the next call fall back to the contact's number.
    free(gs_dial_digits);
    gs_dial_digits = nullptr;
    *out = sip;
    return 0;
}

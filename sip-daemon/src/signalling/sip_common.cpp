/*
 * sip_common - message pieces shared by the builders and the callbacks.
 * Sections: reason phrases and numbers; headers copied from a message; Route and Contact of
 * an account; in-dialog requests; the destination of a message.
 * Texts are formatted into gs_buffer and handed to the header setters at once, which parse a
 * copy; nothing here keeps a pointer into gs_buffer.
 */
#include "signalling/sip_common.h"

#include "agent/group.h"
#include "net/resolver.h"
#include "agent/phone.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "signalling/sip_text.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_via.h"
#include "sipstack/ksip_dialog.h"
#include "syscfg/syscfg.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>

// Supplies the pieces from which requests and answers are put together, and works out where a
// finished message goes. Headers are copied from a received message or filled from a dialog, an
// account or its outbound proxy. sipmsg_get_destination then reads the result: a loose first Route
// decides, a strict one is first rewritten into the Request-URI, and a response otherwise keeps
// the caller's choice. Several texts live in shared static buffers, so they must be used or copied
// before the next call. Apart from that, sdp_c_addr_resolver turns a media host into an address.
static int    route_insert_first(ksip_message *sip, const char *outbound_proxy);
static alias *alias_by_number(phone *p, const char *number);
static int    route_by_number(ksip_message *sip, phone *p, const char *number);
static int    strict_route_rewrite(ksip_message *sip);
static const char *uri_user(const ksip_uri *uri);

/* ---------------------------------------------------------------- reason phrases, numbers */

/* 183 says "Ringing" too: the handsets this talks to show the phrase, not the code. */
const reason_map_item g_reason_map[] = {
    { 100, "Trying" },
    { 180, "Ringing" },
    { 183, "Ringing" },
    { 200, "OK" },
    { 202, "Accepted" },
    { 302, "Moved Temporarily" },
    { 400, "Bad Request" },
    { 403, "Forbidden" },
    { 404, "Not Found" },
    { 408, "Request Timeout" },
    { 480, "Temporarily Unavailable" },
    { 481, "Call/Transaction Does Not Exist" },
    { 486, "Busy Here" },
    { 487, "Request Terminated" },
    { 606, "Not Acceptable" },
    { 0, nullptr },
};

const char *get_reason(int code)
{
    // The walk ends at the null reason, so a code outside the table, 0 included, gives "Unknown"
    // and never null.
    for (const reason_map_item *r = g_reason_map; r->reason; r++)
        if (r->code == code)
            return r->reason;
    return "Unknown";
}

char *ksip_call_id_new_random(void)
{
    char *text = static_cast<char *>(malloc(SIP_CALL_ID_LEN));
    // Digits alone, without a host part; call_id_set_host supplies that later. The caller frees
    // the text.
    if (text)
        snprintf(text, SIP_CALL_ID_LEN, "%u", ksip_build_random_number());
    return text;
}

int get_timezone(void)
{
    const char *tz = getsyscfg("TZ");
    if (!tz)
        return 0;
    if (strncmp(tz, "GMT", 3) == 0)
        tz += 3;
    if (*tz != '+' && *tz != '-')
        return 0;
    // Whole hours count: "GMT+8" gives 8, and "GMT-3:30" gives -3 because atoi stops at the colon.
    // "GMT+25" is out of range and gives 0.
    int hours = atoi(tz + 1);
    if (*tz == '-')
        hours = -hours;
    return hours > 24 || hours < -24 ? 0 : hours;
}

/* ---------------------------------------------------------------- headers copied */

/* Through the text, so the copy is exactly what the peer wrote, parameters in order. */
int vias_copy(const ksip_message *from, ksip_message *to)
{
    ksip_via *via;
    // A message without a Via copies nothing and returns 0. After a failure midway, the Vias
    // already copied stay in the target.
    for (int pos = 0; ksip_message_get_via(from, pos, &via) >= 0; pos++) {
        char *text = nullptr;
        if (ksip_via_to_str(via, &text) < 0)
            return -1;
        int rc = ksip_message_set_via(to, text);
        free(text);
        if (rc < 0)
            return -1;
    }
    return 0;
}

int record_routes_copy(const ksip_message *from, ksip_message *to)
{
    ksip_record_route *rr;
    for (int pos = 0; ksip_message_get_record_route(from, pos, &rr) >= 0; pos++) {
        ksip_record_route *copy = nullptr;
        if (ksip_from_clone(rr, &copy) < 0)
            return -1;
        // Appended, so the proxies stay in the order they were recorded, from which the peer
        // builds its route set. The list is altered directly, so the message must be marked
        // changed by hand.
        ksip_list_add(to->record_routes, copy, -1);
        to->message_property = KSIP_MESSAGE_CHANGED;
    }
    return 0;
}

const char *get_client_ip(const char *addr)
{
    static char client_ip[SIP_CLIENT_IP_LEN];
    size_t n = addr ? strcspn(addr, ":") : 0;
    if (n > sizeof client_ip - 1)
        n = sizeof client_ip - 1;
    memcpy(client_ip, addr ? addr : "", n);
    client_ip[n] = '\0';
    return client_ip;
}

int call_id_set_host(ksip_call_id *call_id, phone *p)
{
    // Duplicated because the source is a static buffer and the Call-ID keeps the pointer. Doing it
    // before the free leaves the old host in place when memory runs out.
    char *host = ksip_strdup(get_client_ip(p->contact_addr));
    if (!host)
        return -1;
    free(ksip_call_id_get_host(call_id));
    ksip_call_id_set_host(call_id, host);
    return 0;
}

/* ---------------------------------------------------------------- Route and Contact */

/* An outbound proxy text that does not parse is left out: an empty Route would be written
 * as it stands and make the whole request unreadable to the proxy. */
static int route_insert_first(ksip_message *sip, const char *outbound_proxy)
{
    const char *text = gs_printf("<sip:%s;lr>", outbound_proxy);
    // Position 0 puts the proxy ahead of Routes already present. With lr it counts as loose, so
    // sipmsg_get_destination takes its host and leaves the Request-URI alone.
    if (__ksip_message_add_value(sip, sip->routes, text, ksip_route_init, ksip_route_parse,
                                 ksip_route_free, 0) < 0) {
        KLOG("sip route init error!");
        return -1;
    }
    return 0;
}

int set_route_by_alias(ksip_message *sip, alias *a)
{
    if (!a) {
        KLOG("apst_alias is NULL");
        return -1;
    }
    if (!a->s_outbound_proxy) {
        KLOG("apst_alias->s_outbound_proxy is NULL");
        return -1;
    }
    if (!*a->s_outbound_proxy)
        return -1;
    return route_insert_first(sip, a->s_outbound_proxy);
}

static alias *alias_by_number(phone *p, const char *number)
{
    if (!number)
        return nullptr;
    void *key = const_cast<char *>(number);
    // Two searches with one key: first for the group, then for the alias within it.
    auto *g = static_cast<group *>(klist_search_ex(&p->group_list, key, group_search_by_alias));
    if (!g)
        return nullptr;
    return static_cast<alias *>(klist_search_ex(&g->aliases, key, alias_search_by_dial_digits));
}

static int route_by_number(ksip_message *sip, phone *p, const char *number)
{
    alias *a = alias_by_number(p, number);
    // -1 covers both an unknown number and an account without a proxy. The message is still
    // unchanged then, so set_route can go on to its second choice.
    if (!a || !a->s_outbound_proxy || !*a->s_outbound_proxy)
        return -1;
    if (route_insert_first(sip, a->s_outbound_proxy) < 0)
        return -1;
    KLOG("ls_user_name:%s", number);
    return 0;
}

int set_route(ksip_message *sip, phone *p, const ksip_message *received)
{
    // The number in From is tried first, then the number the received request was addressed to.
    ksip_from *from = ksip_message_get_from(sip);
    if (route_by_number(sip, p, uri_user(from ? from->url : nullptr)) == 0)
        return 0;
    return set_route2(sip, p, received);
}

int set_route2(ksip_message *sip, phone *p, const ksip_message *received)
{
    if (!received)
        return -1;
    return route_by_number(sip, p, uri_user(received->req_uri));
}

int set_contact(ksip_message *sip, group *g)
{
    auto *a = static_cast<alias *>(klist_first(&g->aliases));
    if (!a)
        return -1;
    return set_contact_by_alias(sip, a);
}

int set_contact_by_alias(ksip_message *sip, alias *a)
{
    auto *p = static_cast<phone *>(obj_find_parent(a, "phone"));
    const char *number = a->main_contact ? a->main_contact->s_dial_digits : nullptr;
    ksip_message_set_contact(sip, gs_printf("<sip:%s@%s>", number ? number : "",
                                            p && p->contact_addr ? p->contact_addr : ""));
    return 0;
}

/* ---------------------------------------------------------------- in-dialog requests */

int request_fill_route_from_dialog(ksip_message *sip, const ksip_dialog *dialog)
{
    // A caller uses the recorded proxies in reverse (RFC 3261 12.1.2), so each copy goes to the
    // front: A, B, C end up as C, B, A. Otherwise copies are appended and keep their order.
    int pos_of_each = dialog->type == KSIP_DIALOG_CALLER ? 0 : -1;
    for (int pos = 0; pos < ksip_list_size(dialog->route_set); pos++) {
        auto *route = static_cast<ksip_from *>(ksip_list_get(dialog->route_set, pos));
        ksip_from *copy = nullptr;
        if (ksip_from_clone(route, &copy) < 0) {
            KLOG("clone route error!");
            return -1;
        }
        ksip_list_add(sip->routes, copy, pos_of_each);
        sip->message_property = KSIP_MESSAGE_CHANGED;
    }
    return 0;
}

int request_fill_request_uri_from_dialog(alias *a, ksip_message *sip, const ksip_dialog *dialog)
{
    const ksip_from *target = dialog->remote_contact ? dialog->remote_contact : dialog->remote_uri;
    if (!target || !target->url) {
        KLOG("clone uri error!");
        return -1;
    }
    ksip_uri *uri = nullptr;
    if (gi_ignore_contact && a) {
        const char *text = gs_printf("sip:%s@%s", uri_user(target->url) ? uri_user(target->url) : "",
                                     a->s_proxy ? a->s_proxy : "");
        KLOG("Request-url:%s", text);
        if (ksip_uri_init(&uri) < 0 || ksip_uri_parse(uri, text) < 0) {
            ksip_uri_free(uri);
            KLOG("parse uri error!");
            return -1;
        }
    } else if (ksip_uri_clone(target->url, &uri) < 0) {
        KLOG("clone uri error!");
        return -1;
    }
    // The old URI goes once the new one exists, so a failure above leaves the request as it was.
    ksip_uri_free(sip->req_uri);
    ksip_message_set_uri(sip, uri);
    ksip_message_force_update(sip);
    return 0;
}

/* ---------------------------------------------------------------- destination */

int is_ipaddr(const char *text)
{
    if (!text)
        return -1;
    // Counts separators, '.' and '*' alike: "10*0*0*7" has three and gives 0, "pbx.local" has one
    // and gives -1.
    int dots = 0;
    for (const char *c = text; *c; c++)
        if (*c == '.' || *c == '*')
            dots++;
    return dots == 3 ? 0 : -1;
}

static const char *uri_user(const ksip_uri *uri)
{
    return uri ? ksip_uri_get_username(uri) : nullptr;
}

/* A strict router wants to see itself as the Request-URI and the real target as the last
 * Route (RFC 3261 12.2.1.1). */
static int strict_route_rewrite(ksip_message *sip)
{
    ksip_route *first = static_cast<ksip_route *>(ksip_list_get(sip->routes, 0));
    char *target = nullptr;
    if (!sip->req_uri || ksip_uri_to_str(sip->req_uri, &target) < 0) {
        KLOG("set route error!");
        return -1;
    }
    std::string last = std::string("<") + target + ">";
    free(target);
    ksip_uri *uri = nullptr;
    if (!first->url || ksip_uri_clone(first->url, &uri) < 0) {
        KLOG("clone uri error!");
        return -1;
    }
    // Request-URI T with Routes A, B becomes Request-URI A with Routes B, T. Both pieces are built
    // beforehand and the append precedes the removal, so an error up to here does not cost the
    // message its old target or first Route.
    if (ksip_message_set_route(sip, last.c_str()) < 0) {
        ksip_uri_free(uri);
        KLOG("set route error!");
        return -1;
    }
    ksip_uri_free(sip->req_uri);
    ksip_message_set_uri(sip, uri);
    ksip_list_remove(sip->routes, 0);
    ksip_route_free(first);
    ksip_message_force_update(sip);
    return 0;
}

// Tells ahead whether sipmsg_get_destination would rewrite the message, so send_msg can work on a
// clone. No Route, or one without a URL, gives 0.
int sipmsg_first_route_strict(const ksip_message *sip)
{
    auto *first = sip ? static_cast<ksip_route *>(ksip_list_get(sip->routes, 0)) : nullptr;
    if (!first || !first->url)
        return 0;
    ksip_uri_param *lr = nullptr;
    ksip_uri_param_get_byname(first->url->params, "lr", &lr);
    return lr ? 0 : 1;
}

int sipmsg_get_destination(ksip_message *sip, const char **host, int *port)
{
    static std::string p2p_host;   /* a dialled address with '.' in place of '*' */
    KLOG("sipmsg get destination...");
    auto *first = static_cast<ksip_route *>(ksip_list_get(sip->routes, 0));
    if (first && first->url) {
        ksip_uri_param *lr = nullptr;
        ksip_uri_param_get_byname(first->url->params, "lr", &lr);
        if (lr) {
            if (!first->url->host)
                return -1;
            int p = first->url->port ? ksip_atoi(first->url->port) : SIP_DEFAULT_PORT;
            // Refused because msg_send cuts the port to 16 bits: 65541 would go out to port 5.
            if (p <= 0 || p > 65535)
                return -1;
            *host = first->url->host;
            *port = p;
            return 0;
        }
        // The router is now the Request-URI, so a request falls through to the code below and is
        // sent there.
        if (strict_route_rewrite(sip) < 0)
            return -1;
    }
    // host and port stay as the caller passed them, so they must be set before the call.
    if (ksip_message_get_status_code(sip) != 0) {
        KLOG("message is response!");
        return 0;
    }
    ksip_uri *uri = sip->req_uri;
    if (!uri || !uri->host)
        return -1;
    int p = uri->port ? ksip_atoi(uri->port) : SIP_DEFAULT_PORT;
    if (p <= 0 || p > 65535)
        return -1;
    /* A peer dialled by address keeps '*' for '.' in the user part; a host text with '*'
     * would go to the resolver and fail only when the lookup times out. */
    if (gi_p2p && is_ipaddr(uri->username) == 0) {
        p2p_host = uri->username;
        for (char &c : p2p_host)
            if (c == '*')
                c = '.';
        *host = p2p_host.c_str();
    } else {
        *host = uri->host;
    }
    *port = p;
    return 0;
}

int sipmsg_dialog_update_tag_as_uac(ksip_dialog *dialog, const ksip_message *response)
{
    ksip_to *to = ksip_message_get_to(response);
    ksip_uri_param *tag = nullptr;
    if (to)
        ksip_uri_param_get_byname(to->gen_params, "tag", &tag);
    // An answer without a To tag, such as a 100, is no error: the dialog stays as it is.
    if (!tag || !tag->value) {
        KLOG("no tag in msg!");
        return 0;
    }
    // The tag is held twice, in remote_tag and inside remote_uri; both are replaced so that they
    // agree.
    ksip_mem_free(dialog->remote_tag);
    dialog->remote_tag = ksip_strdup(tag->value);
    if (!dialog->remote_uri)
        return 0;
    ksip_uri_param *old = nullptr;
    ksip_uri_param_get_byname(dialog->remote_uri->gen_params, "tag", &old);
    if (old) {
        KLOG("find tag in dialog->remote_uri");
        ksip_mem_free(old->value);
        old->value = ksip_strdup(tag->value);
    } else {
        KLOG("tag not found! insert one");
        ksip_uri_param_add(dialog->remote_uri->gen_params, ksip_strdup("tag"),
                           ksip_strdup(tag->value));
    }
    return 0;
}

/* ================================================================ media hosts */

constexpr int SIP_MEDIA_RESOLVE_WAIT_S = 5;    /* a blocking lookup of a c= name */

void sdp_c_addr_resolver(phone *p, const char *host, struct sockaddr_in *addr, alias *a)
{
    if (!addr || !host)
        return;
    addr->sin_family = AF_INET;
    if (inet_aton(host, &addr->sin_addr))
        return;
    resolver *r = p ? p->links.resolver : nullptr;
    // Cheapest first: after a dotted address comes the cache, where 0 means not found, and then a
    // lookup that can block the caller for up to 5 s.
    uint32_t ip = resolver_lookup(r, host);
    if (ip) {
        addr->sin_addr.s_addr = ip;
        return;
    }
    if (r && resolver_instant_go(r, host, &addr->sin_addr, SIP_MEDIA_RESOLVE_WAIT_S) == 0)
        return;
    KLOG("get server domain %s error!", host);
    // Cleared so that 0 is what the caller sees when no proxy can stand in.
    addr->sin_addr.s_addr = 0;
    if (!a || !a->s_proxy || !*a->s_proxy)
        return;
    /* The account's proxy stands in, but without another wait: dotted or cached only. */
    std::string proxy = a->s_proxy;
    proxy = proxy.substr(0, proxy.find(':'));
    if (!inet_aton(proxy.c_str(), &addr->sin_addr))
        addr->sin_addr.s_addr = resolver_lookup(r, proxy.c_str());
}

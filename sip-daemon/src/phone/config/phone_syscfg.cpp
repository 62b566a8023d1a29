/*
 * phone_syscfg - the phone's configuration from the configuration store or the environment
 * (--syscfg, --envcfg): the phone-wide keys, any number of groups and lines, and the twenty
 * account slots SIP_CONTACT0_.. to SIP_CONTACT19_.. with up to four numbers each.
 * Sections: reading keys; the phone-wide keys; lines; accounts; the built-in peer-to-peer
 * account and the groups kept.
 *
 * A key counts as given when it exists with a non-empty text; a few keys count as soon as they
 * exist (present), even empty.  A key that is given overrides what the command line set, and
 * one that is absent leaves it: the store's factory values hold no voxua keys for that reason.
 * An account keeps the store slot it came from as its i_id, since the UI and the "#d" dialling
 * prefixes name accounts by slot.  Passwords are copied, never logged.
 */
#include "agent/phone.h"

#include "phone/config/phone_config.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/alias_media.h"
#include "runtime/cmdline.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "syscfg/syscfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

constexpr int SYSCFG_ACCOUNT_SLOTS = 20;        /* SIP_CONTACT0_ .. SIP_CONTACT19_ */
constexpr int SYSCFG_NUMBER_SLOTS = 4;          /* the key suffixes "", "_2", "_3", "_4" */
constexpr int SYSCFG_DEFAULT_EXPIRES = 300;     /* s */
constexpr int SYSCFG_DEFAULT_SUB_EXPIRES = 3600;
constexpr int SYSCFG_MIN_DTMF_PT = 96;          /* the first dynamic payload type */

static const char *cfg_given(const std::string &key);
static bool        cfg_present(const std::string &key, const char **value);
static int         cfg_number(const char *text);
static bool        cfg_is_one(const std::string &key);
static void        set_text(char **field, const char *value);
static std::string host_part(const char *text);
static std::string slot_key(const char *format, int n);
static void        read_phone_keys(phone *p);
static void        read_dtmf_keys(void);
static void        read_stun_keys(phone *p);
static void        complete_servers(phone *p);
static void        make_lines(phone *p, const std::vector<group *> &groups);
static int         make_account(phone *p, const std::vector<group *> &groups, int j, int *made);
static int         fill_numbers(alias *a, int j);
static int         account_servers(phone *p, alias *a, int j);
static void        account_settings(alias *a, int j);
static int         make_p2p_account(group *g);
static void        keep_groups(phone *p, std::vector<group *> &groups);

/* ================================================================ reading keys */

static const char *cfg_given(const std::string &key)
{
    const char *v = getcfg(key.c_str());
    return v && *v ? v : nullptr;
}

static bool cfg_present(const std::string &key, const char **value)
{
    *value = getcfg(key.c_str());
    return *value != nullptr;
}

/* Blanks and a sign, then the leading digits; a text without them reads as 0. */
static int cfg_number(const char *text)
{
    if (!text)
        return 0;
    long v = strtol(text, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

static bool cfg_is_one(const std::string &key)
{
    const char *v = getcfg(key.c_str());
    return v && strcmp(v, "1") == 0;
}

static void set_text(char **field, const char *value)
{
    free(*field);
    *field = value ? strdup(value) : nullptr;
}

/* A server text before its first ':' (all of it without one). */
static std::string host_part(const char *text)
{
    std::string s = text ? text : "";
    return s.substr(0, s.find(':'));
}

/* format with n in place of its one "%d". */
static std::string slot_key(const char *format, int n)
{
    char key[SYSCFG_KEY_MAX];
    snprintf(key, sizeof key, format, n);
    return key;
}

/* ================================================================ the phone-wide keys */

int phone_set_config_from_syscfg(phone *p)
{
    read_phone_keys(p);
    const char *num = cfg_given("SIP_GROUP_NUM");
    int count = cfg_number(num);
    if (!num || count < 1) {
        /* No group means no line and no account: nothing could ever work. */
        KLOG_RED("group num not set!");
        return -1;
    }
    std::vector<group *> groups;
    for (int i = 0; i < count; i++) {
        group *g = group_create(p);
        if (!g) {
            KLOG("group create error!");
            for (group *made : groups)
                group_destroy(made);
            return -1;
        }
        groups.push_back(g);
    }
    make_lines(p, groups);
    int accounts = 0;
    for (int j = 0; j < SYSCFG_ACCOUNT_SLOTS; j++) {
        if (make_account(p, groups, j, &accounts) < 0) {
            for (group *g : groups)
                group_destroy(g);
            return -1;
        }
    }
    if (gi_p2p && accounts == 0) {
        if (make_p2p_account(groups[0]) == 0) {
            gi_no_keepalive = 0;
            gi_p2p = 2;
        }
    }
    keep_groups(p, groups);
    return 0;
}

static void read_phone_keys(phone *p)
{
    if (const char *v = cfg_given("SIP_REGISTRAR"))
        set_text(&p->registrar, v);
    if (const char *v = cfg_given("SIP_PROXY"))
        set_text(&p->proxy, v);
    if (const char *v = cfg_given("SIP_HOME_DOMAIN"))
        set_text(&p->home_domain, v);
    read_dtmf_keys();
    const char *v;
    if (cfg_present("SIP_MWI", &v))
        p->mwi = cfg_number(v);
    if (cfg_present("POUND_KEY_AS_DIGIT", &v))
        gi_pound_key_as_digit = cfg_number(v);
    if (cfg_is_one("SIP_P2P_ENABLE"))
        gi_p2p = 1;
    if (cfg_is_one("SIP_VIRTUAL_RB_TONE"))
        gi_virtual_rb_tone = 1;
    if (gi_user_agent) {
        const char *venid = cfg_given("VENID");
        set_text(&p->user_agent, venid);
        agent_toupper(p->user_agent);
        if (p->user_agent)
            KLOG("user agent: %s", p->user_agent);
    }
    read_stun_keys(p);
    complete_servers(p);
    if (const char *gw = cfg_given("SIP_PORTFWD_GW")) {
        set_text(&p->contact_addr, gw);
        p->portfwd = 1;
    } else {
        set_text(&p->contact_addr, nullptr);
        p->portfwd = 0;
    }
    const char *port = cfg_given("SIP_LOCAL_PORT");
    p->local_port = port ? cfg_number(port) : PHONE_DEFAULT_PORT;
    KLOG("SIP_LOCAL_IP:%s SIP_LOCAL_PORT:%d", p->contact_addr ? p->contact_addr : "(null)",
         p->local_port);
}

/* With in-band DTMF ("1") the out-of-band method is left alone.  A telephone-event payload in
 * the static range would collide with a codec, so it moves to the first dynamic one. */
static void read_dtmf_keys(void)
{
    const char *v;
    if (!cfg_is_one("INBAND_DTMF") && cfg_present("SIP_OUTBAND_DTMF_TYPE", &v))
        gi_outband_dtmf_type = cfg_number(v);
    if (cfg_present("DTMF_PAYLOAD_TYPE", &v)) {
        gi_dtmf_pt = cfg_number(v);
        if (gi_dtmf_pt < SYSCFG_MIN_DTMF_PT)
            gi_dtmf_pt = SYSCFG_MIN_DTMF_PT;
    }
}

/* A STUN server is used unless the traversal key names another method. */
static void read_stun_keys(phone *p)
{
    const char *stun = cfg_given("SIP_STUN_SERVER");
    if (!stun) {
        set_text(&p->stun_server, nullptr);
        return;
    }
    set_text(&p->stun_server, stun);
    gi_is_stun = 1;
    const char *nat = cfg_given("SIP_NAT_TRAVERSAL");
    if (nat && strcmp(nat, "STUN") != 0) {
        gi_is_stun = 0;
        set_text(&p->stun_server, nullptr);
    }
}

/* Registrar and proxy stand in for each other; the home domain is the registrar's host.  With
 * neither, every account needs its own server. */
static void complete_servers(phone *p)
{
    if (!p->registrar && p->proxy && *p->proxy)
        set_text(&p->registrar, p->proxy);
    if (!p->proxy && p->registrar && *p->registrar)
        set_text(&p->proxy, p->registrar);
    if (!p->home_domain && p->registrar)
        set_text(&p->home_domain, host_part(p->registrar).c_str());
}

/* ================================================================ lines */

/* Line i goes to SIP_LINE<i>_GROUP, by default group i; the first index outside the groups
 * ends the list, so with no line keys every group gets one line. */
static void make_lines(phone *p, const std::vector<group *> &groups)
{
    for (int i = 0;; i++) {
        std::string key = slot_key("SIP_LINE%d_GROUP", i);
        const char *text = cfg_given(key);
        int g = i;
        if (text) {
            KLOG("%s=%s", key.c_str(), text);
            g = cfg_number(text);
        }
        if (g < 0 || g >= (int)groups.size())
            return;
        line *l = line_create(groups[g]);
        if (!l) {
            KLOG("%s %s(): %d", __FILE__, __func__, __LINE__);
            KLOG("line create error!");
            return;
        }
        l->id = i + 1;
        l->t38 = i < 2 ? gi_t38 : 0;
        const char *mg = cfg_given(slot_key("SIP_LINE%d_MG", i));
        const char *ui = cfg_given(slot_key("SIP_LINE%d_UI", i));
        const char *cli = cfg_given(slot_key("SIP_LINE%d_UI_CLI", i));
        set_text(&l->mg_addr, mg ? mg : slot_key(PHONE_DEFAULT_MG_FORMAT, i).c_str());
        set_text(&l->ui_addr, ui ? ui : slot_key(PHONE_DEFAULT_UI_FORMAT, i).c_str());
        set_text(&l->ui_cli_addr, cli ? cli : slot_key(PHONE_UI_CLI_FORMAT, i).c_str());
        KLOG("line ui cli%d:%s", i, l->ui_cli_addr);
        if (klist_push_back(&groups[g]->lines, l) < 0) {
            KLOG("insert line error");
            line_destroy(l);
            return;
        }
        p->line_count++;
    }
}

/* ================================================================ accounts */

/* One slot; 0 when it made an account or was skipped, -1 when the whole configuration ends. */
static int make_account(phone *p, const std::vector<group *> &groups, int j, int *made)
{
    std::string key = slot_key("SIP_CONTACT%d_GROUP", j);
    const char *text = cfg_given(key);
    if (!text)
        return 0;
    KLOG("%s=%s", key.c_str(), text);
    int g = cfg_number(text);
    if (g < 0 || g >= (int)groups.size() || cfg_is_one(slot_key("SIP_CONTACT%d_DISABLE", j)))
        return 0;
    alias *a = alias_create(groups[g]);
    if (!a) {
        KLOG("alias create error");
        return 0;
    }
    int rc = fill_numbers(a, j);
    if (rc == 0)
        rc = account_servers(p, a, j);
    if (rc != 0) {
        alias_destroy(a);
        return rc < 0 ? -1 : 0;
    }
    account_settings(a, j);
    if (klist_push_back(&groups[g]->aliases, a) < 0) {
        KLOG("insert alias error");
        alias_destroy(a);
        return 0;
    }
    (*made)++;
    return 0;
}

/* The numbers of slot j: 0 with at least one, 1 to skip the slot, -1 when a number cannot be
 * kept.  A number slot without dial digits is passed over and its record serves the next, so
 * only DIAL_DIGITS_3 gives one number with index 2.  The first record is the current one. */
static int fill_numbers(alias *a, int j)
{
    static const char *const suffix[SYSCFG_NUMBER_SLOTS] = { "", "_2", "_3", "_4" };
    contact *c = contact_create(a);
    if (!c) {
        KLOG("contact create error");
        return 1;
    }
    a->main_contact = c;
    int filled = 0;
    for (int k = 0; k < SYSCFG_NUMBER_SLOTS; k++) {
        std::string base = slot_key("SIP_CONTACT%d_", j);
        const char *digits = cfg_given(base + "DIAL_DIGITS" + suffix[k]);
        if (!digits)
            continue;
        const char *name = cfg_given(base + "DISPLAY_NAME" + suffix[k]);
        const char *login = getcfg((base + "LOGIN" + suffix[k]).c_str());
        const char *password = getcfg((base + "PASSWD" + suffix[k]).c_str());
        c->s_dial_digits = strdup(digits);
        c->s_display_name = strdup(name ? name : "");
        c->s_login = strdup(login ? login : "");
        c->s_password = strdup(password ? password : "");
        c->i_index = k;
        if (klist_push_back(&a->contacts, c) < 0) {
            KLOG("insert alias error");
            if (a->main_contact == c)
                a->main_contact = nullptr;
            contact_destroy(c);
            return -1;
        }
        filled++;
        c = contact_create(a);
        if (!c) {
            KLOG("contact create error");
            break;
        }
    }
    if (c && a->main_contact == c)
        a->main_contact = nullptr;
    contact_destroy(c);                     /* made for a slot that never came */
    if (filled == 0) {
        KLOG("no dial digit error!");
        return 1;
    }
    return 0;
}

/* Server and proxy stand in for each other, then the phone's proxy and registrar for both;
 * 0, or 1 (logged) when the account has no server at all. */
static int account_servers(phone *p, alias *a, int j)
{
    std::string base = slot_key("SIP_CONTACT%d_", j);
    const char *server = cfg_given(base + "SERVER");
    const char *proxy = cfg_given(base + "PROXY");
    std::string s = server ? server : "", x = proxy ? proxy : "";
    if (s.empty())
        s = x;
    if (x.empty())
        x = s;
    if (s.empty()) {
        if (!p->proxy || !p->registrar) {
            KLOG("alias proxy or server not  set ");
            return 1;
        }
        x = p->proxy;
        s = p->registrar;
    }
    set_text(&a->s_server, s.c_str());
    set_text(&a->s_proxy, x.c_str());
    const char *outbound = cfg_given(base + "OUTBOUND_PROXY");
    const char *domain = cfg_given(base + "HOME_DOMAIN");
    const char *forward = cfg_given(base + "FORWARD_NUMBER");
    set_text(&a->s_outbound_proxy, outbound ? outbound : "");
    set_text(&a->s_home_domain, domain ? domain : host_part(a->s_server).c_str());
    a->i_forward_type = cfg_number(cfg_given(base + "FORWARD_TYPE"));
    set_text(&a->s_forward_number, forward ? forward : "");
    KLOG("server:%s domain:%s proxy:%s", a->s_server, a->s_home_domain, a->s_proxy);
    return 0;
}

static void account_settings(alias *a, int j)
{
    std::string base = slot_key("SIP_CONTACT%d_", j);
    const char *expires = cfg_given(base + "EXPIRED");
    a->i_expires = expires ? cfg_number(expires) : SYSCFG_DEFAULT_EXPIRES;
    a->i_sub_expires = cfg_number(cfg_given(base + "SUBSCRIBE_EXPIRED"));
    if (a->i_sub_expires == 0)
        a->i_sub_expires = SYSCFG_DEFAULT_SUB_EXPIRES;
    const char *wait;
    a->i_call_waiting = cfg_present(base + "CALL_WAIT", &wait) ? cfg_number(wait) : gi_is_waiting;
    a->i_id = j;
    if (gi_alias_codec)
        alias_media_init(a);
}

/* ================================================================ peer to peer and the groups kept */

/* The one account of a phone without any: its number is the device's address, and calls go
 * straight to the peers. */
static int make_p2p_account(group *g)
{
    const char *ip = getsyscfg("@eth0_ip");
    std::string addr = ip && *ip ? ip : "127.0.0.1";
    alias *a = alias_create(g);
    contact *c = a ? contact_create(a) : nullptr;
    if (!c) {
        KLOG("contact create error");
        alias_destroy(a);
        return -1;
    }
    c->s_dial_digits = strdup(addr.c_str());
    c->s_login = strdup("");
    c->s_password = strdup("");
    c->s_display_name = strdup("P2P");
    c->i_index = 0;
    if (klist_push_back(&a->contacts, c) < 0) {
        KLOG("insert alias error");
        contact_destroy(c);
        alias_destroy(a);
        return -1;
    }
    a->main_contact = c;
    set_text(&a->s_server, addr.c_str());
    set_text(&a->s_proxy, addr.c_str());
    set_text(&a->s_home_domain, addr.c_str());
    set_text(&a->s_forward_number, "");
    set_text(&a->s_outbound_proxy, "");
    a->i_expires = SYSCFG_DEFAULT_EXPIRES;
    a->i_sub_expires = SYSCFG_DEFAULT_SUB_EXPIRES;
    a->i_call_waiting = gi_is_waiting;
    if (gi_alias_codec)
        alias_media_init(a);
    if (klist_push_back(&g->aliases, a) < 0) {
        KLOG("insert alias error");
        alias_destroy(a);
        return -1;
    }
    return 0;
}

/* A group serves only with a line and an account.  Each kept group goes to the front, so the
 * phone's list runs from the highest group index down. */
static void keep_groups(phone *p, std::vector<group *> &groups)
{
    for (group *g : groups) {
        if (klist_first(&g->lines) && klist_first(&g->aliases) && klist_push(&p->group_list, g) == 0)
            continue;
        for (auto *l = static_cast<line *>(klist_first(&g->lines)); l;
             l = static_cast<line *>(klist_next(&g->lines, l)))
            p->line_count--;
        group_destroy(g);
    }
    groups.clear();
}

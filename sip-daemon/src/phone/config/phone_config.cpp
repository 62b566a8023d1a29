/*
 * phone_config - the phone's configuration from the command line.
 * The line paths come from --mg and --ui with the line number in place of their first "%d".
 * They are the user's texts, so they are never used as a printf format: any other '%' stays as
 * it is.  A configuration that fails half-way releases what it made; nothing refers to it yet.
 */
#include "phone/config/phone_config.h"

#include "base/devpath.h"
#include "agent/group.h"
#include "agent/line.h"
#include "phone/media/alias_media.h"
#include "agent/phone.h"
#include "runtime/cmdline.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "syscfg/syscfg.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

static const char *phone_device_ip(void);
static int   phone_line_path(const char *format, int n, char *out, size_t size);
static int   phone_is_socket(const char *path);
static int   phone_make_console_line(group *g, const cmd_config *config);
static int   phone_make_lines(phone *p, group *g, const cmd_config *config);
static int   phone_make_account(group *g, const cmd_config *config, alias **out);
static int   phone_fill_contacts(alias *a, const cmd_config *config);

int phone_set_config(phone *p, const cmd_config *config)
{
    if (config->agent) {
        phone_set_text(&p->user_agent, config->agent);
        agent_toupper(p->user_agent);
    }
    if (config->server)
        phone_set_text(&p->registrar, config->server);
    if (config->proxy)
        phone_set_text(&p->proxy, config->proxy);
    if (config->domain)
        phone_set_text(&p->home_domain, config->domain);
    phone_set_text(&p->stun_server, config->stun);
    if (config->stun)
        gi_is_stun = 1;
    phone_set_text(&p->contact_addr, config->portfwd);
    p->portfwd = config->portfwd ? 1 : 0;
    p->local_port = config->lport ? atoi(config->lport) : PHONE_DEFAULT_PORT;

    if (!p->registrar && !p->proxy) {
        if (!gi_p2p) {
            KLOG_RED("server not set!");
            return -1;
        }
        phone_set_text(&p->registrar, phone_device_ip());
        gi_p2p = 2;
        gi_no_keepalive = 1;
    }
    if (!p->registrar)
        phone_set_text(&p->registrar, p->proxy);
    if (!p->proxy)
        phone_set_text(&p->proxy, p->registrar);
    if (config->obdproxy)
        phone_set_text(&p->outbound_proxy, config->obdproxy);
    if (!p->home_domain) {
        std::string d = p->registrar;
        phone_set_text(&p->home_domain, d.substr(0, d.find(':')).c_str());
    }
    if (config->mwi)
        p->mwi = atoi(config->mwi);

    group *g = group_create(p);
    if (!g) {
        KLOG("group create error!");
        return -1;
    }
    int rc = gi_no_ui ? phone_make_console_line(g, config) : phone_make_lines(p, g, config);
    alias *a = nullptr;
    if (rc == 0)
        rc = phone_make_account(g, config, &a);
    if (rc == 0 && klist_push_back(&g->aliases, a) < 0) {
        KLOG("insert alias error");
        alias_destroy(a);
        rc = -1;
    }
    if (rc == 0 && klist_push(&p->group_list, g) < 0) {
        KLOG("push group error");
        rc = -1;
    }
    if (rc < 0)
        group_destroy(g);
    return rc;
}

/* The device's own address: the store's view of eth0, whatever the configuration source. */
static const char *phone_device_ip(void)
{
    const char *ip = getsyscfg("@eth0_ip");
    return ip && *ip ? ip : "127.0.0.1";
}

/* format with n in place of its first "%d"; 0, or -1 when the result does not fit. */
static int phone_line_path(const char *format, int n, char *out, size_t size)
{
    std::string path = format;
    size_t at = path.find("%d");
    if (at != std::string::npos)
        path.replace(at, 2, std::to_string(n));
    if (path.size() + 1 > size)
        return -1;
    memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

static int phone_is_socket(const char *path)
{
    struct stat st;
    return stat(devpath(path).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

/* --no-ui: one line whose UI is the console (or --ui when given). */
static int phone_make_console_line(group *g, const cmd_config *config)
{
    KLOG("CHECKPOINT: console line");
    line *l = line_create(g);
    phone_set_text(&l->ui_addr, config->ui);
    phone_set_text(&l->ui_cli_addr, "/tmp/.vopui_cli0");
    if (!config->mg) {
        KLOG("no mg error!");
        line_destroy(l);
        return -1;
    }
    phone_set_text(&l->mg_addr, config->mg);
    if (klist_push(&g->lines, l) < 0) {
        KLOG("insert line error");
        line_destroy(l);
        return -1;
    }
    return 0;
}

/* One line per index whose gateway and UI sockets both exist; the first index where one is
 * missing ends the list.  Where neither exists the list has simply ended, which is not worth a
 * line in the log; only a socket missing beside the other one (or no line at all) is. */
static int phone_make_lines(phone *p, group *g, const cmd_config *config)
{
    const char *mg_format = config->mg ? config->mg : PHONE_DEFAULT_MG_FORMAT;
    const char *ui_format = config->ui ? config->ui : PHONE_DEFAULT_UI_FORMAT;
    bool one_line = (config->mg && !strstr(config->mg, "%d")) ||
                    (config->ui && !strstr(config->ui, "%d"));
    int made = 0;
    for (int n = 0;; n++) {
        char mg[PHONE_PATH_MAX], ui[PHONE_PATH_MAX], cli[PHONE_PATH_MAX];
        bool has_mg = phone_line_path(mg_format, n, mg, sizeof mg) == 0 && phone_is_socket(mg);
        bool has_ui = phone_line_path(ui_format, n, ui, sizeof ui) == 0 && phone_is_socket(ui);
        if (!has_mg && (has_ui || made == 0)) {
            KLOG("CHECKPOINT: no gateway socket for line %d", n);
            break;
        }
        if (!has_ui && (has_mg || made == 0)) {
            KLOG("CHECKPOINT: no UI socket for line %d", n);
            break;
        }
        if (!has_mg || !has_ui)
            break;
        line *l = line_create(g);
        l->id = n + 1;
        phone_set_text(&l->ui_addr, ui);
        l->t38 = n < 2 ? gi_t38 : 0;
        phone_line_path(PHONE_UI_CLI_FORMAT, n, cli, sizeof cli);
        phone_set_text(&l->ui_cli_addr, cli);
        phone_set_text(&l->mg_addr, mg);
        if (klist_push(&g->lines, l) < 0) {
            KLOG("insert line error");
            line_destroy(l);
            return -1;
        }
        p->line_count++;
        made++;
        KLOG("line %d: UI %s, gateway %s", l->id, ui, mg);
        if (one_line)
            break;
    }
    if (made == 0) {
        KLOG("line create error, no line created!");
        KLOG("CHECKPOINT");
        exit(-1);
    }
    return 0;
}

static int phone_make_account(group *g, const cmd_config *config, alias **out)
{
    alias *a = alias_create(g);
    a->i_id = 0;
    if (gi_alias_codec)
        alias_media_init(a);
    if (phone_fill_contacts(a, config) < 0) {
        alias_destroy(a);
        return -1;
    }
    auto *p = static_cast<phone *>(g->hdr.parent);
    a->i_call_waiting = gi_is_waiting;
    a->s_forward_number = strdup(config->forward ? config->forward : "");
    a->i_forward_type = config->forward_type ? atoi(config->forward_type) : 0;
    a->i_expires = config->expiry ? atoi(config->expiry) : 300;
    a->i_sub_expires = config->subscribe_expiry ? atoi(config->subscribe_expiry) : 3600;
    if (a->i_sub_expires == 0)
        a->i_sub_expires = 3600;
    a->s_outbound_proxy = strdup(config->obdproxy ? config->obdproxy : "");
    a->s_server = strdup(p->registrar ? p->registrar : "");
    a->s_proxy = strdup(p->proxy ? p->proxy : "");
    a->s_home_domain = strdup(p->home_domain ? p->home_domain : "");
    *out = a;
    return 0;
}

/* Slots without their user option are skipped: -u and --u3 give two numbers, index 0 and 2.
 * The first number made is the account's current one. */
static int phone_fill_contacts(alias *a, const cmd_config *config)
{
    contact *c = contact_create(a);
    if (!c) {
        KLOG("contact create error");
        return -1;
    }
    a->main_contact = c;
    int filled = 0;
    for (int k = 0; k < CMD_IDENTITIES && c; k++) {
        if (!config->user[k])
            continue;
        c->s_dial_digits = strdup(config->user[k]);
        c->s_display_name = strdup(config->display[k] ? config->display[k] : "");
        c->s_login = strdup(config->login[k] ? config->login[k] : "");
        c->s_password = strdup(config->password[k] ? config->password[k] : "");
        c->i_index = k;
        if (klist_push_back(&a->contacts, c) < 0) {
            KLOG("insert alias error");
            contact_destroy(c);
            return -1;
        }
        filled++;
        c = k < CMD_IDENTITIES - 1 ? contact_create(a) : nullptr;
    }
    contact_destroy(c);                  /* made for a slot that never came */
    if (filled > 0)
        return 0;
    a->main_contact = nullptr;
    if (!gi_p2p) {
        KLOG("no dial digits!");
        return -1;
    }
    c = contact_create(a);
    if (!c) {
        KLOG("contact create error");
        return -1;
    }
    c->s_dial_digits = strdup(phone_device_ip());
    c->s_login = strdup("");
    c->s_password = strdup("");
    c->s_display_name = strdup("P2P");
    c->i_index = 0;
    if (klist_push_back(&a->contacts, c) < 0) {
        KLOG("insert alias error");
        contact_destroy(c);
        return -1;
    }
    a->main_contact = c;
    return 0;
}

/*
 * admin - the settings behind the setup menu's password: the admin menu (extension number,
 * network views, SIP server, security code and admin password changes, ACP/PA and PBX mode)
 * and the advanced menu (microphone gain, noise canceling, comfort noise).
 *
 * What a caller can get wrong:
 * - The admin password and the advanced setup code are settings of the store (ADMIN_PASSWORD,
 *   ADMIN_ADVANCED_CODE, the latter "*#5283" when absent); an absent ADMIN_PASSWORD opens
 *   nothing.  Neither typed text is ever logged.
 * - A new code or password is kept in g_string_buf until its repetition comes; it keeps its
 *   last value for the next change, as tmp_pbx_mode does.
 */
#pragma once

#include <cstddef>

#include "uiengine/ui_client.h"

constexpr size_t      ADMIN_STRING        = 64;     /* g_string_buf: 63 characters */
constexpr size_t      ADMIN_NET_TEXT      = 32;     /* a network value: 31 characters */
constexpr int         ADMIN_GAIN_MAX      = 20;     /* highest microphone gain taken */
constexpr const char *ADMIN_CODE_KEY      = "ADMIN_ADVANCED_CODE";
constexpr const char *ADMIN_CODE_DEFAULT  = "*#5283";
constexpr const char *ADMIN_ROUTES        = "/proc/net/route";
constexpr const char *ADMIN_IF            = "eth0";

extern char g_string_buf[ADMIN_STRING];
extern char tmp_pbx_mode;

/* The advanced setup code in use: the store's, else the factory one. */
const char *admin_advanced_code(void);

/* ---- network values (each at most 31 characters, into ADMIN_NET_TEXT bytes) ---------------- */

/* An interface as the network layer reports it. */
struct admin_netif {
    int          up;        /* IFF_UP */
    unsigned int addr;      /* IPv4, network order */
    unsigned int mask;
};

/* Reads the interface's flags, address and mask through the interface layer (netif/netif.h).
 * An interface it does not know is not up.  0, or -1 when nothing can be read (a failed
 * socket is reported with perror("socket")). */
int admin_netif_get(const char *name, admin_netif *out);

/* "a.b.c.d" of eth0's address, or "device not up"; empty when nothing can be read. */
void admin_if_addr(char *out);
/* The same for its net mask. */
void admin_if_mask(char *out);
/* The default gateway from the route table (the last line with flags 3 wins), or "device not
 * up" when eth0 is down; empty without such a line.  Lines that do not scan are passed over. */
void admin_default_gateway(char *out);

/* ---- states --------------------------------------------------------------------------------- */

extern const ui_state_row waiting_password_state[];
extern const ui_state_row admin_menu_state[];
extern const ui_state_row extension_number_config_state[];
extern const ui_state_row waiting_extension_number_state[];
extern const ui_state_row waiting_old_security_code_state[];
extern const ui_state_row waiting_new_security_code_state[];
extern const ui_state_row waiting_security_code_confirm_state[];
extern const ui_state_row waiting_old_admin_passwd_state[];
extern const ui_state_row waiting_new_admin_passwd_state[];
extern const ui_state_row waiting_admin_passwd_confirm_state[];
extern const ui_state_row waiting_advanced_password_state[];
extern const ui_state_row pa_mode_config_state[];
extern const ui_state_row sbb_mode_config_state[];
extern const ui_state_row sbb_change_mode_state[];
extern const ui_state_row advanced_menu_state[];
extern const ui_state_row waiting_gain_state[];
extern const ui_state_row cng_config_state[];

/* For tests: g_string_buf and tmp_pbx_mode as at the start of the program. */
void admin_forget(void);

/*
 * phone_config - the phone's configuration: one group, its lines and one account, from the
 * command line or from the configuration store.
 */
#pragma once

struct cmd_config;
struct phone;

/* Builds one group, its lines and one account from the command line; 0, or -1 after a logged
 * error (nothing half-made is left behind).  No line at all ends the process (status 255). */
int phone_set_config(phone *p, const cmd_config *config);
/* The same from the configuration store or the environment (gi_syscfg_type); 0 or -1. */
int phone_set_config_from_syscfg(phone *p);

/*
 * cmdline - voxua's command line: the start-up record cmd_config, parse_cmd, the choice of
 * configuration source (getcfg) and loop, the wait after a fatal start-up error.
 * Texts of cmd_config point into argv and live as long as the process; the secrets (the four
 * passwords, the relay password, the RC4 key) are the exception: parse_cmd copies them out and
 * blanks them in argv, so the process list never shows them.  The copies are replaced by the
 * next parse_cmd.
 */
#pragma once

#include <cstdint>

constexpr int CMD_IDENTITIES = 4;   /* identities of the command-line account: -u, --u1 .. --u4 */

struct cmd_config {
    const char *server;                      /* -s: registrar, host[:port] */
    const char *domain;                      /* --domain; NULL: the server's host */
    const char *proxy;                       /* --proxy */
    const char *stun;                        /* -x: STUN server, host[:port] */
    const char *user[CMD_IDENTITIES];        /* -u, --u1 .. --u4: dial digits */
    const char *display[CMD_IDENTITIES];     /* -n, --n1 .. --n4; "" when not given */
    const char *login[CMD_IDENTITIES];       /* -l, --l1 .. --l4; "" when not given */
    const char *password[CMD_IDENTITIES];    /* -p, --p1 .. --p4; "" when not given */
    const char *ui;                          /* --ui: per-line UI address format ("%d") */
    const char *mg;                          /* --mg: per-line media-gateway address format */
    const char *portfwd;                     /* --portfwd: public address to advertise */
    const char *lport;                       /* --lport: local SIP port */
    const char *forward;                     /* -f: call-forward number */
    const char *forward_type;                /* -t: call-forward type */
    const char *expiry;                      /* -e: registration expiry, s */
    const char *subscribe_expiry;            /* --subscribe-expiry, s */
    const char *obdproxy;                    /* --obdproxy: outbound proxy */
    const char *mwi;                         /* --mwi: non-zero subscribes to messages */
    const char *agent;                       /* --agent: User-Agent text */
    const char *relay_server;                /* --relay-server: host[:port],... */
    int32_t     relay_port;                  /* --relay-port: for entries without one */
    const char *relay_user;                  /* --relay-user */
    const char *relay_passwd;                /* --relay-passwd */
    int32_t     relay_encrypt;               /* --relay-encrypt: 1 asks for the private method */
};

/* The short options; the 84 long ones are in cmdline.cpp. */
constexpr const char *CMD_SHORT_OPTIONS = "s:x:u:n:l:p:f:t:e:r:";

/* Clears config and fills it and the switches from the command line.  Unknown options and
 * options without their argument are reported by the option parser on standard error and
 * skipped.  0, or -1 when the parser reports a missing argument on its own (':'). */
int parse_cmd(int argc, char **argv, cmd_config *config);

/* The value of a configuration key from the source chosen by gi_syscfg_type: 1 the
 * environment, 2 the configuration store; NULL for any other source or an absent key. */
const char *getcfg(const char *key);

/* Waits for ever; where the daemon stops after a fatal start-up error.  Never returns. */
[[noreturn]] void loop(void);

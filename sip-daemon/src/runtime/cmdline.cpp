/*
 * cmdline - voxua's command line.
 * The long options are one table, in the order their index has always had (0 to 83); each row
 * names what it sets, so the parser's loop is a lookup and one call.  Numbers are read as by
 * atoi unless a row says otherwise.
 */
#include "runtime/cmdline.h"

#include "runtime/klog.h"
#include "runtime/switches.h"
#include "syscfg/syscfg.h"
#include "base/nothrow.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <poll.h>
#include <string>

// Turns the arguments into texts in cmd_config and numbers in global switches, and offers the
// configuration lookup that depends on one of those switches. parse_cmd lets getopt_long split the
// arguments; a long option comes back as a row index, and that row's action gets the argument and
// the row itself, while short options go through cmd_short. Most texts stay pointers into argv, so
// argv must live as long as the config; secrets are moved into static strings instead. When an
// option is repeated, the later value replaces the earlier one. getcfg gives the chosen source
// once parse_cmd has run.
struct cmd_option;
typedef void (*cmd_action)(cmd_config *c, const char *arg, const cmd_option *o);

struct cmd_option {
    const char *name;
    int         has_arg;    /* no_argument or required_argument */
    // For a no_argument row arg is NULL, so the actions of such rows must not read it.
    cmd_action  action;
    int        *sw;         /* the switch it sets, or NULL */
    int         value;      /* what a switch without argument is set to */
    size_t      member;     /* offset of the cmd_config text it sets; identity of a password */
};

/* Where the secrets live once they are out of argv: passwords 0 to 3, relay password, RC4 key. */
enum { CMD_SECRET_RELAY = CMD_IDENTITIES, CMD_SECRET_RC4, CMD_SECRETS };
// Static storage keeps the returned pointers usable after parse_cmd ends. Filling a slot again may
// move its text, so the pointer handed out before must be replaced at the same time, as the
// actions do.
static std::string cmd_secrets[CMD_SECRETS];

static void cmd_text(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_set(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_number(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_nothing(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_newui(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_dtmf(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_pmode(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_agent(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_tos(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_relay_port(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_relay_passwd(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_relay_encrypt(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_rereg(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_rc4_key(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_password(cmd_config *c, const char *arg, const cmd_option *o);
static void cmd_gateway(cmd_config *c, const char *arg, const cmd_option *o);
static const char *cmd_keep_secret(int slot, const char *arg);

// The row stores where the member lies, not a pointer, because the table is constant and the
// config is known only at the call.
#define TEXT(name, member) { name, required_argument, cmd_text, nullptr, 0, offsetof(cmd_config, member) }
#define ON(name, sw)       { name, no_argument, cmd_set, &sw, 1, 0 }
#define NUMBER(name, sw)   { name, required_argument, cmd_number, &sw, 0, 0 }
// The last field carries the identity's index here, not an offset, so cmd_password must be its
// action.
#define PASSWORD(name, i)  { name, required_argument, cmd_password, nullptr, 0, i }

// A row's position is its number, and parse_cmd relies on it to get from getopt_long's index back
// to the action.
static const cmd_option cmd_long_options[] = {
    /*  0 */ TEXT("ui", ui),
    /*  1 */ TEXT("mg", mg),
    /*  2 */ ON("oldui", gi_old_ui),
    /*  3 */ TEXT("lport", lport),
    /*  4 */ { "envcfg", no_argument, cmd_set, &gi_syscfg_type, 1, 0 },
    /*  5 */ { "syscfg", no_argument, cmd_set, &gi_syscfg_type, 2, 0 },
    /*  6 */ TEXT("proxy", proxy),
    /*  7 */ TEXT("domain", domain),
    /*  8 */ { "newui", no_argument, cmd_newui, &gi_old_ui, 2, 0 },
    /*  9 */ { "dtmf", required_argument, cmd_dtmf, &gi_dtmf_pt, 0, 0 },
    /* 10 */ { "nowait", no_argument, cmd_set, &gi_is_waiting, 0, 0 },
    /* 11 */ TEXT("obdproxy", obdproxy),
    /* 12 */ ON("spam", gi_spam_filter),
    /* 13 */ TEXT("mwi", mwi),
    /* 14 */ NUMBER("mode", gi_omode),
    /* 15 */ NUMBER("obddtmf", gi_outband_dtmf_type),
    /* 16 */ TEXT("portfwd", portfwd),
    /* 17 */ ON("pkey", gi_pound_key_as_digit),
    /* 18 */ ON("noalive", gi_no_keepalive),
    /* 19 */ NUMBER("ptime", gi_ptime),
    /* 20 */ { "pmode", required_argument, cmd_pmode, &gi_pmode, 0, 0 },
    /* 21 */ { "agent", required_argument, cmd_agent, &gi_user_agent, 1, offsetof(cmd_config, agent) },
    /* 22 */ { "tos", required_argument, cmd_tos, &gi_tos, 0, 0 },
    /* 23 */ TEXT("relay-server", relay_server),
    /* 24 */ { "relay-port", required_argument, cmd_relay_port, nullptr, 0, 0 },
    /* 25 */ TEXT("relay-user", relay_user),
    /* 26 */ { "relay-passwd", required_argument, cmd_relay_passwd, nullptr, 0, 0 },
    /* 27 */ { "relay-encrypt", no_argument, cmd_relay_encrypt, nullptr, 0, 0 },
    /* 28 */ { "retrieve-disable", no_argument, cmd_nothing, nullptr, 0, 0 },
    /* 29 */ ON("update-systime", gi_update_system_time),
    /* 30 */ { "rereg-inval", required_argument, cmd_rereg, &gi_register_retry_interval, 0, 0 },
    /* 31 */ ON("p2p", gi_p2p),
    /* 32 */ ON("vrb", gi_virtual_rb_tone),
    /* 33 */ ON("rc4-crypt", gi_rc4_crypt),
    /* 34 */ { "rc4-key", required_argument, cmd_rc4_key, nullptr, 0, 0 },
    /* 35 */ ON("no-ui", gi_no_ui),
    /* 36 */ ON("backup_svr", gi_backup_svr),
    /* 37 */ ON("ignore_contact", gi_ignore_contact),
    /* 38 */ ON("fast-crypt", gi_fast_crypt),
    /* 39 */ ON("mul-svr", gi_mul_svr),
    /* 40 */ ON("t38", gi_t38),
    /* 41 */ TEXT("subscribe-expiry", subscribe_expiry),
    /* 42 */ ON("dnssrv-enable", gi_srv),
    /* 43 */ NUMBER("music-on-hold", gi_lc_music_on_hold),
    /* 44 */ ON("dispatch", gi_dispatch),
    /* 45 */ ON("reg_409_ignore", gi_ignore_reg_409),
    /* 46 */ TEXT("u1", user[0]),
    /* 47 */ TEXT("u2", user[1]),
    /* 48 */ TEXT("u3", user[2]),
    /* 49 */ TEXT("u4", user[3]),
    /* 50 */ TEXT("l1", login[0]),
    /* 51 */ TEXT("l2", login[1]),
    /* 52 */ TEXT("l3", login[2]),
    /* 53 */ TEXT("l4", login[3]),
    /* 54 */ PASSWORD("p1", 0),
    /* 55 */ PASSWORD("p2", 1),
    /* 56 */ PASSWORD("p3", 2),
    /* 57 */ PASSWORD("p4", 3),
    /* 58 */ TEXT("n1", display[0]),
    /* 59 */ TEXT("n2", display[1]),
    /* 60 */ TEXT("n3", display[2]),
    /* 61 */ TEXT("n4", display[3]),
    /* 62 */ ON("mul-num", gi_mul_num),
    /* 63 */ ON("alias-codec", gi_alias_codec),
    /* 64 */ ON("pending-lbc", gi_pending_lbc),
    /* 65 */ NUMBER("df-line", gi_default_line),
    /* 66 */ NUMBER("user-type", gi_user_type),
    /* 67 */ ON("login-logout", gi_login_logout),
    /* 68 */ NUMBER("reg-mode", gi_reg_mode),
    /* 69 */ NUMBER("exp-mode", gi_exp_mode),
    /* 70 */ ON("link-test", gi_link_test),
    /* 71 */ ON("et263-crypt", gi_et263_crypt),
    /* 72 */ NUMBER("et263-crypt-type", gi_et263_crypt_t),
    /* 73 */ NUMBER("et263-crypt-dep", gi_et263_crypt_l),
    /* 74 */ ON("vos-crypt", gi_vos_crypt),
    /* 75 */ ON("avs-crypt", gi_avs_crypt),
    /* 76 */ NUMBER("dial-on-hold", gi_dial_on_hold),
    /* 77 */ ON("early-media", gi_early_media),
    /* 78 */ ON("n2c-crypt", gi_n2c_crypt),
    /* 79 */ NUMBER("auto-idle", gi_auto_idle),
    /* 80 */ NUMBER("cid-fw-mode", gi_cid_fw_mode),
    /* 81 */ { "gateway", no_argument, cmd_gateway, &gi_gateway, 1, 0 },
    /* 82 */ NUMBER("auth-mode", gi_auth_mode),
    /* 83 */ ON("ecm-crypt", gi_ecm_crypt),
};

#undef TEXT
#undef ON
#undef NUMBER
#undef PASSWORD

constexpr int CMD_LONG_COUNT = sizeof cmd_long_options / sizeof cmd_long_options[0];
// This catches a row added or removed, but not two rows swapped; the order has to be kept by hand.
static_assert(CMD_LONG_COUNT == 84, "the long options keep their numbering");

/* ---- actions of the long options ---- */

static const char **cmd_member(cmd_config *c, size_t offset)
{
    // The offset counts bytes, hence the step through char *. It must be that of a const char *
    // member, since the result is written through as one.
    return reinterpret_cast<const char **>(reinterpret_cast<char *>(c) + offset);
}

// Stores the pointer without copying the text.
static void cmd_text(cmd_config *c, const char *arg, const cmd_option *o)
{
    *cmd_member(c, o->member) = arg;
}

static void cmd_set(cmd_config *, const char *, const cmd_option *o)
{
    *o->sw = o->value;
}

// Text without a leading number gives 0 and trailing text is ignored: "20ms" sets 20, "abc" sets
// 0.
static void cmd_number(cmd_config *, const char *arg, const cmd_option *o)
{
    *o->sw = atoi(arg);
}

// Keeps the option accepted without effect; without its row the parser would report it as unknown
// and the later rows would move up by one.
static void cmd_nothing(cmd_config *, const char *, const cmd_option *)
{
}

// Shares its switch with "oldui", which sets 1 where this row sets 2, so the last of the two on
// the command line decides.
static void cmd_newui(cmd_config *, const char *, const cmd_option *o)
{
    *o->sw = o->value;
    KLOG("New UI");
}

/* Dynamic payload types start at 96; anything lower cannot be telephone events. */
static void cmd_dtmf(cmd_config *, const char *arg, const cmd_option *o)
{
    // Text that is no number reads as 0 and so also ends up as 101: "0", "95" and "abc" give 101,
    // while "96" stays 96.
    int pt = atoi(arg);
    *o->sw = pt <= 95 ? 101 : pt;
}

static void cmd_pmode(cmd_config *, const char *arg, const cmd_option *o)
{
    *o->sw = atoi(arg);
    // Mode 1 turns on a second switch as well; other modes leave that switch as it is.
    if (*o->sw == 1)
        gi_reg_send_star = 1;
}

static void cmd_agent(cmd_config *c, const char *arg, const cmd_option *o)
{
    *cmd_member(c, o->member) = arg;
    // An empty text is still stored, but it does not turn the switch on.
    if (arg[0] != '\0')
        *o->sw = o->value;
}

// Base 0 lets the prefix choose the number base: "16" and "0x10" both give 16, "010" gives 8.
static void cmd_tos(cmd_config *, const char *arg, const cmd_option *o)
{
    *o->sw = (int)strtoul(arg, nullptr, 0);
}

static void cmd_relay_port(cmd_config *c, const char *arg, const cmd_option *)
{
    // The port is a number inside the config, so neither the row's switch nor its text offset can
    // describe it.
    c->relay_port = atoi(arg);
}

static void cmd_relay_passwd(cmd_config *c, const char *arg, const cmd_option *)
{
    c->relay_passwd = cmd_keep_secret(CMD_SECRET_RELAY, arg);
}

static void cmd_relay_encrypt(cmd_config *c, const char *, const cmd_option *)
{
    c->relay_encrypt = 1;
}

static void cmd_rereg(cmd_config *, const char *arg, const cmd_option *o)
{
    // Zero, negative and non-numeric intervals fall back to 10; "1" is the smallest value kept.
    int s = atoi(arg);
    *o->sw = s < 1 ? 10 : s;
}

static void cmd_rc4_key(cmd_config *, const char *arg, const cmd_option *)
{
    // The key goes to a global, not into the config. Giving it does not set gi_rc4_crypt; that
    // takes the "rc4-crypt" option.
    gs_rc4_key = cmd_keep_secret(CMD_SECRET_RC4, arg);
}

static void cmd_password(cmd_config *c, const char *arg, const cmd_option *o)
{
    // The same number picks both the config entry and the secret slot, which works because slots 0
    // to 3 are the identities' passwords.
    c->password[o->member] = cmd_keep_secret((int)o->member, arg);
}

static void cmd_gateway(cmd_config *, const char *, const cmd_option *o)
{
    *o->sw = o->value;
    // Gateway mode implies "p2p", whether or not that option is given.
    gi_p2p = 1;
}

/* Copies a secret out of argv and overwrites it there: every local user can read a process's
 * arguments (ps, /proc), so a password left in argv is a password shown to all of them. */
static const char *cmd_keep_secret(int slot, const char *arg)
{
    // The copy must succeed before the argument is overwritten, or the secret would be lost
    // altogether.
    if (!nothrow_call(false, [&] { cmd_secrets[slot] = arg; return true; }))
        return arg;   /* out of memory: the secret stays in argv, seen but still usable */
    // The cast is allowed because argument strings may be modified by the program. That holds only
    // for text from argv, so no literal may be passed in.
    char *in_argv = const_cast<char *>(arg);
    // The terminating NUL stays, so the argument remains a valid string of the same length: "abc"
    // becomes "xxx".
    memset(in_argv, 'x', strlen(in_argv));
    return cmd_secrets[slot].c_str();
}

/* ---- the parser ---- */

static void cmd_short(cmd_config *c, int opt, const char *arg)
{
    // The letters u, n, l and p fill identity 0, the same entries as "u1", "n1", "l1" and "p1";
    // for p the secret slot is shared too. Letters not listed are ignored.
    switch (opt) {
    case 's': c->server = arg; break;
    case 'x': c->stun = arg; break;
    case 'u': c->user[0] = arg; break;
    case 'n': c->display[0] = arg; break;
    case 'l': c->login[0] = arg; break;
    case 'p': c->password[0] = cmd_keep_secret(0, arg); break;
    case 'f': c->forward = arg; break;
    case 't': c->forward_type = arg; break;
    case 'e': c->expiry = arg; break;
    case 'r': gi_disable_route_field = (int)strtoul(arg, nullptr, 0); break;
    default: break;
    }
}

// Returns 0, or -1 as soon as getopt_long answers ':' for a missing argument. On -1 the empty
// texts at the end are not filled in, and the switches and secrets handled so far keep their new
// values. The config is reset at the start, the global switches are not.
int parse_cmd(int argc, char **argv, cmd_config *config)
{
    struct option table[CMD_LONG_COUNT + 1];
    // With a NULL flag and value 0, getopt_long returns 0 for each long option and tells them
    // apart by index alone. It also accepts an unambiguous beginning of a name, so a new option
    // can make a shortened form that worked before ambiguous.
    for (int i = 0; i < CMD_LONG_COUNT; i++)
        table[i] = { cmd_long_options[i].name, cmd_long_options[i].has_arg, nullptr, 0 };
    // getopt_long finds the end of the table by this row of zeros.
    table[CMD_LONG_COUNT] = { nullptr, 0, nullptr, 0 };

    *config = cmd_config{};
    optind = 0;                             /* a full restart of the parser, also in tests */
    for (;;) {
        // Set anew each round, because getopt_long writes it for long options only; -1 marks a
        // short one.
        int index = -1;
        int opt = getopt_long(argc, argv, CMD_SHORT_OPTIONS, table, &index);
        if (opt == -1)
            break;
        if (opt == ':')
            return -1;
        // An unknown option is skipped and parsing goes on, so it does not make the call fail.
        if (opt == '?')                     /* already reported by the parser */
            continue;
        if (opt == 0 && index >= 0 && index < CMD_LONG_COUNT)
            cmd_long_options[index].action(config, optarg, &cmd_long_options[index]);
        else
            cmd_short(config, opt, optarg);
    }
    // Readers of these three texts need no NULL test. user is not filled in here, so an identity
    // without a user can still be told from one given an empty text.
    for (int i = 0; i < CMD_IDENTITIES; i++) {
        if (!config->display[i])
            config->display[i] = "";
        if (!config->login[i])
            config->login[i] = "";
        if (!config->password[i])
            config->password[i] = "";
    }
    return 0;
}

// The source is the switch set by "envcfg" (1) or "syscfg" (2). With any other value the result is
// NULL, and getenv also gives NULL for an unset variable, so callers must expect it.
const char *getcfg(const char *key)
{
    if (gi_syscfg_type == 1)
        return getenv(key);
    if (gi_syscfg_type == 2)
        return getsyscfg(key);
    return nullptr;
}

void loop(void)
{
    // poll with no descriptors and no timeout sleeps without using the processor. A signal handler
    // makes it return early, so the loop puts the thread back to sleep; this function never
    // returns.
    for (;;)
        poll(nullptr, 0, -1);
}

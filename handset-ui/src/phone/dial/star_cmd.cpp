/*
 * star_cmd - the feature codes, their actions, the read-outs, the list fetch and the two resets
 * (see dial.h).
 */
#include "phone/dial/dial.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/devpath.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "flash/flash.h"
#include "httpc/httpc.h"
#include "netif/netif.h"
#include "phone/dial/borrowed.h"
#include "phone/dial/dial_sound.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

using namespace dial_sound;

// Matches typed text against a table of feature codes and runs the action of the row it equals.
// Some actions finish at once, such as a beep and a stored setting; others leave a value in
// entry_mode, which tells oninput_in_awaiting_input_state() how to take the next text. Numbers
// pass through the shared http_num: the list fetch fills it, read_out() stores what it announced
// there, and in mode 4 the next input dials it. reload_star_cmd() overlays the store's codes on
// the table, so until it has run the built-in ones apply.
char http_num[DIAL_HTTP_NUM];

constexpr int BEEP_MS      = 200;
constexpr int MESSAGE_MS   = 2000;
constexpr int REBOOT_MS    = 4000;
constexpr const char *CONFIG_PARTITIONS[] = { "/dev/fla5", "/dev/fla6", "/dev/fla7" };

// Puts the code literal in twice, as the code in use and as the built-in one, so that a replaced
// code can be given back later.
#define ROW(key, code, arg, len, action) { key, code, arg, len, action, code }

// The first matching row wins, so if the store gives two rows the same code, only the upper one
// can run. A length matters only to star_send_word, where it must equal the word's character
// count: 9 for ":transfer", 5 for ":hold".
star_cmd_row STAR_CMD[] = {
    ROW("STAR_CMD_GET_LAN_IP",           "*01",      "eth0",             0, star_get_ip),
    ROW("STAR_CMD_GET_PC_IP",            "*02",      "eth1",             0, star_get_ip),
    ROW("STAR_CMD_SET_LAN_IP",           "*03",      "eth0",             0, star_set_ip),
    ROW("STAR_CMD_SET_PC_IP",            "*04",      "eth1",             0, star_set_ip),
    ROW("STAR_CMD_GET_PHONE_NUM",        "*05",      "phone num",        0, star_get_phone_num),
    ROW("STAR_CMD_TRANSFER_KEY",         "*41",      ":transfer",        9, star_send_word),
    ROW("STAR_CMD_HOLD_KEY",             "*42",      ":hold",            5, star_send_word),
    ROW("STAR_CMD_GET_PHBOOK_NUM",       "*50",      "phone book num",   0, star_phonebook),
    ROW("STAR_CMD_DIAL_LAST_REC_NUM",    "*51",      "dial rec num",     0, star_dial_last),
    ROW("STAR_CMD_DIAL_LAST_MISSED_NUM", "*52",      "dial missed num",  0, star_dial_last),
    ROW("STAR_CMD_DIAL_LAST_DIAL_NUM",   "*53",      "dial dial num",    0, star_dial_last),
    ROW("STAR_CMD_GET_LAST_REC_NUM",     "*54",      "receive num",      0, star_get_last),
    ROW("STAR_CMD_GET_LAST_MISSED_NUM",  "*55",      "missed num",       0, star_get_last),
    ROW("STAR_CMD_GET_LAST_DIAL_NUM",    "*56",      "dial num",         0, star_get_last),
    ROW("STAR_CMD_RESET_NET_CFG",        "*06612391", "reset net",       0, reset_cfg),
    ROW("STAR_CMD_RESET_SYSCFG",         "*06613582", "reset cfg",       0, reset_syscfg),
    ROW("STAR_CMD_DO_NOT_DISTURB",       "*80",      "do not disturb",   0, star_dnd),
    ROW("STAR_CMD_DISABLE_ALL_CID",      "*81",      "disable all cid",  0, star_hide_all_cid),
    ROW("STAR_CMD_ENABLE_ALL_CID",       "*82",      "enable next cid",  0, star_show_all_cid),
    ROW("STAR_CMD_DISABLE_NEXT_CID",     "*83",      "disable next cid", 0, star_hide_next_cid),
    ROW("STAR_CMD_ENABLE_NEXT_CID",      "*84",      "enable next cid",  0, star_show_next_cid),
    { nullptr, "", nullptr, 0, nullptr, nullptr },
};

#undef ROW

// The terminating row is not counted, so store_code has one string for each real code and
// reload_star_cmd() never touches the terminator.
constexpr size_t STAR_ROWS = sizeof STAR_CMD / sizeof STAR_CMD[0] - 1;

/* The store's codes, kept for the program's life (a row points into its own). */
static std::string store_code[STAR_ROWS];

/* ---- the codes from the store ------------------------------------------------------------------ */

void reload_star_cmd(void)
{
    for (size_t i = 0; i < STAR_ROWS; i++) {
        star_cmd_row &row = STAR_CMD[i];
        const char *v = getsyscfg(row.key);
        while (v && isspace((unsigned char)*v))
            v++;
        if (v && v[0]) {
            // The text is copied first and the row then points into the copy. The pointer is taken
            // anew on each reload because assigning the string may move its buffer.
            store_code[i] = v;
            row.code = store_code[i].c_str();
        } else {
            row.code = row.builtin;
        }
    }
}

void reconfig_star_cmd(void)
{
    reload_star_cmd();
}

int matching_star_cmd(vopui_struct *r, const char *text)
{
    if (!text)
        return 0;
    for (star_cmd_row *row = STAR_CMD; row->key; row++) {
        // A row with an empty code is passed over, so empty text can never start an action.
        if (!row->code[0] || strcmp(row->code, text) != 0)
            continue;
        // Done before the action, since many actions beep or read out and need the output chosen
        // first; the flag keeps a later code from switching it again.
        if (r->hands_free == 0) {
            vopui_set_output(&r->owner, "handset");
            r->hands_free = 1;
        }
        row->action(r, row->arg, row->arg_len);
        // The action's own result is dropped: 1 says only that the text was a code, not that the
        // action succeeded.
        return 1;
    }
    return 0;
}

/* ---- shared steps ---------------------------------------------------------------------------- */

/* The text stands where the digits were typed, under the dialling screen's notes (panod keeps
 * the old strip when a screen has none). */
void dial_show(vopui_struct *r, const char *text)
{
    // Type 3 takes markup, so the text goes in after the <M mark with a line end; other types get
    // it bare.
    if (r->owner.lcd_type == 3) {
        std::string shown = std::string("disp\n<L \n<M") + text + "\n";
        ui_client_display(&r->ui, shown.c_str());
    } else {
        ui_client_display(&r->ui, text);
    }
}

void dial_beep(vopui_struct *r)
{
    // Without an audio record the sound steps do nothing, but the 200 ms pause still blocks the
    // loop.
    audio *a = rec(r);
    gain(a, ep_vol);
    tone(a, 3);
    ptime_sleep_ms(BEEP_MS);
    tone(a, 0);
}

static void set_and_save(const char *key, const char *value)
{
    setsyscfg(key, value);
    syscfg_save();
}

/* The number or address said and shown; '#', an input or the pause dials it. */
static void read_out(vopui_struct *r, const char *found)
{
    // Nothing found is announced as "0", and that "0" is then also what http_num holds.
    const char *text = found && found[0] ? found : "0";
    open_audio(&r->owner);
    audio *a = rec(r);
    if (a)
        a->ops->play_digit(a, text);
    r->entry_mode = 4;
    // The text must not lie in http_num itself, as snprintf may not copy between overlapping
    // buffers; star_get_last() therefore passes a copy.
    snprintf(http_num, sizeof http_num, "%s", text);
    dial_show(r, text);
}

/* The list of a row's argument: received, missed or dialled. */
static const char *list_of(const char *arg)
{
    // The order of the tests is free, since no argument in the table holds both words; "dial dial
    // num" and "dial num" hold neither and fall through to the dialled list.
    if (strstr(arg, "rec"))                 /* "dial rec num", "receive num" */
        return DIAL_LIST_REC;
    if (strstr(arg, "missed"))
        return DIAL_LIST_MISS;
    return DIAL_LIST_OUT;
}

/* ---- the actions -------------------------------------------------------------------------------- */

int GetIpAddr(const char *name, uint8_t *out)
{
    return netif_addr(name, out) == 0 ? 0 : -1;
}

int star_get_ip(vopui_struct *r, const char *arg, int len)
{
    (void)len;
    EVLOG(4, "ether: %s", arg);
    uint8_t a[4];
    // For eth0 the address of ppp0 is the second choice, asked only when eth0 gives none. The
    // bytes in a are read only when one lookup succeeded; otherwise the text stays empty and is
    // read out as "0".
    int found = strcmp(arg, "eth0") == 0 ? (GetIpAddr("eth0", a) == 0 || GetIpAddr("ppp0", a) == 0)
                                          : GetIpAddr(arg, a) == 0;
    char text[32] = "";
    if (found)
        snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    read_out(r, text);
    return 0;
}

int star_set_ip(vopui_struct *r, const char *arg, int len)
{
    (void)len;
    // The mode picks the interface for set_address(), 1 for eth0 and 2 for eth1. With the built-in
    // code, the text "*03192*168*0*9" then gives 192.168.0.9.
    r->entry_mode = strcmp(arg, "eth1") == 0 ? 2 : 1;
    setsyscfg("DIS_POUND_KEY_AS_DIGIT_THIS", "1");
    return 0;
}

int star_get_phone_num(vopui_struct *r, const char *arg, int len)
{
    (void)arg;
    (void)len;
    // Only the exact types "H323" and "SIP" have a number key; with another type, or an unset key,
    // the number is empty and "0" is read out.
    const char *type = getsyscfg("ENDPOINT_TYPE");
    const char *v = nullptr;
    if (type && strcmp(type, "H323") == 0)
        v = getsyscfg("H323_PHONE_NUM");
    else if (type && strcmp(type, "SIP") == 0)
        v = getsyscfg("SIP_LOCAL_PHONE_NUM");
    char number[VOPUI_NUMBER];
    snprintf(number, sizeof number, "%s", v ? v : "");
    read_out(r, number);
    return 0;
}

int star_send_word(vopui_struct *r, const char *arg, int len)
{
    if (arg && arg[0])
        vopctrl_write(r, arg, (size_t)len);
    return 0;
}

int star_phonebook(vopui_struct *r, const char *arg, int len)
{
    (void)arg;
    (void)len;
    dial_beep(r);
    // Mode 3 makes the next text a phone-book position: with the built-in code, "*5012" asks for
    // position 12.
    r->entry_mode = 3;
    set_and_save("DIS_POUND_KEY_AS_DIGIT_THIS", "1");
    return 0;
}

int star_dial_last(vopui_struct *r, const char *arg, int len)
{
    (void)len;
    // The fetch result is not needed here: a failure leaves http_num empty, and vopui_dial() takes
    // an empty number as a redial of last_number.
    httpc_get_num(list_of(arg));
    open_audio(&r->owner);
    std::string number = http_num;
    vopui_dial(r, nullptr, number.c_str());
    return 0;
}

int star_get_last(vopui_struct *r, const char *arg, int len)
{
    (void)len;
    httpc_get_num(list_of(arg));
    std::string number = http_num;
    read_out(r, number.c_str());
    return 0;
}

int star_dnd(vopui_struct *r, const char *arg, int len)
{
    (void)arg;
    (void)len;
    dial_beep(r);
    // One code serves both ways: each use flips the state, and the new state is stored as "1" or
    // "0".
    r->dnd = !r->dnd;
    set_and_save("ENABLE_DO_NOT_DISTURB", r->dnd ? "1" : "0");
    return 0;
}

int star_hide_all_cid(vopui_struct *r, const char *arg, int len)
{
    (void)arg;
    (void)len;
    dial_beep(r);
    // The record is changed for the running program and the store for later starts, so both must
    // be kept in step.
    r->hide_all_cid = 1;
    set_and_save("DISABLE_ALL_CID", "1");
    return 0;
}

int star_show_all_cid(vopui_struct *r, const char *arg, int len)
{
    (void)arg;
    (void)len;
    dial_beep(r);
    r->hide_all_cid = 0;
    set_and_save("DISABLE_ALL_CID", "0");
    return 0;
}

int star_hide_next_cid(vopui_struct *r, const char *arg, int len)
{
    (void)arg;
    (void)len;
    dial_beep(r);
    // Held in the record only, 3 to hide and 2 to show; unlike the all-calls setting, nothing is
    // written to the store.
    r->next_cid = 3;
    return 0;
}

int star_show_next_cid(vopui_struct *r, const char *arg, int len)
{
    (void)arg;
    (void)len;
    dial_beep(r);
    r->next_cid = 2;
    return 0;
}

/* ---- the resets ---------------------------------------------------------------------------------- */

int reset_cfg(vopui_struct *r, const char *arg, int len)
{
    (void)arg;
    (void)len;
    EVLOG(4, "!!!!!!  reset network config !!!!!!!!!!!");
    dial_beep(r);
    setsyscfg("DEFAULT_ROUTE", "192.168.0.254");
    setsyscfg("ETH0_IPADDR", "192.168.0.1");
    setsyscfg("ETH0_MODE", "FIXED");
    setsyscfg("ETH1_IPADDR", "192.168.5.1");
    setsyscfg("ETH1_MODE", "FIXED");
    // Applied and saved only after all five values are set, so that addresses, modes and route
    // take effect together. The message then stays for two seconds before the call is ended.
    syscfg_apply();
    syscfg_save();
    dial_show(r, "NET CFG RESTED!");
    ptime_sleep_ms(MESSAGE_MS);
    vopui_clear_call(r);
    return 0;
}

/* The configuration partitions erased, each with zeros to its end.  0 or -1. */
static int reset(void)
{
    return flash_erase(CONFIG_PARTITIONS, sizeof CONFIG_PARTITIONS / sizeof CONFIG_PARTITIONS[0],
                       nullptr);
}

int reset_syscfg(vopui_struct *r, const char *arg, int len)
{
    (void)arg;
    (void)len;
    EVLOG(4, "!!!!!!  reset system config !!!!!!!!!!!");
    dial_beep(r);
    if (r->owner.lcd_type == 3)
        dial_show(r, "  ");                 /* the digits line blanked, as "DTMF:" does */
    else
        ui_client_display(&r->ui, "DTMF:  ");
    dial_show(r, "START RESET");
    // A failed erase is only logged; the pause and the reboot request follow either way.
    if (reset() < 0) {
        printf(" RESET syscfg fail !!!! \n ");
        fflush(stdout);
    }
    ptime_sleep_ms(REBOOT_MS);
    dial_show(r, "REBOOTING...");
    reboot_device();
    return 0;
}

int reboot_device(void)
{
    // O_NONBLOCK keeps the screen from hanging: on a FIFO with no reader, a write-only open fails
    // at once instead of waiting.
    int fd = open(devpath(DIAL_SVCCTL).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    size_t n = strlen(DIAL_REBOOT);
    // The length leaves out the closing NUL, and a partly written command counts as a failure.
    if (write(fd, DIAL_REBOOT, n) != (ssize_t)n) {
        fprintf(stderr, "write occured error\n");
        close(fd);
        return -1;
    }
    close(fd);                              /* the controller holds its own end open */
    return 0;
}

/* ---- the list fetch ------------------------------------------------------------------------------ */

int httpc_get_num(const char *url)
{
    // Cleared before anything can fail, so an early return never leaves the previous number to be
    // dialled or read out.
    http_num[0] = '\0';
    char host[HTTPC_HOST], path[HTTPC_HOST];
    uint16_t port = 0;
    if (httpcParseURL(url, host, &port, path) < 0)
        return -1;
    httpc_client *c = httpcOpenClient(host, port);
    if (!c) {
        EVLOG(2, "FAILED");
        return -1;
    }
    if (httpcInitRequest(c, HTTPC_GET, path) == 0) {
        httpcSetContentType(c, "text/html");
        int sent = -1;
        // Stops at the first send that succeeds, and gives up after DIAL_SEND_TRIES failures
        // without waiting between them.
        for (int i = 0; i < DIAL_SEND_TRIES && sent < 0; i++)
            sent = httpcSendRequest(c);
        if (sent >= 0) {
            int status = httpcGetResponse(c, 1);
            if (status == 200) {
                // One byte more than the read limit, so body[n] is still inside when all 128 bytes
                // arrive; the copy into http_num then keeps 127. A body of "1234\n5678" gives
                // "1234", and one without a line end is kept whole up to that limit.
                char body[DIAL_HTTP_NUM + 1] = {};
                int n = httpcReadResponse(c, body, (int)DIAL_HTTP_NUM);
                if (n > 0) {
                    body[n] = '\0';
                    body[strcspn(body, "\n")] = '\0';
                    snprintf(http_num, sizeof http_num, "%s", body);
                }
            } else {
                EVLOG(2, "FAILED");
            }
        }
    }
    httpcCloseClient(c);
    // Success is judged by the text alone, so a failed send, another status and an empty first
    // line all give -1.
    return http_num[0] ? 0 : -1;
}

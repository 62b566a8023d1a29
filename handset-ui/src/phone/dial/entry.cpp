/*
 * entry - what a text typed on the dialling screen means, by the entry mode a code left: a
 * number to dial on SND, an interface address, a phone-book position, or the shown read-out.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ptime.h"
#include "phone/dial/borrowed.h"
#include "phone/dial/dial.h"
#include "phone/dial/dial_sound.h"
#include "syscfg/syscfg.h"
#include "vop/vopui.h"

using namespace dial_sound;

constexpr int    MESSAGE_MS   = 2000;
constexpr size_t ADDRESS_MAX  = 127;

/* The length of the code in use under key (3 when none is found). */
static size_t code_length(const char *key)
{
    for (const star_cmd_row *row = STAR_CMD; row->key; row++)
        if (strcmp(row->key, key) == 0 && row->code[0])
            return strlen(row->code);
    return 3;
}

/* The typed text after the code, or "" when the text is no longer than it. */
static std::string after_code(const char *text, const char *key)
{
    size_t n = code_length(key);
    return strlen(text) > n ? std::string(text + n) : std::string();
}

/*
 * An address typed with '*' between its groups: exactly four groups of one to three digits,
 * each at most 255.  The dotted text into out; 0, or -1.
 */
static int typed_address(const std::string &typed, std::string *out)
{
    std::string text = typed.substr(0, ADDRESS_MAX);
    int groups = 0, count = 0, value = 0;
    out->clear();
    for (size_t i = 0; i <= text.size(); i++) {
        char ch = i < text.size() ? text[i] : '*';      /* the end closes the last group */
        if (ch == '*') {
            if (count == 0 || value > 255 || ++groups > 4)
                return -1;
            if (i < text.size())
                *out += '.';
            count = value = 0;
        } else if (ch >= '0' && ch <= '9') {
            if (++count > 3)
                return -1;
            value = value * 10 + (ch - '0');
            *out += ch;
        } else {
            return -1;
        }
    }
    return groups == 4 ? 0 : -1;
}

/* A message for two seconds, then the call is ended. */
static void tell_and_end(vopui_struct *r, const char *text)
{
    dial_show(r, text);
    ptime_sleep_ms(MESSAGE_MS);
    vopui_clear_call(r);
}

static int set_address(vopui_struct *r, const char *text)
{
    int lan = r->entry_mode == 1;
    std::string address;
    if (typed_address(after_code(text, lan ? "STAR_CMD_SET_LAN_IP" : "STAR_CMD_SET_PC_IP"),
                      &address) < 0) {
        tell_and_end(r, "ERROR IP ADDR!");
        return -1;
    }
    setsyscfg(lan ? "ETH0_IPADDR" : "ETH1_IPADDR", address.c_str());
    setsyscfg(lan ? "ETH0_MODE" : "ETH1_MODE", "FIXED");
    syscfg_apply();
    syscfg_save();
    tell_and_end(r, "IP ADDR SETTED");
    return 0;
}

static int dial_phonebook(vopui_struct *r, const char *event, const char *text)
{
    int location = atoi(after_code(text, "STAR_CMD_GET_PHBOOK_NUM").c_str());
    char number[VOPUI_NUMBER] = {};
    if (get_number_by_index(location, number) < 0)
        number[0] = '\0';
    number[sizeof number - 1] = '\0';
    if (!number[0]) {
        tell_and_end(r, "EMPTY NUMBER!");
        return -1;
    }
    printf("phone book num = [%s]; index = %d \n", number, location);
    return vopui_dial(r, event, number);
}

int oninput_in_awaiting_input_state(ui_client *ctx, const char *event, const char *text_in)
{
    vopui_struct *r = reinterpret_cast<vopui_struct *>(ctx);
    const char *text = text_in ? text_in : "";
    switch (r->entry_mode) {
    case 4: {
        quiet(rec(r));
        r->entry_mode = 0;
        std::string number = http_num;
        vopui_dial(r, event, number.c_str());
        return 0;
    }
    case 1:
    case 2:
        return set_address(r, text);
    case 3:
        return dial_phonebook(r, event, text);
    default:
        snprintf(r->input_number, sizeof r->input_number, "%s", text);
        return 0;
    }
}

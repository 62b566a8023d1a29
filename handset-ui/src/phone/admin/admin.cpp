/*
 * admin - the admin password check and the states of the admin and advanced menus.
 * Sections: the password check; the admin menu and its choices; the extension number; the
 * code and password changes; ACP/PA and PBX mode; the advanced menu, gain and comfort noise.
 * Every state hands an incoming call to the idle screen (menu_incoming_call).
 * Typed passwords and codes are compared and stored, never printed or logged.
 */
#include "phone/admin/admin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "phone/menu/menu.h"
#include "syscfg/syscfg.h"
#include "vop/vopui.h"

// Runs the password-guarded settings screens as a state machine. Each state is a table of event
// names and handlers. A handler usually shows a screen or prompt and loads the next table through
// load(); one that loads nothing leaves the present table in force, which is how a wrong entry is
// asked for again. cur_menu and the menus' selected fields decide what a choice means. Two values
// outlive a handler: g_string_buf keeps the first entry of a new code for comparison with its
// repetition, and tmp_pbx_mode keeps a chosen mode until it is confirmed.
char g_string_buf[ADMIN_STRING];
// Holds '1' or '2' once pbx_choose has accepted a key, and 0 after admin_forget.
char tmp_pbx_mode;

// Size of the buffers for screens with inserted values; snprintf cuts a longer text at 255
// characters.
constexpr size_t ADMIN_SCREEN = 256;

// Used by both password_check and advanced_check, which stay in their own state while it is shown.
static const char *const MISMATCHED_PASSWORD_PROMPT =
    "<i2\ndisp\n<MMismatched Password\n<Mplease enter again:\n<M \n\nnotify\n"
    "<MPress END to cancel\n";
static const char *const PA_SCREEN =
    "disp\n<MPA Mode\n\nnotify\n<MPress SND to toggle mode\n<MPress END to exit\n";
static const char *const ACP_SCREEN =
    "disp\n<MACP Mode\n\nnotify\n<MPress SND to toggle mode\n<MPress END to exit\n";
static const char *const CNG_ON_SCREEN =
    "disp\n<MCNG On\n\nnotify\n<MPress SND to toggle\n<MPress END to exit\n";
static const char *const CNG_OFF_SCREEN =
    "disp\n<MCNG Off\n\nnotify\n<MPress SND to toggle\n<MPress END to exit\n";

// Declared ahead because the tables below name the handlers, while the handlers in turn load those
// tables.
static int password_check(ui_client *ctx, const char *event, const char *data);
static int password_back(ui_client *ctx, const char *event, const char *data);
static int admin_key(ui_client *ctx, const char *event, const char *data);
static int admin_choice(ui_client *ctx, const char *event, const char *data);
static int admin_back(ui_client *ctx, const char *event, const char *data);
static int admin_return(ui_client *ctx, const char *event, const char *data);
static int extension_edit(ui_client *ctx, const char *event, const char *data);
static int extension_store(ui_client *ctx, const char *event, const char *data);
static int secu_old(ui_client *ctx, const char *event, const char *data);
static int secu_new(ui_client *ctx, const char *event, const char *data);
static int secu_repeat(ui_client *ctx, const char *event, const char *data);
static int passwd_old(ui_client *ctx, const char *event, const char *data);
static int passwd_new(ui_client *ctx, const char *event, const char *data);
static int passwd_repeat(ui_client *ctx, const char *event, const char *data);
static int advanced_check(ui_client *ctx, const char *event, const char *data);
static int pa_toggle(ui_client *ctx, const char *event, const char *data);
static int pbx_choose(ui_client *ctx, const char *event, const char *data);
static int pbx_save(ui_client *ctx, const char *event, const char *data);
static int pbx_back(ui_client *ctx, const char *event, const char *data);
static int advanced_key(ui_client *ctx, const char *event, const char *data);
static int advanced_choice(ui_client *ctx, const char *event, const char *data);
static int advanced_back(ui_client *ctx, const char *event, const char *data);
static int advanced_return(ui_client *ctx, const char *event, const char *data);
static int gain_store(ui_client *ctx, const char *event, const char *data);
static int cng_toggle(ui_client *ctx, const char *event, const char *data);

#define ADMIN_CALL_ROW { "OnIncomingCall", menu_incoming_call }
// Expands to two rows, so it stands in a table like two ordinary list items. Cancel and timeout
// share one handler in every table here except sbb_change_mode_state, which writes the two rows
// out.
#define ADMIN_END_ROWS(back) { "OnESCKeyPress", back }, { "OnTimedOut", back }

const ui_state_row waiting_password_state[] = {
    { "OnInput", password_check }, ADMIN_END_ROWS(password_back), ADMIN_CALL_ROW, { nullptr, nullptr },
};
// Stays in force on the leaf screens of choices 1 to 3, and on that of choice 0 when no number is
// stored. That is why admin_choice and admin_back look at cur_menu before they act.
const ui_state_row admin_menu_state[] = {
    { "OnKeyPress", admin_key },          { "OnLRKeyPress", admin_key },
    { "OnEnterKeyPress", admin_choice },  { "OnMenuChoice", admin_choice },
    ADMIN_END_ROWS(admin_back),           ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row extension_number_config_state[] = {
    { "OnSTOKeyPress", extension_edit }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row waiting_extension_number_state[] = {
    { "OnInput", extension_store }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row waiting_old_security_code_state[] = {
    { "OnInput", secu_old }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row waiting_new_security_code_state[] = {
    { "OnInput", secu_new }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row waiting_security_code_confirm_state[] = {
    { "OnInput", secu_repeat }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row waiting_old_admin_passwd_state[] = {
    { "OnInput", passwd_old }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row waiting_new_admin_passwd_state[] = {
    { "OnInput", passwd_new }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row waiting_admin_passwd_confirm_state[] = {
    { "OnInput", passwd_repeat }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row waiting_advanced_password_state[] = {
    { "OnInput", advanced_check }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row pa_mode_config_state[] = {
    { "OnEnterKeyPress", pa_toggle }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row sbb_mode_config_state[] = {
    { "OnKeyPress", pbx_choose }, ADMIN_END_ROWS(admin_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
// Cancel goes back one step to the mode screen, while a timeout goes all the way to the admin
// menu.
const ui_state_row sbb_change_mode_state[] = {
    { "OnSTOKeyPress", pbx_save }, { "OnESCKeyPress", pbx_back }, { "OnTimedOut", admin_return },
    ADMIN_CALL_ROW, { nullptr, nullptr },
};
// Also serves the fixed note of choice 1, which loads no table of its own.
const ui_state_row advanced_menu_state[] = {
    { "OnKeyPress", advanced_key },          { "OnLRKeyPress", advanced_key },
    { "OnEnterKeyPress", advanced_choice },  { "OnMenuChoice", advanced_choice },
    ADMIN_END_ROWS(advanced_back),           ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row waiting_gain_state[] = {
    { "OnInput", gain_store }, ADMIN_END_ROWS(advanced_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};
const ui_state_row cng_config_state[] = {
    { "OnEnterKeyPress", cng_toggle }, ADMIN_END_ROWS(advanced_return), ADMIN_CALL_ROW, { nullptr, nullptr },
};

// The record begins with its ui_client, so both pointers hold the same address. A context that is
// not the start of a vopui_struct must not be passed here.
static vopui_struct *rec(ui_client *ctx) { return reinterpret_cast<vopui_struct *>(ctx); }

/* Exact comparison with a store value; an absent or empty value matches nothing. */
static bool matches(const char *stored, const char *typed)
{
    // Without the test for an empty stored value, an empty entry would pass when no password is
    // set, as strcmp of "" and "" gives 0.
    return stored && stored[0] && typed && strcmp(stored, typed) == 0;
}

/* The first character of a flag, an absent one counting as empty. */
static bool flag_on(const char *key)
{
    const char *v = getsyscfg(key);
    // "1" is on; "0", an empty value and an absent key are all off.
    return v && v[0] == '1';
}

const char *admin_advanced_code(void)
{
    const char *v = getsyscfg(ADMIN_CODE_KEY);
    // The default stands in only for an absent key. A key set to an empty value is returned as it
    // is, and matches() then accepts nothing for it.
    return v ? v : ADMIN_CODE_DEFAULT;
}

static void load(ui_client *ctx, const char *name, const ui_state_row *table)
{
    // Every state loaded here gets the same MENU_TIMEOUT, and loading the current state again
    // passes it anew, as the key handlers do after each key.
    ui_client_load_state(ctx, name, table, MENU_TIMEOUT);
}

static void open_admin_menu(ui_client *ctx)
{
    // The screen and its table have to change together, or the next key would go to the handlers
    // of the state just left.
    menu_show(rec(ctx), &admin_menu);
    load(ctx, "admin_menu", admin_menu_state);
}

static void open_advanced_menu(ui_client *ctx)
{
    menu_show(rec(ctx), &advanced_menu);
    load(ctx, "advanced_menu", advanced_menu_state);
}

static void open_setup_menu(ui_client *ctx)
{
    menu_show(rec(ctx), &setup_menu);
    load(ctx, "setup_menu", setup_menu_state);
}

// Has the handler signature so that it can be a table row for cancel and timeout, and also the
// last step of extension_store and pbx_save.
static int admin_return(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    open_admin_menu(ctx);
    return 0;
}

// The counterpart for the advanced menu's own screens; gain_store ends in it too.
static int advanced_return(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    open_advanced_menu(ctx);
    return 0;
}

/* A value screen, as a leaf of the menu it was chosen in. */
static void show_leaf(ui_client *ctx, const char *screen)
{
    // Loads no state. A caller whose screen needs keys of its own loads a table afterwards;
    // otherwise the menu's table stays in force and its back handler returns to the parent.
    ui_client_display_menu(ctx, screen);
    menu_enter_leaf(rec(ctx));
}

/* ---- the password check --------------------------------------------------------------------- */

void admin_forget(void)
{
    // Clears the whole buffer, as it can still hold a code typed in a change that was finished or
    // given up.
    memset(g_string_buf, 0, sizeof g_string_buf);
    tmp_pbx_mode = 0;
}

static int password_check(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    // One prompt leads to two menus, and the entry decides which. The admin password is tried
    // first, so if both values are the same the admin menu opens.
    if (matches(getsyscfg("ADMIN_PASSWORD"), data))
        open_admin_menu(ctx);
    else if (matches(admin_advanced_code(), data))
        open_advanced_menu(ctx);
    else
        ui_client_menu_input_password2(ctx, MISMATCHED_PASSWORD_PROMPT, "ALPHABET", 0, nullptr);
    return 0;
}

static int password_back(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    open_setup_menu(ctx);
    return 0;
}

/* ---- the admin menu ------------------------------------------------------------------------- */

static int admin_key(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    // The key is handled first, then the same table is loaded again with a new timeout.
    menu_key(rec(ctx), data);
    load(ctx, "admin_menu", admin_menu_state);
    return 0;
}

static int admin_back(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // On a leaf, back goes up one level: the parent list is shown and no table is loaded, because
    // admin_menu_state is still in force. On the list itself it leaves for the setup menu.
    if (cur_menu == &leaf_menu && leaf_menu.parent)
        menu_show(rec(ctx), leaf_menu.parent);
    else
        open_setup_menu(ctx);
    return 0;
}

static void show_pbx_mode(ui_client *ctx)
{
    // Any value other than '2', an unset one included, is shown as the first mode.
    if (rec(ctx)->pbx_mode == '2')
        ui_client_display_menu(ctx, "disp\n<MCurrent Mode:\n<MSwiftBroadband Mode\n\nnotify\n"
                                    "<MPress 1 to select NVM\n<MPress 2 to select SBM\n"
                                    "<MPress END to exit\n");
    else
        ui_client_display_menu(ctx, "disp\n<MCurrent Mode:\n<M  Vextal Mode  \n\nnotify\n"
                                    "<MPress 1 to select NVM\n<MPress 2 to select SBM\n"
                                    "<MPress END to exit\n");
}

static void choose_extension(ui_client *ctx)
{
    char screen[ADMIN_SCREEN];
    const char *num = getsyscfg("SIP_LOCAL_PHONE_NUM");
    // Without a number no new table is loaded. admin_menu_state has no row for STO, so editing
    // cannot start from this screen, and END is handled by admin_back.
    if (!num || !num[0]) {
        show_leaf(ctx, "disp\n<MExtension number\n<M \n<MNo set\n\nnotify\n<MPress END to exit\n");
        return;
    }
    snprintf(screen, sizeof screen, "disp\n<MExtension number\n<M \n<M%s\n\nnotify\n"
             "<MPress STO to edit\n<MPress END to exit\n", num);
    show_leaf(ctx, screen);
    // This table adds STO for editing; its END goes through admin_return, which shows the list and
    // loads the menu's table again.
    load(ctx, "extension_number_config", extension_number_config_state);
}

static void choose_network(ui_client *ctx, int which)
{
    char screen[ADMIN_SCREEN], addr[ADMIN_NET_TEXT], mask[ADMIN_NET_TEXT], gw[ADMIN_NET_TEXT];
    // Choice 1 shows the address alone, or just a DHCP note when ETH0_MODE is "AUTO". Choice 2
    // skips that test and shows address, mask and gateway in either mode.
    if (which == 1) {
        const char *mode = getsyscfg("ETH0_MODE");
        if (mode && strcmp(mode, "AUTO") == 0) {
            show_leaf(ctx, "disp\n<M \n<M  DHCP enable  \n\nnotify\n<MPress END to exit\n");
            return;
        }
        admin_if_addr(addr);
        snprintf(screen, sizeof screen, "disp\n<MStatic IP Address\n<M \n<M%s\n\nnotify\n"
                 "<MPress END to exit\n", addr);
        show_leaf(ctx, screen);
        return;
    }
    admin_if_addr(addr);
    admin_if_mask(mask);
    admin_default_gateway(gw);
    snprintf(screen, sizeof screen, "disp\n<M \n<MADDR:%s\n<MMASK:%s\n<MGW:%s\n\nnotify\n"
             "<MPress END to exit\n", addr, mask, gw);
    show_leaf(ctx, screen);
}

static void choose_sip_server(ui_client *ctx)
{
    char screen[ADMIN_SCREEN];
    const char *proxy = getsyscfg("SIP_PROXY");
    // Only an absent key is reported as not set; an empty value appears as an empty line.
    if (!proxy) {
        show_leaf(ctx, "disp\n<MSIP Server Address\n<M \n<MNot set\n\nnotify\n"
                       "<MPress END to exit\n");
        return;
    }
    snprintf(screen, sizeof screen, "disp\n<MSIP Server Address\n<M \n<M%s\n\nnotify\n"
             "<MPress END to exit\n", proxy);
    show_leaf(ctx, screen);
}

/* SND acts only on the list itself: on a leaf screen of the admin menu it does nothing. */
static int admin_choice(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // The menu's table is still loaded on some leaves, so without this test SND there would run
    // the switch again.
    if (cur_menu != &admin_menu)
        return 0;
    // The cases are positions in admin_menu, so moving an entry there means renumbering it here.
    switch (admin_menu.selected) {
    case 0:
        choose_extension(ctx);
        break;
    case 1:
    case 2:
        choose_network(ctx, admin_menu.selected);
        break;
    case 3:
        choose_sip_server(ctx);
        break;
    // Choices 4 to 6 ask for typed text and enter no leaf. Each loads the table whose OnInput
    // handler will take the text.
    case 4:
        ui_client_input_password2(ctx, "<i2\ndisp\n<MPlease Enter Old\n<MSecurity Code:\n<M \n\n"
            "notify\n<MPress SND to confirm\n<MPress END to cancel\n", "DTMF", 0, nullptr);
        load(ctx, "waiting_old_security_code", waiting_old_security_code_state);
        break;
    case 5:
        ui_client_input_password2(ctx, "<i2\ndisp\n<MPlease Enter Old\n<MAdmin Password:\n<M \n\n"
            "notify\n<MPress SND to confirm\n<MPress END to cancel\n", "ALPHABET", 0, nullptr);
        load(ctx, "waiting_old_admin_passwd", waiting_old_admin_passwd_state);
        break;
    case 6:
        ui_client_menu_input_password2(ctx, "<i2\ndisp\n<MEnter Advanced:\n<MSetup Password:\n"
            "<M \n\nnotify\n<MPress SND to confirm\n<MPress END to cancel\n", "ALPHABET", 0,
            nullptr);
        load(ctx, "waiting_advanced_password", waiting_advanced_password_state);
        break;
    case 7:
        // The screen is chosen from the stored flag each time, so it shows what pa_toggle last
        // set.
        show_leaf(ctx, flag_on("PA_MODE_ENABLE") ? PA_SCREEN : ACP_SCREEN);
        load(ctx, "PA_MODE_CONFIG", pa_mode_config_state);
        break;
    case 8:
        show_pbx_mode(ctx);
        // show_pbx_mode only displays, because pbx_back uses it as well. Entering the leaf here,
        // once, keeps a return from the confirmation from entering it a second time.
        menu_enter_leaf(rec(ctx));
        load(ctx, "SBB_MODE_CONFIG", sbb_mode_config_state);
        break;
    default:
        break;
    }
    return 0;
}

/* ---- the extension number ------------------------------------------------------------------- */

static int extension_edit(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    ui_client_input2(ctx, "<i1\ndisp\n<MEnter Extension Number:\n<M \n\nnotify\n"
                     "<MPress SND to confirm\n<MPress END to cancel\n", "DTMF", 0, nullptr);
    load(ctx, "waiting_extension_number", waiting_extension_number_state);
    return 0;
}

static int extension_store(ui_client *ctx, const char *event, const char *data)
{
    // A null entry is stored as an empty string, and choose_extension then reports that no number
    // is set.
    setsyscfg("SIP_LOCAL_PHONE_NUM", data ? data : "");
    syscfg_save();
    return admin_return(ctx, event, data);
}

/* ---- the code and password changes ---------------------------------------------------------- */

/* The three steps of a change, the same for the security code and the admin password. */
struct admin_change {
    // Names both the value the old entry is checked against and the one the new entry replaces.
    const char         *key;
    // The input mode for all the prompts of one change, so the old, new and repeated values can
    // use the same characters.
    const char         *charset;
    const char         *new_prompt;        /* the old one was right */
    const char         *old_error;         /* the old one was wrong */
    const char         *repeat_prompt;     /* after the first entry */
    const char         *mismatch_prompt;   /* the repetition differs */
    const char         *new_state, *repeat_state;
    // The handlers in these tables must pass on the same admin_change; otherwise a later step
    // would store the value under the other key.
    const ui_state_row *new_table, *repeat_table;
};

// Filled by position. Nearly all the fields are plain strings, so two in the wrong order would
// still compile and show the wrong prompt or load under the wrong name.
static const admin_change secu_change = {
    "SECU_CODE", "DTMF",
    "<i2\ndisp\n<MPlease Enter New\n<MSecurity Code:\n<M \n\nnotify\n<MPress SND to confirm\n"
    "<MPress END to cancel\n",
    "<i2\ndisp\n<MSecurity Code Error\n<Mplease enter again:\n<M \n\nnotify\n"
    "<MPress SND to confirm\n<MPress END to cancel\n",
    "<i2\ndisp\n<MPlease Repeat New\n<MSecurity Code:\n<M \n\nnotify\n<MPress SND to confirm\n"
    "<MPress END to cancel\n",
    "<i2\ndisp\n<MMismatched New Code\n<Mplease enter again:\n<M \n\nnotify\n"
    "<MPress SND to confirm\n<MPress END to cancel\n",
    "waiting_new_security_code", "waiting_security_code_confirm",
    waiting_new_security_code_state, waiting_security_code_confirm_state,
};

// Follows secu_change field by field, but takes letters as well, since an admin password is not
// limited to the keypad's digits.
static const admin_change passwd_change = {
    "ADMIN_PASSWORD", "ALPHABET",
    "<i2\ndisp\n<MPlease Enter New\n<MAdmin Password:\n<M \n\nnotify\n<MPress SND to confirm\n"
    "<MPress END to cancel\n",
    "<i2\ndisp\n<MPassword Error\n<Mplease enter again:\n<M \n\nnotify\n<MPress SND to confirm\n"
    "<MPress END to cancel\n",
    "<i2\ndisp\n<MPlease Repeat New\n<MAdmin Password:\n<M \n\nnotify\n<MPress SND to confirm\n"
    "<MPress END to cancel\n",
    "<i2\ndisp\n<MMismatched Password\n<Mplease enter again:\n<M \n\nnotify\n"
    "<MPress SND to confirm\n<MPress END to cancel\n",
    "waiting_new_admin_passwd", "waiting_admin_passwd_confirm",
    waiting_new_admin_passwd_state, waiting_admin_passwd_confirm_state,
};

static void change_prompt(ui_client *ctx, const admin_change &c, const char *prompt)
{
    ui_client_input_password2(ctx, prompt, c.charset, 0, nullptr);
}

static void change_old(ui_client *ctx, const admin_change &c, const char *typed)
{
    // A wrong entry changes only the prompt. The state stays loaded, so the next input comes back
    // to this check.
    if (!matches(getsyscfg(c.key), typed)) {
        change_prompt(ctx, c, c.old_error);
        return;
    }
    change_prompt(ctx, c, c.new_prompt);
    load(ctx, c.new_state, c.new_table);
}

/* No length or content rule applies to the new value. */
static void change_new(ui_client *ctx, const admin_change &c, const char *typed)
{
    // A longer entry is cut to fit the buffer. Its full repetition then differs from what is kept,
    // so it ends in the mismatch prompt and is not stored.
    snprintf(g_string_buf, sizeof g_string_buf, "%s", typed ? typed : "");
    change_prompt(ctx, c, c.repeat_prompt);
    load(ctx, c.repeat_state, c.repeat_table);
}

static void change_repeat(ui_client *ctx, const admin_change &c, const char *typed)
{
    // After "1234" and then "1243" the user is asked again, and "1234" now succeeds. To choose
    // another new value the user has to cancel and start the change again.
    if (!typed || strcmp(typed, g_string_buf) != 0) {
        change_prompt(ctx, c, c.mismatch_prompt);   /* the first entry is still kept */
        return;
    }
    // The value has to be set first, because neither of the next two calls is given it.
    setsyscfg(c.key, g_string_buf);
    syscfg_apply();
    syscfg_save();
    open_admin_menu(ctx);
}

// These six adapters tie one change record to the handler signature the tables need, so both
// dialogues run through the same three steps.
static int secu_old(ui_client *ctx, const char *, const char *data) { change_old(ctx, secu_change, data); return 0; }
static int secu_new(ui_client *ctx, const char *, const char *data) { change_new(ctx, secu_change, data); return 0; }
static int secu_repeat(ui_client *ctx, const char *, const char *data) { change_repeat(ctx, secu_change, data); return 0; }
static int passwd_old(ui_client *ctx, const char *, const char *data) { change_old(ctx, passwd_change, data); return 0; }
static int passwd_new(ui_client *ctx, const char *, const char *data) { change_new(ctx, passwd_change, data); return 0; }
static int passwd_repeat(ui_client *ctx, const char *, const char *data) { change_repeat(ctx, passwd_change, data); return 0; }

static int advanced_check(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    // Unlike password_check, this accepts only the advanced code; the admin password opens nothing
    // here. A wrong entry leaves this state loaded for another try.
    if (matches(admin_advanced_code(), data))
        open_advanced_menu(ctx);
    else
        ui_client_menu_input_password2(ctx, MISMATCHED_PASSWORD_PROMPT, "ALPHABET", 0, nullptr);
    return 0;
}

/* ---- ACP/PA and PBX mode -------------------------------------------------------------------- */

static int pa_toggle(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // The new mode comes from the stored flag: "1" turns to ACP and stores "0", while "0" or no
    // value turns to PA and stores "1". The table stays loaded, so the next press reads the new
    // flag and turns it back.
    bool pa = !flag_on("PA_MODE_ENABLE");
    ui_client_display_menu(ctx, pa ? PA_SCREEN : ACP_SCREEN);
    setsyscfg("PA_MODE_ENABLE", pa ? "1" : "0");
    syscfg_apply();
    syscfg_save();
    return 0;
}

static int pbx_choose(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    // Null data becomes a zero character, which is neither key, so the mode screen stays as it is.
    char key = data ? data[0] : '\0';
    if (key == '1')
        ui_client_display_menu(ctx, "disp\n<MChanging mode to:\n<M  Vextal Mode  \n"
            "M               \n<MAre you sure you want to\n<M       save change?       \n\n"
            "notify\n<MPress STO to save\n<MPress END to exit\n");
    else if (key == '2')
        ui_client_display_menu(ctx, "disp\n<M   Changing mode to:   \n<MSwitftBroadband Mode\n"
            "M               \n<MAre you sure you want to\n<M       save change?       \n\n"
            "notify\n<MPress STO to save\n<MPress END to exit\n");
    else
        return 0;
    // Only '1' or '2' gets this far. Nothing is stored until STO runs pbx_save, and the table
    // loaded next has no row for digit keys, so the choice cannot change while the confirmation is
    // shown.
    tmp_pbx_mode = key;
    load(ctx, "SBB_CHANGE_MODE", sbb_change_mode_state);
    return 0;
}

static int pbx_save(ui_client *ctx, const char *event, const char *data)
{
    // The store takes a string, so the single character gets a terminator: '2' becomes "2".
    char mode[2] = { tmp_pbx_mode, '\0' };
    setsyscfg("PBX_MODE", mode);
    printf("save pbx mode: %s\n", mode);
    syscfg_apply();
    syscfg_save();
    // show_pbx_mode reads the record and not PBX_MODE, so without this line it would go on showing
    // the old mode.
    rec(ctx)->pbx_mode = tmp_pbx_mode;
    return admin_return(ctx, event, data);
}

static int pbx_back(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // Shows the mode screen again without entering a leaf. The abandoned key stays in
    // tmp_pbx_mode, but pbx_choose overwrites it before the confirmation state can be loaded
    // again.
    show_pbx_mode(ctx);
    load(ctx, "SBB_MODE_CONFIG", sbb_mode_config_state);
    return 0;
}

/* ---- the advanced menu ---------------------------------------------------------------------- */

static int advanced_key(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    menu_key(rec(ctx), data);
    load(ctx, "advanced_menu", advanced_menu_state);
    return 0;
}

static void show_cng(ui_client *ctx, bool on)
{
    // The caller passes the setting: advanced_choice reads it from the store, while cng_toggle has
    // just worked out the new one.
    ui_client_display_menu(ctx, on ? CNG_ON_SCREEN : CNG_OFF_SCREEN);
}

static int advanced_choice(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // With no current menu, -1 falls through to the default and nothing happens, instead of a null
    // pointer being read.
    switch (cur_menu ? cur_menu->selected : -1) {
    case 0:
        ui_client_input2(ctx, "<i1\ndisp\n<MChange to:\n<M \n\nnotify\n<MPress SND to confirm\n"
                         "<MPress END to cancel\n", "DTMF", 0, nullptr);
        load(ctx, "waiting_gain", waiting_gain_state);
        break;
    case 1:
        // A fixed note with no table of its own: advanced_menu_state stays in force, and
        // advanced_back leads from it to the parent.
        show_leaf(ctx, "disp\n<M \n<MNone-changeable\n<MAdvanced Option\n\nnotify\n"
                       "<MPress END to exit\n");
        break;
    case 2:
        // The CNG setting is the flag under this key, and cng_toggle writes it under the same one;
        // "1" shows CNG On.
        show_cng(ctx, flag_on("H323_DISABLE_FASTSTART"));
        load(ctx, "cng_config_state", cng_config_state);
        break;
    default:
        break;
    }
    return 0;
}

static int advanced_back(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // Back from the list opens the admin menu, even if the advanced code was typed at the first
    // prompt and the admin menu has not been shown. From a leaf only the parent list is shown,
    // with the loaded table unchanged.
    if (cur_menu == &advanced_menu)
        open_admin_menu(ctx);
    else if (cur_menu && cur_menu->parent)
        menu_show(rec(ctx), cur_menu->parent);
    else
        open_advanced_menu(ctx);
    return 0;
}

/* The text is stored as typed; only its leading decimal value is checked (none counts as 0). */
static int gain_store(ui_client *ctx, const char *event, const char *data)
{
    const char *text = data ? data : "";
    // strtol stops at the first character that is not a digit, so "12*3" is judged as 12, and a
    // value equal to the maximum passes. A refused entry leaves both the stored gain and this
    // input state as they were.
    if (strtol(text, nullptr, 10) > ADMIN_GAIN_MAX) {
        ui_client_input2(ctx, "<i2\ndisp\n<MInvalid Gain Value\n<Mplease enter again:\n<M \n\n"
                         "notify\n<MPress END to cancel\n", "DTMF", 0, nullptr);
        return 0;
    }
    setsyscfg("VPDSP_AFEGC_MIC", text);
    syscfg_save();
    return advanced_return(ctx, event, data);
}

static int cng_toggle(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // An absent flag or "0" becomes "1" and shows On; "1" becomes "0" and shows Off. No state is
    // loaded, so SND can go on toggling until END or the timeout.
    bool on = !flag_on("H323_DISABLE_FASTSTART");
    setsyscfg("H323_DISABLE_FASTSTART", on ? "1" : "0");
    show_cng(ctx, on);
    syscfg_save();
    return 0;
}

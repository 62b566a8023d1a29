/*
 * menu_states - the setup menu, the user configuration menu and the function menu.
 * SND acts on cur_menu's selection, never on the line number panod sends with it: on a leaf
 * screen cur_menu is the leaf record, so SND there acts as on its item 0.
 */
#include "phone/menu/menu.h"

#include <cstdio>
#include <cstdlib>

#include "phone/admin/admin.h"
#include "phone/lock/lock.h"
#include "phone/screens/screens.h"
#include "phone/volume/volume.h"
#include "syscfg/syscfg.h"
#include "vop/vopui.h"

// Runs the setup, user and function menus as engine states, each with a table of handlers. Key
// handlers let menu_key move and redraw the selection, then load their own state again with its
// timeout; choice handlers act on the selection of cur_menu; back handlers go up one level or to
// the idle screen. A value screen changes cur_menu to the leaf record but leaves the engine state
// alone, so the list's table also serves its leaves. Moving to another menu needs both menu_show
// and ui_client_load_state.
constexpr size_t MENU_SCREEN = 512;   /* a value screen with its texts filled in */

static int setup_key(ui_client *ctx, const char *event, const char *data);
static int setup_choice(ui_client *ctx, const char *event, const char *data);
static int setup_back(ui_client *ctx, const char *event, const char *data);
static int user_key(ui_client *ctx, const char *event, const char *data);
static int user_choice(ui_client *ctx, const char *event, const char *data);
static int user_back(ui_client *ctx, const char *event, const char *data);
static int function_digit(ui_client *ctx, const char *event, const char *data);
static int function_key(ui_client *ctx, const char *event, const char *data);
static int function_choice(ui_client *ctx, const char *event, const char *data);
static int function_back(ui_client *ctx, const char *event, const char *data);

// The timeout shares the handler of END, so on the version screen it goes back to the setup list,
// and only on the list itself does it lead to the idle screen.
const ui_state_row setup_menu_state[] = {
    { "OnKeyPress", setup_key },
    { "OnLRKeyPress", setup_key },
    { "OnEnterKeyPress", setup_choice },
    { "OnMenuChoice", setup_choice },
    { "OnESCKeyPress", setup_back },
    { "OnTimedOut", setup_back },
    { "OnIncomingCall", menu_incoming_call },
    { nullptr, nullptr },
};

const ui_state_row user_menu_state[] = {
    { "OnKeyPress", user_key },
    { "OnLRKeyPress", user_key },
    { "OnEnterKeyPress", user_choice },
    { "OnMenuChoice", user_choice },
    { "OnESCKeyPress", user_back },
    { "OnTimedOut", user_back },
    { "OnIncomingCall", menu_incoming_call },
    { nullptr, nullptr },
};

// Digits and arrows part ways here: a digit runs its function at once through function_digit,
// while an arrow only moves the selection and waits for SND. The rows for the dedicated keys name
// the same handlers that function_run calls.
const ui_state_row function_menu_state[] = {
    { "OnKeyPress", function_digit },
    { "OnLRKeyPress", function_key },
    { "OnEnterKeyPress", function_choice },
    { "OnMenuChoice", function_choice },
    { "OnESCKeyPress", function_back },
    { "OnTimedOut", function_back },
    { "OnIncomingCall", menu_incoming_call },
    { "OnRgvolKeyPress", set_volume_in_idle_state },
    { "OnKtvolKeyPress", set_volume_in_idle_state },
    { "OnLockKeyPress", vopui_lock_keypad },
    { "OnCodeKeyPress", vopui_lock_code },
    { "OnMenuKeyPress", vopui_main_menu },
    { "OnPAKeyPress", vopui_processPAMode_in_idle_state },
    { "OnPickupPress", vopui_pickup },
    { nullptr, nullptr },
};

// The engine hands out the ui member of the main record, and this cast gets back to the whole; it
// holds only while ui is the first member of vopui_struct.
static vopui_struct *rec(ui_client *ctx) { return reinterpret_cast<vopui_struct *>(ctx); }

/* ---- setup menu ----------------------------------------------------------------------------- */

static int setup_key(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    menu_key(rec(ctx), data);
    ui_client_load_state(ctx, "setup_menu", setup_menu_state, MENU_TIMEOUT);
    return 0;
}

static void show_version(vopui_struct *r)
{
    char hw[MENU_VERSION], sw[MENU_VERSION], screen[MENU_SCREEN];
    read_hw_version(hw);
    read_version(sw);
    snprintf(screen, sizeof screen,
             "disp\n<MNimbrel Handset\n<S     K57390     \n<SH/W Ver: %s\n<SS/W ver: %s\n\n"
             "notify\n<MPress END to exit\n", hw, sw);
    ui_client_display_menu(&r->ui, screen);
    // Done after the screen is sent, so that END finds the setup list as the leaf's parent. No
    // state is loaded, and setup_menu_state stays in charge.
    menu_enter_leaf(r);
}

static int setup_choice(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    printf("menu choice %s\n", data ? data : "");
    vopui_struct *r = rec(ctx);
    // Without a current menu the value is -1, which falls to the default and does nothing. The
    // case numbers are indexes into setup_items, so the two must keep the same order.
    switch (cur_menu ? cur_menu->selected : -1) {
    case 0:
        menu_show(r, &user_menu);
        ui_client_load_state(ctx, "user_menu", user_menu_state, MENU_TIMEOUT);
        break;
    case 1:
        // The prompt is not entered as a leaf: cur_menu stays as it was, and the keys now belong
        // to waiting_password_state.
        ui_client_menu_input_password2(ctx,
            "<i1\ndisp\n<MEnter Password:\n<M \n\nnotify\n<MPress SND to confirm\n"
            "<MPress END to cancel\n", "ALPHABET", 0, nullptr);
        ui_client_load_state(ctx, "waiting_password", waiting_password_state, MENU_TIMEOUT);
        break;
    case 2:
        show_version(r);
        break;
    default:
        break;
    }
    return 0;
}

static int setup_back(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // Drawing the parent is enough here, since the version screen never left the setup_menu state.
    // With no parent on record, END falls through to the idle screen.
    if (cur_menu == &leaf_menu && leaf_menu.parent) {
        menu_show(rec(ctx), leaf_menu.parent);
        return 0;
    }
    ui_client_load_state(ctx, "IDLE", menu_idle_table(), 0);
    return 0;
}

/* ---- user configuration menu ---------------------------------------------------------------- */

static int user_key(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    menu_key(rec(ctx), data);
    ui_client_load_state(ctx, "user_menu", user_menu_state, MENU_TIMEOUT);
    return 0;
}

/* A level read from the store; a missing key reads as empty, so as 0. */
static int stored_level(const char *key)
{
    const char *v = getsyscfg(key);
    // atoi stops at the first character that is not a digit, so "7x" reads as 7 and a text without
    // a leading number as 0.
    return v ? atoi(v) : 0;
}

static int user_choice(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // Rows follow the first three entries of user_items: selection 1, the ringer, reads RG_VOL.
    // Each format is used with a single int, so a new row must hold exactly one %d.
    static const struct { const char *format; const char *key; } levels[] = {
        { "disp\n<M    Earpiece     \n<M  volume level  \n<M \n<M%d\n\nnotify\n"
          "<MPress END to exit\n", "EP_VOL" },
        { "disp\n<M     Ringer     \n<M  volume level  \n<M \n<M%d\n\nnotify\n"
          "<MPress END to exit\n", "RG_VOL" },
        { "disp\n<M    Keytone    \n<M  volume level  \n<M \n<M%d\n\nnotify\n"
          "<MPress END to exit\n", "KT_VOL" },
    };
    int i = cur_menu ? cur_menu->selected : -1;
    // Selections 3 to 5 have no row in the table and leave the screen as it is; so does -1, which
    // stands for no current menu.
    if (i < 0 || i >= (int)(sizeof levels / sizeof levels[0]))
        return 0;
    char screen[256];
    snprintf(screen, sizeof screen, levels[i].format, stored_level(levels[i].key));
    ui_client_display_menu(ctx, screen);
    menu_enter_leaf(rec(ctx));
    return 0;
}

static int user_back(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = rec(ctx);
    // From the ringer level, the first END draws the user list again with the ringer still
    // selected, as the record kept its selection. The second END finds cur_menu on the list and
    // goes up to the setup menu, which needs its own state loaded.
    if (cur_menu == &leaf_menu && leaf_menu.parent) {
        menu_show(r, leaf_menu.parent);
        return 0;
    }
    menu_show(r, &setup_menu);
    ui_client_load_state(ctx, "setup_menu", setup_menu_state, MENU_TIMEOUT);
    return 0;
}

/* ---- function menu -------------------------------------------------------------------------- */

/* The function of digit or index n, the same in the three records. */
static int function_run(ui_client *ctx, const char *event, int n)
{
    // Each call gets a fixed text in place of the caller's data, so a handler sees the same input
    // whether the item was picked by digit or by SND.
    switch (n) {
    case 0:
        return vopui_lock_code(ctx, event, "0");
    case 1:
        // The same handler serves both volumes, and only the case of the letter tells them apart:
        // "G" for the ringer item, "g" for the key tone item.
        return set_volume_in_idle_state(ctx, event, "G");
    case 2:
        return set_volume_in_idle_state(ctx, event, "g");
    case 4:
        return vopui_main_menu(ctx, event, "4");
    case 5:
        return vopui_lock_keypad(ctx, event, "5");
    case 8:
        // In mode '2' item 8 is labelled undefined, so the digit is swallowed here instead of
        // reaching the PA handler.
        if (rec(ctx)->pbx_mode != '2')
            return vopui_processPAMode_in_idle_state(ctx, event, "8");
        return 0;
    case 9:
        fprintf(stderr, "do pick up ...\n");
        return vopui_pickup(ctx, event, "9");
    default:
        return 0;   /* 3, 6 and 7 do nothing */
    }
}

static int function_digit(ui_client *ctx, const char *event, const char *data)
{
    fprintf(stderr, "event = %s data = %s\n", event, data ? data : "");
    if (!data || data[0] < '0' || data[0] > '9')
        return 0;
    // The function menu is not loaded again afterwards, unlike in function_key: the function may
    // have loaded a state of its own, as digit 4 does with the setup menu, and that one must stay.
    return function_run(ctx, event, data[0] - '0');
}

static int function_key(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    menu_key(rec(ctx), data);
    ui_client_load_state(ctx, "function_menu", function_menu_state, MENU_FCN_TIMEOUT);
    return 0;
}

static int function_choice(ui_client *ctx, const char *event, const char *data)
{
    (void)data;
    if (!cur_menu)
        return 0;
    return function_run(ctx, event, cur_menu->selected);
}

static int function_back(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // No handler in this file opens a leaf from the function menu, so END and the timeout go
    // straight to the idle screen.
    ui_client_load_state(ctx, "IDLE", menu_idle_table(), 0);
    return 0;
}

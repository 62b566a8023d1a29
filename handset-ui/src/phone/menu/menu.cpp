/*
 * menu - the menu records and the engine that draws them and moves their selection.
 * A menu screen is two packets: the notify lines ('w') and the menu itself ('M', the title and
 * the shown items joined by line ends).  panod draws the lines as they come, so the selected
 * item is marked in the text itself ("<R" reverses it).
 */
#include "phone/menu/menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "syscfg/syscfg.h"
#include "vop/vopui.h"

// Holds the menu records and turns them into screens. A key goes through menu_key, which moves the
// selection in the record cur_menu points at and draws it again by way of menu_show and
// menu_render. The entry points show a record and then load the engine state whose handlers act on
// it. Screen and engine state are set separately, so code that changes one must see to the other.
// The records, cur_menu, menu_buf and ci are plain globals, which makes for one current menu in
// the whole program.
static const char *const setup_items[] = {
    "1: User Configuration",
    "2: Admin Configuration\n<Z  (Password Required)",
    "3: Version Information",
    nullptr,
};
static const char *const user_items[] = {
    "1: Earpiece Volume Level",      "2: Ringer Volume Level",
    "3: Key Tone Volume Level",      "4: Display Backlight Level",
    "5: Keypad Backlight On/Off",    "6: Reset Default Configuration",
    nullptr,
};
static const char *const admin_items[] = {
    "1: Extension Number",          "2: DHCP",
    "3: NETWORK",                   "4: SIP Server (PBX) IP Address",
    "5: Change Security Code",      "6: Change Admin Password",
    "7: Advanced Setup",            "8: ACP/PA Mode select",
    "9: Vextal/SBB Mode select",    nullptr,
};
static const char *const advanced_items[] = {
    "1: Microphone Gain/Atten", "2: Active Noise Canceling", "3: Comfort Noise Generator",
    nullptr,
};
// In the three function lists the digit in a label equals the item's index, because
// function_choice passes the index and function_digit the digit to the same function_run. Moving
// an item here would make SND run something other than its label says.
static const char *const function_sbm_items[] = {
    "0-Change Lock Code", "1-Ringer Volume", "2-Key Tone Volume", "3-<Undefined>",
    "4-Setup Menu",       "5-Lock Keypad",   "6-Mute",            "7-<Undefined>",
    "8-<Undefined>",      "9-<Undefined>",   nullptr,
};
static const char *const function_pam_items[] = {
    "0-Change Lock Code", "1-Ringer Volume", "2-Key Tone Volume", "3-Initiate 3-Way Call",
    "4-Setup Menu",       "5-Lock Keypad",   "6-Mute",            "7-Call Queue",
    "8-PA Mode",          "9-Call Pickup",   nullptr,
};
static const char *const function_acp_items[] = {
    "0-Change Lock Code", "1-Ringer Volume", "2-Key Tone Volume", "3-Initiate 3-Way Call",
    "4-Setup Menu",       "5-Lock Keypad",   "6-Mute",            "7-Call Queue",
    "8-PA Mode-Disable",  "9-Call Pickup",   nullptr,
};
static const char *const no_items[] = { nullptr };

static const char *const FUNCTION_TITLE = "Nimbrel Handset\nFCN";
static const char *const MENU_NOTIFY = "notify\n<MPress SND to select\n<MPress END to exit menu\n";

// The count is what bounds drawing and wrapping, not the NULL at the end of the items, so it must
// be changed together with the item array.
phone_menu setup_menu = { 1, 3, nullptr, "Nimbrel Handset\nK57390", setup_items };
phone_menu user_menu = { 1, 6, &setup_menu, "User Configuration", user_items };
phone_menu admin_menu = { 1, 9, &setup_menu, "Admin Configuration", admin_items };
phone_menu advanced_menu = { 1, 3, &admin_menu,
                             "Advanced Setup\nDo Not Change Unless\nAuthorized By Nimbrel!",
                             advanced_items };
phone_menu function_menu_sbm = { 1, 10, nullptr, FUNCTION_TITLE, function_sbm_items };
phone_menu function_menu_pam = { 1, 10, nullptr, FUNCTION_TITLE, function_pam_items };
phone_menu function_menu_acp = { 1, 10, nullptr, FUNCTION_TITLE, function_acp_items };
phone_menu leaf_menu = { 0, 0, nullptr, "leaf", no_items };

phone_menu *cur_menu = nullptr;
char        menu_buf[MENU_LINES * MENU_LINE];
char       *ci = nullptr;

/* ---- the caller text and the idle screen ---------------------------------------------------- */

void menu_ci_set(const char *text)
{
    // The old copy goes before the new one is made, so text must not be ci itself: it would be
    // read after being freed.
    menu_ci_clear();
    if (text)
        ci = strdup(text);
}

void menu_ci_clear(void)
{
    free(ci);
    ci = nullptr;
}

/* Through the table of calls rather than by name: the program sets the idle table once at
 * start-up, and the daemon link's "SVRD" loads the same one. */
const ui_state_row *menu_idle_table(void)
{
    return vopui_get_calls()->idle_state;
}

/* ---- drawing -------------------------------------------------------------------------------- */

static char *menu_slot(int i) { return menu_buf + (size_t)i * MENU_LINE; }

// Slot 0 of menu_buf takes the title and slots 1 to 5 the items, so a longer window needs more
// MENU_LINES. The slots are overwritten by each drawing, and a line over 63 characters is cut.
void menu_render(vopui_struct *r, phone_menu *menu)
{
    const char *lines[16] = {};
    memset(menu_buf, 0, sizeof menu_buf);
    snprintf(menu_slot(0), MENU_LINE, "%s", menu->title);
    lines[0] = menu_slot(0);
    // A digit can pick past the end: '9' in the six-item user menu gives 8, brought back here to
    // 5. A record with count 0 ends at -1 and draws only its title.
    if (menu->selected >= menu->count)
        menu->selected = menu->count - 1;
    int shown = menu->count <= MENU_SHORT ? menu->count : MENU_WINDOW;
    // The window starts at the top and scrolls only once the selection passes its fifth row. In
    // the nine-item admin menu, selection 4 shows items 0 to 4, while selection 7 gives first = 3
    // and shows items 3 to 7 with the selected one at the bottom.
    int first = menu->selected > MENU_WINDOW - 1 ? menu->selected - (MENU_WINDOW - 1) : 0;
    for (int i = 0; i < shown && first + i < menu->count; i++) {
        int item = first + i;
        snprintf(menu_slot(i + 1), MENU_LINE, item == menu->selected ? "<R<Z%s" : "<Z%s",
                 menu->items[item]);
        lines[i + 1] = menu_slot(i + 1);
    }
    ui_client_display_menu(&r->ui, MENU_NOTIFY);
    ui_client_menu(&r->ui, lines);
}

void menu_show(vopui_struct *r, phone_menu *menu)
{
    cur_menu = menu;
    menu_render(r, menu);
}

void menu_enter_leaf(vopui_struct *r)
{
    (void)r;
    // A leaf can be sent again while one is already up, as when SND repeats a volume screen.
    // Without this test the leaf would become its own parent and END could no longer reach the
    // list.
    if (cur_menu != &leaf_menu)
        leaf_menu.parent = cur_menu;
    cur_menu = &leaf_menu;
}

/* The click goes out on the ringer at the key-tone gain; the arrow timer puts the output back
 * 100 ms later. */
static void menu_click(vopui_struct *r)
{
    // The timer is started before the audio check, so it runs even when there is no audio record
    // and no tone is played.
    start_timer(r->arrow_timer, 1);
    audio *a = r->owner.audio;
    if (!a)
        return;
    printf("tone %d\n", MENU_KEY_TONE);
    if (acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 5);
    a->ops->set_port(a, PORT_GAIN, kt_vol);
    a->ops->play_tone(a, MENU_KEY_TONE);
}

void menu_key(vopui_struct *r, const char *key)
{
    menu_click(r);
    if (!cur_menu)
        return;
    char k = key ? key[0] : '\0';
    phone_menu *m = cur_menu;
    // Digits count from 1 and selections from 0, so '1' picks item 0. With three items, 'l' at 0
    // goes to 2 and 'r' at 2 goes to 0. A NULL key or another character moves nothing, but the
    // menu is still drawn again.
    if (k >= '1' && k <= '9')
        m->selected = k - '1';
    else if (k == 'l')
        m->selected = m->selected <= 0 ? m->count - 1 : m->selected - 1;
    else if (k == 'r')
        m->selected = m->selected >= m->count - 1 ? 0 : m->selected + 1;
    menu_show(r, m);
}

/* ---- entry points --------------------------------------------------------------------------- */

int vopui_main_menu(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = reinterpret_cast<vopui_struct *>(ctx);
    menu_show(r, &setup_menu);
    ui_client_load_state(ctx, "setup_menu", setup_menu_state, MENU_TIMEOUT);
    return 0;
}

int vopui_function_menu(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = reinterpret_cast<vopui_struct *>(ctx);
    phone_menu *m;
    if (r->pbx_mode == '2') {
        m = &function_menu_sbm;
    } else {
        // Only a value starting with '1' picks the PA list; a missing, empty or other value gives
        // the ACP one. The setting is read at each opening, so a change shows the next time the
        // menu is opened.
        const char *pa = getsyscfg("PA_MODE_ENABLE");
        m = pa && pa[0] == '1' ? &function_menu_pam : &function_menu_acp;
    }
    menu_show(r, m);
    ui_client_load_state(ctx, "function_menu", function_menu_state, MENU_FCN_TIMEOUT);
    return 0;
}

/* The call is handed to the idle screen, whose own "OnIncomingCall" row presents it. */
int menu_incoming_call(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    // NULL data becomes an empty text, so a call without caller text is still presented; ci is
    // NULL after this only when the copy could not be made, and then no event is sent. The idle
    // state has to be loaded before the event goes out, or the event would come back to the menu's
    // own row.
    menu_ci_set(data ? data : "");
    ui_client_load_state(ctx, "IDLE", menu_idle_table(), 0);
    if (ci)
        ui_client_emit_event(ctx, "OnIncomingCall", ci);
    menu_ci_clear();
    return 0;
}

void menu_forget(void)
{
    phone_menu *all[] = { &setup_menu, &user_menu, &admin_menu, &advanced_menu,
                          &function_menu_sbm, &function_menu_pam, &function_menu_acp };
    for (phone_menu *m : all)
        m->selected = 1;
    // The leaf record is reset apart from the others because it starts at 0, not 1.
    leaf_menu.selected = 0;
    leaf_menu.parent = nullptr;
    cur_menu = nullptr;
    menu_ci_clear();
}

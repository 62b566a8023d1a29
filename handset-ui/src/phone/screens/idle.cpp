/*
 * The idle state: the idle screen, the keys that open the call lists and the phone book,
 * call pickup and the recall key's memory locations.
 */
#include "phone/screens/screens.h"

#include <cctype>
#include <cstdio>

#include "browser/browser.h"
#include "phone/screens/borrowed.h"
#include "vop/vopinfo.h"
#include "vop/vopui.h"

// Routes the idle state's events to handlers and defines those that open a browser page, pick up a
// call or take the recall key's digits. Which page a key opens turns on owner.lcd_type, where 3
// has its own key layout. Drawing is left to the OnTimedOut row: a load of this table with timeout
// 0 leads to vopui_update_time, which draws the screen and loads the table again. Recall spreads
// one location number over separate key events, with memory_pos in the main record carrying the
// first digit to the second.
const ui_state_row idle_state[] = {
    { ".enter", vopui_enter_idle_state },
    { ".exit", vopui_exit_idle_state },
    { "OnDialOut", vopui_start_dial },
    { "OnIncomingCall", vopui_handle_incoming_call },
    { "OnKeyPress", vopui_handfree_dial },
    { "OnUpDownKeyPress", up_down_key_in_idle_state },
    { "OnPhonebookKeyPress", handle_calllist_or_phonebook },
    { "OnMenuKeyPress", vopui_main_menu },
    { "OnTimedOut", vopui_update_time },
    { "OnLRKeyPress", set_volume_in_idle_state },
    { "OnRgvolKeyPress", set_volume_in_idle_state },
    { "OnKtvolKeyPress", set_volume_in_idle_state },
    { "OnAppDial", vopui_app_dial },
    { "OnLockKeyPress", vopui_lock_keypad },
    { "OnCodeKeyPress", vopui_lock_code },
    { "OnRedialKeyPress", redial_key_press_in_idle_state },
    { "OnSTOKeyPress", save_volume },
    { "OnPickupPress", vopui_pickup },
    { "OnRCLKeyPress", rcl_key_in_idle_state },
    { "OnMuteKeyPress", mutekey_pressed_in_idle_state },
    { "OnFCNKeyPress", vopui_function_menu },
    { nullptr, nullptr },
};

static const char *const PHONEBOOK_PAGE = "127.0.0.1:80/pages/phonebook/phonebook.xml";
static const char *const RECEIVED_PAGE  = "127.0.0.1:80/pages/record/received-calls2.xml";
static const char *const OUTGOING_PAGE  = "127.0.0.1:80/pages/record/outgoing-calls2.xml";

static vopui_struct *record_of(ui_client *ctx)
{
    // Holds only while the ui_client is the first member of vopui_struct, so that both share one
    // address; a member placed before it would break every handler here.
    return reinterpret_cast<vopui_struct *>(ctx);
}

/* A page of webadmin in the browser; without a browser (its creation failed) nothing opens. */
static void open_page(vopui_struct *r, const char *url)
{
    if (!r->browser) {
        EVLOG(2, "FAILED");
        return;
    }
    browser_show(r->browser, url);
}

void update_time(vopui_struct *r)
{
    EVLOG(3, "CHECK POINT");
    hide_vol_icon(r);
    r->vol_icon_shown = 0;
    // Both conditions must be met for the registered screen: with audio_ready 1 and registered 0
    // the waiting screen is still drawn.
    if (r->owner.audio_ready == 0 || r->registered == 0)
        show_rsip_info(r);
    else
        show_svrd_info(r);
}

int vopui_update_time(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    update_time(r);
    // The -1 means no timeout. With 0 the OnTimedOut row would fire again and redraw the screen
    // over and over.
    ui_client_load_state(ctx, "IDLE", idle_state, -1);
    r->vol_target = 1;
    return 0;
}

static int hide_shown_vol_icon(ui_client *ctx)
{
    vopui_struct *r = record_of(ctx);
    // The entry and exit handlers share this, and the cleared flag makes a second call in a row do
    // nothing.
    if (r->vol_icon_shown) {
        hide_vol_icon(r);
        r->vol_icon_shown = 0;
    }
    return 0;
}

int vopui_enter_idle_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    return hide_shown_vol_icon(ctx);
}

int vopui_exit_idle_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    return hide_shown_vol_icon(ctx);
}

int up_down_key_in_idle_state(ui_client *ctx, const char *event, const char *data)
{
    vopui_struct *r = record_of(ctx);
    // On this layout both arrows open the outgoing calls, whichever key data names; on others the
    // key itself picks the list.
    if (r->owner.lcd_type == 3) {
        open_page(r, OUTGOING_PAGE);
        return 0;
    }
    return handle_calllist_or_phonebook(ctx, event, data);
}

int handle_calllist_or_phonebook(ui_client *ctx, const char *event, const char *data)
{
    vopui_struct *r = record_of(ctx);
    // Missing data becomes a NUL, which matches no key below, so nothing opens and the result is
    // still 0.
    char key = data ? data[0] : '\0';
    if (r->owner.lcd_type == 3) {
        if (key == 'P')
            open_page(r, PHONEBOOK_PAGE);
        else if (key == 'u' || key == 'd')
            tavrel_set_volume(ctx, event, data);
        return 0;
    }
    if (key == 'd')
        open_page(r, RECEIVED_PAGE);
    else if (key == 'u')
        open_page(r, PHONEBOOK_PAGE);
    else if (key == '#' || key == 'S')
        open_page(r, OUTGOING_PAGE);
    return 0;
}

int redial_key_press_in_idle_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    // With other values of lcd_type the redial key is accepted and does nothing.
    if (r->owner.lcd_type == 3)
        open_page(r, OUTGOING_PAGE);
    return 0;
}

int vopui_pickup(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_struct *r = record_of(ctx);
    if (r->pbx_mode == '2')
        return 0;
    // Two bytes, without the NUL; the next write counts its NUL, six letters plus one. Keep the
    // lengths in step with the words if either changes.
    vopctrl_write(r, "hd", 2);
    vopctrl_write(r, "pickup", 7);     /* the word and its NUL */
    ui_client_load_state(ctx, "IDLE", idle_state, 0);
    return 0;
}

int rcl_key_in_idle_state(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // The last argument is the state's timeout in seconds.
    ui_client_load_state(ctx, "WAITING_FOR_RCL_COMMAND", waiting_for_rcl_command, 1);
    return 0;
}

/* A location's first digit: 0 starts the recall again; d goes on to the second digit with the
 * position at location d's. */
int rcl_first_digit(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    vopui_struct *r = record_of(ctx);
    char key = data ? data[0] : '\0';
    // The cast matters because isdigit is undefined for negative char values. Missing data arrives
    // here as NUL, is no digit and leaves the state alone.
    if (!isdigit((unsigned char)key))
        return 0;
    if (key == '0') {
        ui_client_load_state(ctx, "WAITING_FOR_RCL_COMMAND", waiting_for_rcl_command, 1);
        return 0;
    }
    // Locations count from 1 and positions from 0, so key 1 gives 0 and key 9 gives 8. The value
    // must survive in the record until the next key event.
    r->memory_pos = key - '0' - 1;
    ui_client_load_state(ctx, "WAITING_FOR_PB_SECOND_INDEX", waiting_for_pb_second_index_state, 1);
    return 0;
}

/* The second digit e: the position of the two-digit location, which the memory list shows. */
int rcl_second_digit(ui_client *ctx, const char *event, const char *data)
{
    vopui_struct *r = record_of(ctx);
    char key = data ? data[0] : '\0';
    if (!isdigit((unsigned char)key))
        return 0;
    // memory_pos holds d - 1 here, so the sum is 10d + e - 1. For location 25 the first digit left
    // 1, and 1 * 10 + 5 + 9 = 24. Locations 10 to 99 give 9 to 98. The store has to come before
    // the call below, which shows that position.
    r->memory_pos = r->memory_pos * 10 + (key - '0') + 9;
    vopui_scroll_phonebook2(ctx, event, data);
    return 0;
}

/*
 * menu - the handset's own menus: a small engine over static menu records (a title, the item
 * lines, the selected item, a parent), the setup menu behind MENU, the user configuration
 * menu, the function menu behind FCN, and the version screen.
 *
 * What a caller can get wrong:
 * - A screen that shows a value rather than a list is a leaf: send it with
 *   ui_client_display_menu, then call menu_enter_leaf().  From then on cur_menu is leaf_menu,
 *   whose parent is the list it came from, and END goes back to that list.
 * - A record keeps its selection for the life of the process; a digit past the end selects the
 *   last item only at the next render.
 * - ci is the one owned copy of a caller text waiting to be shown; whoever replaces it frees the
 *   old copy first, and whoever hands it to the idle screen frees it right after.
 */
#pragma once

#include <cstddef>

#include "uiengine/ui_client.h"

struct vopui_struct;

constexpr int    MENU_LINES       = 8;     /* slots of menu_buf */
constexpr size_t MENU_LINE        = 64;    /* one rendered line: 63 characters and a NUL */
constexpr int    MENU_WINDOW      = 5;     /* items shown at once in a long menu */
constexpr int    MENU_SHORT       = 4;     /* a menu of this many items or fewer shows them all */
constexpr int    MENU_TIMEOUT     = 45;    /* s, the setup, user, admin and advanced menus */
constexpr int    MENU_FCN_TIMEOUT = 30;    /* s, the function menu */
constexpr size_t MENU_VERSION     = 32;    /* read_version / read_hw_version: 31 characters */
constexpr int    MENU_KEY_TONE    = 6;     /* the key click */

struct phone_menu {
    int                selected;     /* 0-based; 1 at start (0 in leaf_menu) */
    int                count;
    phone_menu        *parent;       /* where a leaf screen returns to; NULL for the tops */
    const char        *title;        /* the first line */
    const char *const *items;        /* NULL-ended */
};

extern phone_menu setup_menu, user_menu, admin_menu, advanced_menu;
extern phone_menu function_menu_sbm, function_menu_pam, function_menu_acp, leaf_menu;

/* The record the keys act on: the menu last shown, or leaf_menu on a leaf screen.  It belongs
 * to the main record (there is one of each per program); NULL before the first menu. */
extern phone_menu *cur_menu;

/* The rendered lines of the menu last drawn. */
extern char menu_buf[MENU_LINES * MENU_LINE];

/* The caller text of a call still to be shown, owned; NULL when none. */
extern char *ci;

/* ci = a copy of text (the old copy freed); NULL text or no memory leaves ci NULL. */
void menu_ci_set(const char *text);
/* Frees ci and sets it to NULL. */
void menu_ci_clear(void);

/* The idle screen's table, as the program set it up (the main record's table of calls). */
const ui_state_row *menu_idle_table(void);

/* The menu screen of menu: its title and a window of up to five items, the selected one
 * reversed.  A selection past the end is brought back to the last item. */
void menu_render(vopui_struct *r, phone_menu *menu);

/* cur_menu = menu, then menu_render. */
void menu_show(vopui_struct *r, phone_menu *menu);

/* The screen just sent is a leaf of cur_menu: leaf_menu's parent becomes cur_menu (unless
 * cur_menu is already the leaf), and cur_menu = leaf_menu. */
void menu_enter_leaf(vopui_struct *r);

/* The key click, then the key moves the selection of cur_menu ('1'..'9' pick, 'l' up, 'r'
 * down, both wrapping), and cur_menu is drawn again.  Nothing is drawn without a cur_menu. */
void menu_key(vopui_struct *r, const char *key);

/* The software version: VERSION= lines of the version file, then "." and each PATCH= line of
 * the patch file (its line end kept), at most 31 characters, into out (MENU_VERSION bytes). */
void read_version(char *out);

/* "<MODE>-<CPU>-507RHX" from the store, at most 31 characters, into out (MENU_VERSION bytes). */
void read_hw_version(char *out);

/* ---- handlers (the engine's signature; ctx is the main record) ------------------------------ */

/* The setup menu, "setup_menu" with 45 s. */
int vopui_main_menu(ui_client *ctx, const char *event, const char *data);

/* The function menu of the mode (SwiftBroadband, PA or ACP), "function_menu" with 30 s. */
int vopui_function_menu(ui_client *ctx, const char *event, const char *data);

/* "OnIncomingCall" in every menu and settings state: the call goes to the idle screen. */
int menu_incoming_call(ui_client *ctx, const char *event, const char *data);

extern const ui_state_row setup_menu_state[];
extern const ui_state_row user_menu_state[];
extern const ui_state_row function_menu_state[];

/* For tests: every record's selection, cur_menu and ci as at the start of the program. */
void menu_forget(void);

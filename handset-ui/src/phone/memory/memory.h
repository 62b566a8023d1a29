/*
 * memory - redial and memory dial.  99 memory locations and two speed-dial entries live in the
 * configuration store, each a number and an optional name: location L (1..99) under "MDNO%02d"
 * and "MDNAME%02d", the speed dials under SPNO1/SPNAME1 and SPNO2/SPNAME2.  From the idle
 * screen the recall key opens the last number dialled or the memory list; from the list the
 * user dials, views, edits or clears a location; STO on the dialling screen stores the number
 * just typed.
 *
 * What a caller can get wrong:
 * - A location is empty when its number is absent or empty; the list shows all 99, empty ones
 *   included, and only locations 1..99 are ever written: a location typed or found outside
 *   that range is refused and asked for again.
 * - The dialogue's fields live in mem_dialog, one per program like the main record; the list
 *   position is the record's memory_pos.
 * - Dialling goes through vopui_dial after "hd", with app_dialing set for a second, so the
 *   daemon's dial report does not open the dialling screen a second time.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "uiengine/ui_client.h"
#include "vop/vopui.h"

constexpr int    MEMORY_LOCATIONS = 99;
constexpr size_t MEMORY_TEXT      = 32;   /* numbers, names and keys: 31 characters and a NUL */
constexpr int    MEMORY_LIST_ROWS = 6;    /* lines of the memory list on one screen */
constexpr int    MEMORY_PICK_ROWS = 7;    /* candidate lines after a first digit */
constexpr size_t MEMORY_LINE      = 64;   /* one line of either: 63 characters and a NUL */

/* The memory dialogue's fields. */
struct memory_dialog {
    uint8_t pb_index[MEMORY_LOCATIONS];   /* the list's locations in order; 0 before the index */
    int     pb_total;                     /* entries of pb_index in use */
    char    mem_number[MEMORY_TEXT];      /* the number being stored */
    char    mem_new_number[MEMORY_TEXT];  /* the new number typed while editing */
    char    mem_number_key[MEMORY_TEXT];  /* the store key the number goes to */
    char    mem_name_key[MEMORY_TEXT];    /* the store key the name goes to */
    char    mem_name[MEMORY_TEXT];        /* the name being stored */
    char    mem_new_name[MEMORY_TEXT];    /* the new name typed while editing */
    char    redial_digits[4];             /* the first digit typed on the memory list */
    int     mem_new_loc, mem_old_loc;     /* target and source location of an edit */
    int     mem_edit_step;                /* answers the edit dialogue has received */
};

extern memory_dialog mem_dialog;

/* Zeroes mem_dialog, as at the start of the program (for tests). */
void memory_forget(void);

/* The dial of a stored number: vopui_dial, or a recorder a test puts in (NULL: vopui_dial). */
typedef int (*memory_dial_fn)(vopui_struct *r, const char *event, const char *number);
void memory_set_dial(memory_dial_fn dial);

/* ---- operations others call ---------------------------------------------------------------- */

/* The memory index: locations 1..99 in order.  At start-up and after every change. */
void build_index_phonebook(vopui_struct *r);

/* Draws the memory list from the record's memory_pos: six lines, the current one first; with
 * no index at all it loads "IDLE" instead. */
void show_phonebook(vopui_struct *r);

/* The lowest location of 1..99 whose number is empty; 0 when all are used. */
int get_next_free_location(void);

/* ---- the states ---------------------------------------------------------------------------- */

extern const ui_state_row waiting_for_rcl_command[];          /* "WAITING_FOR_RCL_COMMAND" */
extern const ui_state_row waiting_for_pb_second_index_state[]; /* "WAITING_FOR_PB_SECOND_INDEX" */
extern const ui_state_row redial_state[];                      /* "REDIAL" */
extern const ui_state_row redial_memory_state[];               /* "REDIAL MEMORY" */
extern const ui_state_row redial_memory_detail_state[];        /* "REDIAL MEMORY DETAIL" */
extern const ui_state_row redial_edit_memory_state[];          /* "EDIT MEMORY NUMBER" */
extern const ui_state_row redial_memory_clear_state[];         /* "CLEAR MEMORY NUMBER" */
extern const ui_state_row memory_speed_location_state[];       /* "MEMORY SPEED NAME" */
extern const ui_state_row memory_speed_name_state[];           /* "MEMORY SPEED NAME" too */

/* ---- the handlers (the engine's signature; each returns 0) ---------------------------------- */

int vopui_redial(ui_client *ctx, const char *event, const char *data);
int vopui_redial_speed(ui_client *ctx, const char *event, const char *data);
int vopui_redial_lastcall(ui_client *ctx, const char *event, const char *data);
int vopui_redial_exit(ui_client *ctx, const char *event, const char *data);
int vopui_scroll_phonebook(ui_client *ctx, const char *event, const char *data);
int vopui_scroll_phonebook2(ui_client *ctx, const char *event, const char *data);
int vopui_redial_input(ui_client *ctx, const char *event, const char *data);
int vopui_redial_memory(ui_client *ctx, const char *event, const char *data);
int vopui_show_detail(ui_client *ctx, const char *event, const char *data);
int vopui_show_detail_exit(ui_client *ctx, const char *event, const char *data);
int vopui_redial_change_item(ui_client *ctx, const char *event, const char *data);
int oninput_in_edit_momory_state(ui_client *ctx, const char *event, const char *data);
int save_the_change(ui_client *ctx, const char *event, const char *data);
int vopui_redial_change_exit(ui_client *ctx, const char *event, const char *data);
int vopui_redial_clear_item(ui_client *ctx, const char *event, const char *data);
int clear_the_item(ui_client *ctx, const char *event, const char *data);
int vopui_redial_clear_exit(ui_client *ctx, const char *event, const char *data);

/* The store dialogue; the first is the dialling screen's "OnSTOKeyUP". */
int oninput_in_memory_speed_number_state(ui_client *ctx, const char *event, const char *data);
int oninput_in_memory_speed_location_state(ui_client *ctx, const char *event, const char *data);
int specify_the_location(ui_client *ctx, const char *event, const char *data);
int dotkey_in_memory_speed_number_state(ui_client *ctx, const char *event, const char *data);
int oninput_in_memory_speed_name_state(ui_client *ctx, const char *event, const char *data);
int save_memory_speed(ui_client *ctx, const char *event, const char *data);

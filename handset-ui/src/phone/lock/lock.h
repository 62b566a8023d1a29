/*
 * lock - the keypad lock and the change of its unlock code.
 * Locked, the handset takes nothing but the three digits of LOCK_CODE; a call that comes
 * meanwhile is held back in ci and presented once the code is typed.  The unlock code is
 * changed after the six-digit security code (SECU_CODE).  Nothing typed here is ever traced.
 *
 * What a caller can get wrong:
 * - The lock is refused (back to the idle screen, unlocked) while LOCK_CODE is not three
 *   digits: such a lock could never be opened again but by a restart.
 * - lock_state lives in memory only; a restart starts unlocked.
 */
#pragma once

#include "uiengine/ui_client.h"

constexpr int LOCK_QUESTION  = 1;     /* "LOCK HANDSET?" shown */
constexpr int LOCK_LOCKED    = 2;
constexpr int LOCK_NONE      = 8;     /* neither a lock nor a code change */
constexpr int LOCK_SECU      = 16;    /* the security code is asked */
constexpr int LOCK_NEW_CODE  = 32;    /* the new unlock code is typed */
constexpr int LOCK_VIEW_CODE = 64;    /* the current unlock code is shown */
constexpr int LOCK_HELD_CALL = 128;   /* locked, a call held back */
constexpr int LOCK_SAVE      = 256;   /* three new digits, "Save?" */

constexpr int LOCK_DIGITS          = 3;
constexpr int LOCK_UNLOCK_TIMEOUT  = 5;   /* s for the next digit of the unlock code */
constexpr int LOCK_ERROR_TIMEOUT   = 2;   /* s of the security code error */
constexpr int LOCK_SAVED_TIMEOUT   = 2;   /* s that "Saved!" stays */

/* The lock's fields of the main record (one per program, as the record is). */
struct lock_record {
    int  lock_state;         /* one of the values above; 0 after start-up */
    char unlock_digits[4];   /* typed on the locked screen, at most 3 */
    char new_lock_code[8];   /* the new unlock code being typed, at most 3 */
};
extern lock_record vopui_lock;

/* Entry points, for the idle screen's and the function menu's tables. */
int vopui_lock_keypad(ui_client *ctx, const char *event, const char *data);
int vopui_lock_code(ui_client *ctx, const char *event, const char *data);

/* The handlers of the tables below. */
int vopui_lock_cancel(ui_client *ctx, const char *event, const char *data);
int vopui_lock_store(ui_client *ctx, const char *event, const char *data);
int vopui_lock_unlock(ui_client *ctx, const char *event, const char *data);
int vopui_lock_clear(ui_client *ctx, const char *event, const char *data);
int vopui_lock_handle_incoming_call(ui_client *ctx, const char *event, const char *data);
int vopui_processCDR_on_locked(ui_client *ctx, const char *event, const char *data);
int vopui_lock_view_code(ui_client *ctx, const char *event, const char *data);
int vopui_lock_code_cancel(ui_client *ctx, const char *event, const char *data);
int vopui_lock_code_check(ui_client *ctx, const char *event, const char *data);
int vopui_lock_code_edit(ui_client *ctx, const char *event, const char *data);
int vopui_lock_code_restart(ui_client *ctx, const char *event, const char *data);
int vopui_code_store(ui_client *ctx, const char *event, const char *data);
int vopui_lock_code_handle_incoming_call(ui_client *ctx, const char *event, const char *data);

extern const ui_state_row confirm_lock_state[];
extern const ui_state_row locked_state[];
extern const ui_state_row lock_code_state[];
extern const ui_state_row error_code_state[];

/* For tests: the lock as at the start of the program. */
void lock_forget(void);

/*
 * lock - the lock question, the locked screen and the change of the unlock code.
 * Sections: the screens; locking and unlocking; calls while locked; the code change.
 * The digits typed here are compared and stored, never traced: the engine logs event names
 * only, and nothing below prints a typed text.
 */
#include "phone/lock/lock.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "evloop/evloop.h"
#include "phone/menu/menu.h"
#include "syscfg/syscfg.h"
#include "vop/vopui.h"

// Runs two dialogues from key, timer and call events: lock and unlock, and replacing the stored
// code. The engine's loaded table picks the handler, while lock_state in this one record tells
// apart the steps that share a table, so a handler that moves on must keep the two in step. Typed
// digits gather in the record between events. A call arriving meanwhile is kept in the menu's ci
// and handed to the idle screen by lock_to_idle. LOCK_CODE in the store links the halves: the code
// change writes it, locking checks its form and unlocking compares with it.
lock_record vopui_lock;

static const char *const LOCK_QUESTION_SCREEN =
    "disp\n<M \n<LLOCK HANDSET?\n\nnotify\n<MPress STO to lock handset\n<MPress END to cancel\n";
static const char *const LOCKED_SCREEN =
    "disp\n<M \n<LHandset Locked\n\nnotify\n<MEnter 3-digit code to\n<Munlock\n";
// This is a snprintf format: %s receives one X per typed digit, never the digits. Longer wording
// must still fit the 160-byte buffer in vopui_lock_unlock.
static const char *const LOCKED_DIGITS_SCREEN =
    "disp\n<M \n<LHandset Locked\n<L%s\nnotify\n<MEnter 3-digit code to\n<Munlock\n";
static const char *const LOCKED_CLEARED_SCREEN =
    "disp\n<M \n<LHandset Locked\nnotify\n<MEnter 3-digit code to\n<Munlock\n";
static const char *const LOCKED_CALL_PROMPT =
    "<i2\ndisp\n<M \n<LHandset Locked\n\nnotify\n<MEnter 3-digit code to\n<Munlock\n";
static const char *const SECU_PROMPT =
    "<i2\ndisp\n<MEnter Security\n<MCode (6 Digits):\n<M \n\nnotify\n<MPress SND to confirm\n"
    "<MPress END to cancel\n";
static const char *const SECU_ERROR_SCREEN =
    "<i2\ndisp\n<MSecuritay code\n<Merror\n<M \n\nnotify\n<MTry again please\n";
static const char *const NEW_CODE_PROMPT =
    "<i2\ndisp\n<MEnter new unlock code:\n<M \n\nnotify\n<MPress RCL for cur. code\n"
    "<MPress STO for new code\n<MPress END to cancel\n";
static const char *const NEW_CODE_AGAIN_PROMPT =
    "<i2\ndisp\n<MEnter new unlock code\n<M \n\nnotify\n<SPress RCL for cur. code\n"
    "<SPress STO to store new code\n<MPress END to cancel\n";
static const char *const SAVE_SCREEN =
    "disp\n<MSave?\n<M%s\nnotify\n<MPress STO to save\n<MPress END to cancel\n";
static const char *const CURRENT_CODE_SCREEN =
    "disp\n<MCURRENT UNLOCK CODE:\n<M%s\n\nnotify\n<MPress STO to change code\n"
    "<MPress END to Cancel\n";
static const char *const SAVED_SCREEN = "disp\n<M \n<MSaved!\n\nnotify\n<M \n";

const ui_state_row confirm_lock_state[] = {
    { "OnESCKeyPress", vopui_lock_cancel },
    { "OnSTOKeyPress", vopui_lock_store },
    { "OnIncomingCall", vopui_lock_handle_incoming_call },
    { nullptr, nullptr },
};

// Loaded under two names, "LOCK" while waiting and "UNLOCKING" with a timeout once digits are
// being typed. The rows are the same, so the timeout, CANCEL and END all empty the entry and leave
// the handset locked.
const ui_state_row locked_state[] = {
    { "OnKeyPress", vopui_lock_unlock },
    { "OnTimedOut", vopui_lock_clear },
    { "OnCancelKeyPress", vopui_lock_clear },
    { "OnESCKeyPress", vopui_lock_clear },
    { "OnIncomingCall", vopui_lock_handle_incoming_call },
    { "OnCDR", vopui_processCDR_on_locked },
    { nullptr, nullptr },
};

// One table serves every step from the security code to the save question. Its handlers therefore
// look at lock_state first, and a key that has no meaning in the current step falls through
// without effect.
const ui_state_row lock_code_state[] = {
    { "OnRCLKeyPress", vopui_lock_view_code },
    { "OnESCKeyPress", vopui_lock_code_cancel },
    { "OnInput", vopui_lock_code_check },
    { "OnKeyPress", vopui_lock_code_edit },
    { "OnCancelKeyPress", vopui_lock_code_restart },
    { "OnSTOKeyPress", vopui_code_store },
    { "OnIncomingCall", vopui_lock_code_handle_incoming_call },
    { nullptr, nullptr },
};

// The error screen has no key rows: it stays until its timeout, which asks for the security code
// again through vopui_lock_code.
const ui_state_row error_code_state[] = {
    { "OnTimedOut", vopui_lock_code },
    { nullptr, nullptr },
};

// Only the first character counts. A null or empty text is no digit, and the cast keeps isdigit
// defined for characters above 127.
static bool is_digit(const char *key) { return key && isdigit((unsigned char)key[0]); }

// Appends only while the digit and its terminator both fit; otherwise the text stays as it was.
// With a size of 4, "12" has n = 2 and takes a third digit at index 2, while "123" has n = 3 and
// is left alone.
static void append_digit(char *buf, size_t size, char digit)
{
    size_t n = strlen(buf);
    if (n + 1 < size) {
        buf[n] = digit;
        buf[n + 1] = '\0';
    }
}

/* A text of exactly three decimal digits: the only kind of LOCK_CODE a lock can be opened
 * with. */
static bool three_digits(const char *code)
{
    if (!code || strlen(code) != LOCK_DIGITS)
        return false;
    for (int i = 0; i < LOCK_DIGITS; i++)
        if (!isdigit((unsigned char)code[i]))
            return false;
    return true;
}

/* Leaves for the idle screen with the held call, if any; the call is shown by the idle
 * screen's own "OnIncomingCall" row and then forgotten here. */
static void lock_to_idle(ui_client *ctx, int timeout)
{
    vopui_lock.lock_state = LOCK_NONE;
    // The idle table must be loaded before the event is emitted: the lock tables have
    // "OnIncomingCall" rows of their own, which would take the call instead. Clearing ci comes
    // last because it is the event's data.
    ui_client_load_state(ctx, "IDLE", menu_idle_table(), timeout);
    if (ci)
        ui_client_emit_event(ctx, "OnIncomingCall", ci);
    menu_ci_clear();
}

/* ---- locking and unlocking ------------------------------------------------------------------ */

int vopui_lock_keypad(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    ui_client_display(ctx, LOCK_QUESTION_SCREEN);
    vopui_lock.lock_state = LOCK_QUESTION;
    ui_client_load_state(ctx, "LOCK", confirm_lock_state, -1);
    return 0;
}

int vopui_lock_cancel(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_lock.lock_state = LOCK_NONE;
    ui_client_load_state(ctx, "IDLE", menu_idle_table(), 0);
    return 0;
}

/* The digits left from the last unlock stay in unlock_digits: the first digit typed drops
 * them. */
int vopui_lock_store(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // Checked before anything locks, because vopui_lock_unlock compares only after three typed
    // digits: a stored "12" or "12a4" could never match and the handset would stay locked.
    if (!three_digits(getsyscfg("LOCK_CODE"))) {
        EVLOG(2, "FAILED: keypad not locked, the unlock code in the store is not three digits");
        vopui_lock.lock_state = LOCK_NONE;
        ui_client_load_state(ctx, "IDLE", menu_idle_table(), 0);
        return 0;
    }
    vopui_lock.lock_state = LOCK_LOCKED;
    ui_client_display(ctx, LOCKED_SCREEN);
    ui_client_load_state(ctx, "LOCK", locked_state, -1);
    return 0;
}

// Collects one digit per key press and compares at the third. With LOCK_CODE "407", the keys 4 and
// 0 only redraw the marks and reload the state; 7 completes "407" and leads to lock_to_idle, which
// also delivers a held call. A wrong third digit goes through vopui_lock_clear, so the next
// attempt starts empty. It never reads lock_state, so it works the same with or without a held
// call.
int vopui_lock_unlock(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    if (!is_digit(data))
        return 0;
    char *digits = vopui_lock.unlock_digits;
    // A full entry here is a leftover from an earlier unlock: with "407" still present, typing 5
    // gives "5".
    if (strlen(digits) >= LOCK_DIGITS)
        digits[0] = '\0';
    append_digit(digits, sizeof vopui_lock.unlock_digits, data[0]);
    // Zero-filled and one longer than the code, so the marks stay terminated even with three X.
    char marks[LOCK_DIGITS + 1] = {};
    memset(marks, 'X', strlen(digits));
    char screen[160];
    snprintf(screen, sizeof screen, LOCKED_DIGITS_SCREEN, marks);
    ui_client_display(ctx, screen);
    if (strlen(digits) < LOCK_DIGITS) {
        // Each reload sets the timeout anew, so an unfinished code is dropped by vopui_lock_clear
        // when the keys stop.
        ui_client_load_state(ctx, "UNLOCKING", locked_state, LOCK_UNLOCK_TIMEOUT);
        return 0;
    }
    const char *code = getsyscfg("LOCK_CODE");
    if (code && strcmp(code, digits) == 0)
        lock_to_idle(ctx, 0);
    else
        vopui_lock_clear(ctx, event, data);
    return 0;
}

// Also called directly by vopui_lock_unlock after a wrong code. It leaves lock_state and ci alone,
// so a held call survives failed attempts and is still delivered on unlocking.
int vopui_lock_clear(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_lock.unlock_digits[0] = '\0';
    ui_client_display(ctx, LOCKED_CLEARED_SCREEN);
    ui_client_load_state(ctx, "LOCK", locked_state, -1);
    return 0;
}

/* ---- calls while locked --------------------------------------------------------------------- */

int vopui_lock_handle_incoming_call(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    // Stored before the branch, since lock_to_idle reads ci. At the lock question the call wins
    // and locking is given up; on a locked handset the call waits in ci until the right code is
    // typed, and locked_state stays loaded.
    menu_ci_set(data ? data : "");
    if (vopui_lock.lock_state == LOCK_QUESTION) {
        lock_to_idle(ctx, -1);
        return 0;
    }
    vopui_lock.lock_state = LOCK_HELD_CALL;
    ui_client_display(ctx, LOCKED_CALL_PROMPT);
    ui_client_input_password2(ctx, LOCKED_CALL_PROMPT, "DTMF", 0, nullptr);
    return 0;
}

// Drops the held call, so a later unlock finds no ci and opens a plain idle screen. lock_to_idle
// tests ci, not lock_state, which is why the state need not change here.
int vopui_processCDR_on_locked(ui_client *ctx, const char *event, const char *data)
{
    (void)ctx;
    (void)event;
    (void)data;
    menu_ci_clear();
    return 0;
}

/* ---- the code change ------------------------------------------------------------------------ */

static void ask_security_code(ui_client *ctx)
{
    ui_client_display(ctx, SECU_PROMPT);
    ui_client_input_password2(ctx, SECU_PROMPT, "DTMF", 0, nullptr);
}

// Like ask_security_code, this draws and opens an input but loads no state; callers rely on
// lock_code_state being loaded already.
static void ask_new_code(ui_client *ctx, const char *prompt)
{
    ui_client_display(ctx, prompt);
    ui_client_input2(ctx, prompt, "DTMF", 0, nullptr);
}

// Both the entry to the code change and the return from the error screen. Loading lock_code_state
// matters for the second case, where error_code_state is still in place.
int vopui_lock_code(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    vopui_lock.lock_state = LOCK_SECU;
    ask_security_code(ctx);
    ui_client_load_state(ctx, "LOCK", lock_code_state, 0);
    return 0;
}

int vopui_lock_code_check(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    // The new-code step opens an input too; without this test its text would be compared with the
    // security code.
    if (vopui_lock.lock_state != LOCK_SECU)
        return 0;
    const char *secu = getsyscfg("SECU_CODE");
    // A missing SECU_CODE or missing input counts as wrong, so the new-code step is reached only
    // by a real match.
    if (secu && data && strcmp(secu, data) == 0) {
        vopui_lock.lock_state = LOCK_NEW_CODE;
        vopui_lock.new_lock_code[0] = '\0';
        ask_new_code(ctx, NEW_CODE_PROMPT);
        return 0;
    }
    ui_client_display(ctx, SECU_ERROR_SCREEN);
    ui_client_load_state(ctx, "ERROR_CODE", error_code_state, LOCK_ERROR_TIMEOUT);
    return 0;
}

// Builds the new code from single key presses, not from the input's text. The third digit moves to
// LOCK_SAVE, where the first test ignores further digits: 4, 0, 7, 9 leaves "407" on the save
// question.
int vopui_lock_code_edit(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    if (vopui_lock.lock_state != LOCK_NEW_CODE || !is_digit(data))
        return 0;
    char *code = vopui_lock.new_lock_code;
    if (strlen(code) >= LOCK_DIGITS)
        return 0;
    append_digit(code, sizeof vopui_lock.new_lock_code, data[0]);
    if (strlen(code) < LOCK_DIGITS)
        return 0;
    vopui_lock.lock_state = LOCK_SAVE;
    char screen[160];
    snprintf(screen, sizeof screen, SAVE_SCREEN, code);
    ui_client_display(ctx, screen);
    return 0;
}

int vopui_lock_view_code(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    // The current code is shown only from the new-code step, which comes after the security code
    // was accepted.
    if (vopui_lock.lock_state != LOCK_NEW_CODE)
        return 0;
    vopui_lock.lock_state = LOCK_VIEW_CODE;
    const char *code = getsyscfg("LOCK_CODE");
    char screen[256];
    snprintf(screen, sizeof screen, CURRENT_CODE_SCREEN, code ? code : "");
    ui_client_display(ctx, screen);
    return 0;
}

int vopui_code_store(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    switch (vopui_lock.lock_state) {
    case LOCK_VIEW_CODE:
        vopui_lock.lock_state = LOCK_NEW_CODE;   /* the digits typed before RCL stay */
        ask_new_code(ctx, NEW_CODE_AGAIN_PROMPT);
        break;
    // Reached only with three digits collected, so the stored LOCK_CODE keeps the form
    // vopui_lock_store demands. The record's copy is emptied only after setsyscfg has been given
    // it.
    case LOCK_SAVE:
        ui_client_display(ctx, SAVED_SCREEN);
        setsyscfg("LOCK_CODE", vopui_lock.new_lock_code);
        syscfg_save();   /* "Saved!" either way: there is nothing the handset could do */
        vopui_lock.lock_state = LOCK_NONE;
        vopui_lock.new_lock_code[0] = '\0';
        ui_client_load_state(ctx, "IDLE", menu_idle_table(), LOCK_SAVED_TIMEOUT);
        break;
    default:
        break;
    }
    return 0;
}

// END goes back one step where there is one: the save question returns to an empty new code, the
// new code to the security code. From the security code or the view of the current code it leaves
// for idle.
int vopui_lock_code_cancel(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    fprintf(stderr, "%s():%d: current lock state = %d\n", __func__, __LINE__,
            vopui_lock.lock_state);
    switch (vopui_lock.lock_state) {
    case LOCK_SECU:
    case LOCK_VIEW_CODE:
        vopui_lock.lock_state = LOCK_NONE;
        ui_client_load_state(ctx, "IDLE", menu_idle_table(), 0);
        break;
    case LOCK_NEW_CODE:
        vopui_lock.lock_state = LOCK_SECU;
        ask_security_code(ctx);
        break;
    case LOCK_SAVE:
        vopui_lock.lock_state = LOCK_NEW_CODE;
        vopui_lock.new_lock_code[0] = '\0';
        ask_new_code(ctx, NEW_CODE_PROMPT);
        break;
    default:
        break;
    }
    return 0;
}

int vopui_lock_code_restart(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    (void)data;
    int s = vopui_lock.lock_state;
    // LOCK_SECU is left out on purpose: CANCEL there must not open the new-code prompt before the
    // security code has been accepted.
    if (s != LOCK_NEW_CODE && s != LOCK_VIEW_CODE && s != LOCK_SAVE)
        return 0;
    vopui_lock.lock_state = LOCK_NEW_CODE;
    vopui_lock.new_lock_code[0] = '\0';
    ask_new_code(ctx, NEW_CODE_PROMPT);
    return 0;
}

/* The change is abandoned for the call; LOCK_CODE keeps its value. */
int vopui_lock_code_handle_incoming_call(ui_client *ctx, const char *event, const char *data)
{
    (void)event;
    menu_ci_set(data ? data : "");
    // No call is held here, unlike on the locked screen: the idle screen gets it at once. Digits
    // left in new_lock_code do no harm, as vopui_lock_code_check empties them before the next
    // entry.
    lock_to_idle(ctx, -1);
    return 0;
}

// Wipes state and typed digits together as raw bytes, so the record must stay plain data, without
// members that own memory. The loaded state table and ci are untouched.
void lock_forget(void)
{
    memset(&vopui_lock, 0, sizeof vopui_lock);
}

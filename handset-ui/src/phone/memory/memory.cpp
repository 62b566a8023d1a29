/*
 * Turns key events on the recall, redial and memory list screens into reads and writes of the
 * numbered entries in the configuration store. The tables at the end route events to the handlers;
 * a list handler finds its entry through current_location, which maps the record's memory_pos
 * through pb_index, and a change of screen ends by loading the next table. Numbers and names are
 * read afresh when a screen is drawn or a number dialled, so pb_index holds locations and no text.
 * The list needs build_index_phonebook to have run, which vopui_scroll_phonebook2 does on the way
 * in. Edit answers gather in mem_dialog and reach the store on STO.
 */
#include "phone/memory/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "phone/memory/borrowed.h"
#include "phone/memory/memory_common.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"

/* ---- contents ----
 * the dialogue's fields and the locations in the store; dialling a stored number; the index
 * and the list; the recall path (redial, speed dial, scrolling, digits, detail); editing and
 * clearing a location; the state tables.  The store dialogue is in memory_store.cpp.
 */

memory_dialog mem_dialog;

// Stays null unless memory_set_dial is called; dial_stored then falls back to vopui_dial.
static memory_dial_fn dial_fn = nullptr;

// Zeroes make the "no index yet" condition: pb_total 0 is what current_location and show_phonebook
// test, pb_index[0] 0 what vopui_scroll_phonebook tests. The record's memory_pos and the dial set
// by memory_set_dial are left as they are.
void memory_forget(void)
{
    memset(&mem_dialog, 0, sizeof mem_dialog);
}

void memory_set_dial(memory_dial_fn dial)
{
    dial_fn = dial;
}

/* ---- the locations in the store ------------------------------------------------------------ */

std::string memory_store_text(const char *key)
{
    const char *v = getsyscfg(key);
    // strnlen stops at 31 characters, so a longer value is cut here and every text that comes from
    // the store fits a MEMORY_TEXT field.
    return v ? std::string(v, strnlen(v, MEMORY_TEXT - 1)) : std::string();
}

// The location is padded to two digits: 7 with "MDNO%02d" gives "MDNO07", 42 gives "MDNO42". The
// format goes straight to snprintf, so it must hold exactly one int conversion.
std::string memory_key(const char *format, int location)
{
    char key[MEMORY_TEXT];
    snprintf(key, sizeof key, format, location);
    return key;
}

bool memory_location_ok(int location)
{
    return location >= 1 && location <= MEMORY_LOCATIONS;
}

std::string memory_number(int location)
{
    // Callers may pass the 0 that current_location returns without an index; it reads as an empty
    // entry and no key is built for it.
    if (!memory_location_ok(location))
        return std::string();
    return memory_store_text(memory_key("MDNO%02d", location).c_str());
}

std::string memory_name(int location)
{
    if (!memory_location_ok(location))
        return std::string();
    return memory_store_text(memory_key("MDNAME%02d", location).c_str());
}

int memory_location_value(const char *text)
{
    int value = 0;
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t')
        text++;
    // Once value exceeds 990 further digits are skipped but still consumed, so a long run cannot
    // overflow the int. "12a" gives 12; "1234567" stops growing at 1234, which memory_location_ok
    // refuses.
    for (; *text >= '0' && *text <= '9'; text++)
        if (value <= MEMORY_LOCATIONS * 10)
            value = value * 10 + (*text - '0');
    return value;
}

void memory_copy(char *field, const char *text)
{
    // The field must have MEMORY_TEXT bytes, since the size is assumed and not passed. snprintf
    // terminates the text even when it cuts it; text must not overlap field.
    snprintf(field, MEMORY_TEXT, "%s", text ? text : "");
}

// Changes the values but does not call syscfg_save; the callers do that once after their last
// change. Two empty strings empty the location, as an empty number is what marks it free.
static void set_location(int location, const char *number, const char *name)
{
    if (!memory_location_ok(location))
        return;
    setsyscfg(memory_key("MDNO%02d", location).c_str(), number);
    setsyscfg(memory_key("MDNAME%02d", location).c_str(), name);
}

/* The location of the list's current entry; 0 before the index is built. */
static int current_location(vopui_struct *r)
{
    int total = mem_dialog.pb_total;
    if (total <= 0 || total > MEMORY_LOCATIONS)
        return 0;
    // Adding total before the second remainder brings a negative memory_pos into range: with 99
    // entries, -1 becomes 98, which is location 99, and 99 becomes 0, location 1.
    int pos = ((r->memory_pos % total) + total) % total;
    return mem_dialog.pb_index[pos];
}

// Goes by the number alone: a location that still has a name but no number counts as free. The
// store is read anew on each call, so the answer follows the latest change without an index
// rebuild.
int get_next_free_location(void)
{
    for (int l = 1; l <= MEMORY_LOCATIONS; l++)
        if (memory_number(l).empty())
            return l;
    return 0;
}

/* ---- dialling and screens ------------------------------------------------------------------ */

vopui_struct *memory_record(ui_client *ctx)
{
    // The cast holds only while the ui_client header stays the first field of vopui_struct and ctx
    // really is the one inside a record.
    return reinterpret_cast<vopui_struct *>(ctx);   /* the header is the record's first field */
}

void memory_load(vopui_struct *r, const char *name, const ui_state_row *table, int timeout)
{
    ui_client_load_state(&r->ui, name, table, timeout);
}

void memory_idle(vopui_struct *r, int timeout)
{
    memory_load(r, "IDLE", idle_state, timeout);
}

/* "hd" first; app_dialing keeps the daemon's dial report, which follows, from being taken for
 * a new dial for the next second. */
static int dial_stored(vopui_struct *r, const char *event, const std::string &number)
{
    vopctrl_write(r, "hd", 2);
    r->app_dialing = 1;
    start_timer(r->app_dial_timer, 1);
    // Chosen at each dial, so memory_set_dial takes effect from the next call on. The number
    // passed is the caller's string and is valid for the duration of the call.
    memory_dial_fn dial = dial_fn ? dial_fn : vopui_dial;
    dial(r, event, number.c_str());
    return 0;
}

/* ---- the index and the list ---------------------------------------------------------------- */

void build_index_phonebook(vopui_struct *r)
{
    (void)r;
    // Position i holds location i + 1, so no entry is 0 once the index is built. Empty locations
    // are included, which is why a change to the store never alters the index's contents.
    for (int i = 0; i < MEMORY_LOCATIONS; i++)
        mem_dialog.pb_index[i] = (uint8_t)(i + 1);
    mem_dialog.pb_total = MEMORY_LOCATIONS;
}

void show_phonebook(vopui_struct *r)
{
    int total = mem_dialog.pb_total;
    if (total <= 0 || total > MEMORY_LOCATIONS) {
        memory_idle(r, 0);
        return;
    }
    char lines[MEMORY_LIST_ROWS][MEMORY_LINE];
    std::vector<const char *> items;
    // The same wrap as in current_location; the two must agree, or the top line would not be the
    // entry that the dial, edit and clear handlers act on.
    int pos = ((r->memory_pos % total) + total) % total;
    for (int k = 0; k < total && k < MEMORY_LIST_ROWS; k++) {
        // The rows run on past the end of the list: at position 97 they show locations 98, 99, 1,
        // 2, 3 and 4.
        int         l = mem_dialog.pb_index[(pos + k) % total];
        std::string number = memory_number(l), name = memory_name(l);
        const char *mark = k == 0 ? "<R" : "";
        // A line holds 63 characters, so a 31-character name leaves room for 22 of the number on
        // the top row. Only the display is cut; dialling reads the number from the store again.
        if (!name.empty())
            snprintf(lines[k], MEMORY_LINE, "%s<Z %02d:<%s>%s", mark, l, name.c_str(),
                     number.c_str());
        else
            snprintf(lines[k], MEMORY_LINE, "%s<Z %02d:%s", mark, l, number.c_str());
        // items keeps pointers into lines, so lines has to outlive the ui_client_menu call below.
        items.push_back(lines[k]);
    }
    items.push_back("\n");
    // The array is passed without a count; the null pointer marks its end.
    items.push_back(nullptr);
    ui_client_display(&r->ui, "notify\n<MPress STO to edit\n<MPress CLR to clear\n"
                              "<MPress END to exit\n");
    ui_client_menu(&r->ui, items.data());
}

/* ---- the recall path ----------------------------------------------------------------------- */

int vopui_redial(ui_client *ctx, const char *, const char *)
{
    vopui_struct *r = memory_record(ctx);
    if (r->last_number && r->last_number[0]) {
        std::string screen = std::string("disp\n<M") + r->last_number +
                             "\n\nnotify\n<MPress SND to place call\n<MPress END to cancel\n";
        ui_client_display(&r->ui, screen.c_str());
    }
    // A digit left from an earlier visit to the list would make the next digit there count as the
    // second one. The fields of the store dialogue are emptied along with it.
    mem_dialog.redial_digits[0] = '\0';
    mem_dialog.mem_name[0] = mem_dialog.mem_name_key[0] = '\0';
    mem_dialog.mem_number[0] = mem_dialog.mem_number_key[0] = '\0';
    memory_load(r, "REDIAL", redial_state, 5);
    return 0;
}

int vopui_redial_lastcall(ui_client *ctx, const char *event, const char *)
{
    // With no last number nothing is dialled and the REDIAL state stays loaded.
    vopui_struct *r = memory_record(ctx);
    if (r->last_number && r->last_number[0])
        dial_stored(r, event, r->last_number);   /* a copy: the dial rewrites last_number */
    return 0;
}

int vopui_redial_exit(ui_client *ctx, const char *, const char *)
{
    memory_idle(memory_record(ctx), 0);
    return 0;
}

// 'w' selects the first speed dial and 'W' the second, the same key values the store dialogue
// uses. Any other key is ignored without leaving the screen, whereas a speed dial with no number
// goes back to idle.
int vopui_redial_speed(ui_client *ctx, const char *event, const char *key)
{
    vopui_struct *r = memory_record(ctx);
    const char   *which = nullptr;
    if (key && key[0] == 'w')
        which = "SPNO1";
    else if (key && key[0] == 'W')
        which = "SPNO2";
    if (!which)
        return 0;
    std::string number = memory_store_text(which);
    if (number.empty())
        memory_idle(r, 0);
    else
        dial_stored(r, event, number);
    return 0;
}

/* The key click of the arrows: the ringer at the key-tone gain, tone 6. */
static void key_click(vopui_struct *r)
{
    // A record without an audio object makes no click. Port and gain are set before the tone
    // starts, so that it sounds with these settings.
    audio *a = r->owner.audio;
    if (!a)
        return;
    if (acp_out == 0)
        a->ops->set_port(a, PORT_OUTPUT, 5);
    a->ops->set_port(a, PORT_GAIN, kt_vol);
    a->ops->play_tone(a, 6);
}

// Handles both the arrows and the recall key: 'l' and 'r' move one entry, any other key or NULL
// keeps the position and just redraws the list. A half-typed location is dropped, as the
// candidates it chose from leave the screen.
int vopui_scroll_phonebook(ui_client *ctx, const char *, const char *key)
{
    vopui_struct *r = memory_record(ctx);
    printf("menu index = %d\n", r->memory_pos);
    mem_dialog.redial_digits[0] = '\0';
    start_timer(r->arrow_timer, 1);
    key_click(r);

    int total = mem_dialog.pb_total > 0 ? mem_dialog.pb_total : MEMORY_LOCATIONS;
    // Both ends wrap: with 99 entries, left from position 0 goes to 98 and right from 98 goes to
    // 0. The comparisons also bring a position outside the range back into it.
    if (key && key[0] == 'l')
        r->memory_pos = r->memory_pos <= 0 ? total - 1 : r->memory_pos - 1;
    else if (key && key[0] == 'r')
        r->memory_pos = r->memory_pos >= total - 1 ? 0 : r->memory_pos + 1;

    // Entry 0 is 1 once the index has been built, even if all locations are empty, so this tests
    // for an index and not for stored numbers.
    if (mem_dialog.pb_index[0] != 0) {
        show_phonebook(r);
        memory_load(r, "REDIAL MEMORY", redial_memory_state, -1);
        return 0;
    }
    ui_client_display(&r->ui, "disp\n<MEmpty Phonebook\n\nnotify\n<MPress STO to edit\n"
                              "<MPress END to exit\n");
    memory_load(r, "REDIAL MEMORY", redial_memory_state, 2);
    r->memory_pos = 1;
    return 0;
}

// The way into the list from other states: building the index first means the scroll below finds
// one and draws the list. Inside the list the tables use vopui_scroll_phonebook directly.
int vopui_scroll_phonebook2(ui_client *ctx, const char *event, const char *key)
{
    build_index_phonebook(memory_record(ctx));
    return vopui_scroll_phonebook(ctx, event, key);
}

/* The candidate lines of a first digit d: location d, then 10d..10d+9, the set ones only. */
static std::vector<std::string> first_digit_lines(int d)
{
    std::vector<std::string> lines;
    char                     line[MEMORY_LINE];
    // For digit 0 there is no single-digit candidate. The loop below then starts at location 0,
    // which reads as empty, and goes on with 1 to 9.
    std::string              n = d > 0 ? memory_number(d) : std::string();
    if (!n.empty()) {
        snprintf(line, sizeof line, "<R%d.%s", d, n.c_str());
        lines.push_back(line);
    }
    // The row limit counts the single-digit line too. With 3 and 30 to 39 all set, the lines are 3
    // and 30 to 35; 36 to 39 are not shown but can still be dialled by their second digit.
    for (int l = 10 * d; l <= 10 * d + 9 && (int)lines.size() < MEMORY_PICK_ROWS; l++) {
        n = memory_number(l);
        if (n.empty())
            continue;
        // The first line collected carries the "<R" mark, whether it is the single-digit location
        // or, when that is empty, the first set one of the ten.
        snprintf(line, sizeof line, lines.empty() ? "<R<Z%d.%s" : "<Z%d.%s", l, n.c_str());
        lines.push_back(line);
    }
    return lines;
}

// Two keys make a location. The first is kept in redial_digits and brings up the candidates, the
// second completes the location and dials it. A first digit that is not kept leaves the list as it
// was, and the next key counts as a first digit again.
int vopui_redial_input(ui_client *ctx, const char *event, const char *key)
{
    vopui_struct *r = memory_record(ctx);
    if (!key || key[0] < '0' || key[0] > '9')
        return 0;
    int  digit = key[0] - '0';
    char *kept = mem_dialog.redial_digits;
    if (kept[0] == '\0') {
        std::vector<std::string> lines = first_digit_lines(digit);
        if (lines.size() < 2)
            return 0;                     /* one line or none: nothing to choose between */
        kept[0] = key[0];
        kept[1] = '\0';
        std::vector<const char *> items;
        for (const auto &l : lines)
            items.push_back(l.c_str());
        items.push_back(nullptr);
        ui_client_menu(&r->ui, items.data());
        return 0;
    }
    if (kept[1] != '\0')
        return 0;
    // Kept digit 3 and key 7 give location 37; 0 and 5 give location 5. If the location is empty
    // nothing is dialled and the first digit stays, so another second digit can be tried.
    std::string number = memory_number(10 * (kept[0] - '0') + digit);
    if (!number.empty())
        dial_stored(r, event, number);
    return 0;
}

int vopui_redial_memory(ui_client *ctx, const char *event, const char *)
{
    vopui_struct *r = memory_record(ctx);
    mem_dialog.redial_digits[0] = '\0';
    // Without an index current_location gives 0, which reads as empty and ends at the idle screen
    // just like an unused location.
    std::string number = memory_number(current_location(r));
    if (number.empty())
        memory_idle(r, 0);
    else
        dial_stored(r, event, number);
    return 0;
}

int vopui_show_detail(ui_client *ctx, const char *, const char *)
{
    vopui_struct *r = memory_record(ctx);
    int           l = current_location(r);
    std::string   number = memory_number(l), name = memory_name(l);
    // An empty location has no detail; returning before anything is drawn leaves the list and its
    // state in place.
    if (number.empty())
        return 0;
    std::string screen = "disp\n<M" + std::to_string(l);
    if (!name.empty())
        screen += "\n<M" + name + "\n<L" + number;
    else
        screen += "\n<M" + number;
    screen += "\n\nnotify\n<MPress STO to edit\n<MPress CLR to clear\n<MPress END to exit\n";
    ui_client_display(&r->ui, screen.c_str());
    memory_load(r, "REDIAL MEMORY DETAIL", redial_memory_detail_state, 30);
    return 0;
}

/* Back to the list where it was. */
static int back_to_list(ui_client *ctx)
{
    // memory_pos is the only record of where the list stood. The detail, edit and clear dialogues
    // leave it alone until a clear is confirmed, so the same entry comes back on top.
    vopui_struct *r = memory_record(ctx);
    show_phonebook(r);
    memory_load(r, "REDIAL MEMORY", redial_memory_state, -1);
    return 0;
}

int vopui_show_detail_exit(ui_client *ctx, const char *, const char *)
{
    return back_to_list(ctx);
}

/* ---- editing and clearing a location ------------------------------------------------------- */

static const char *const EDIT_NUMBER_PROMPT =
    "<i1\ndisp\n<Mthe new number:\n<M \n\nnotify\n<MPress END to cancel\n";
static const char *const EDIT_NAME_PROMPT =
    "<i1\ndisp\n<Mthe new name:\n<M \n\nnotify\n<MPress END to cancel\n";
static const char *const EDIT_LOCATION_PROMPT =
    "<i1\ndisp\n<Mthe new location:\n<M \n\nnotify\n<MPress END to cancel\n";

int vopui_redial_change_item(ui_client *ctx, const char *, const char *)
{
    vopui_struct *r = memory_record(ctx);
    // The three questions share one state and one input handler, and this counter alone tells
    // which answer comes next. Left over from an earlier edit, it would file the new number under
    // the wrong question.
    mem_dialog.mem_edit_step = 0;
    mem_dialog.mem_new_loc = 0;
    mem_dialog.mem_new_number[0] = mem_dialog.mem_new_name[0] = '\0';
    std::string number = memory_number(current_location(r));
    // The present number is passed along with the prompt; an empty location passes "".
    ui_client_input2(&r->ui, EDIT_NUMBER_PROMPT, "DTMF", 0, number.c_str());
    memory_load(r, "EDIT MEMORY NUMBER", redial_edit_memory_state, 0);
    return 0;
}

// Each answer is kept and the next question asked with the entry's present value: step 0 takes the
// number, 1 the name, 2 the location. The step goes up only once an answer is accepted, so after
// the third it is 3 and STO can save. Nothing is written to the store here.
int oninput_in_edit_momory_state(ui_client *ctx, const char *, const char *text)
{
    vopui_struct *r = memory_record(ctx);
    int           l = current_location(r);
    text = text ? text : "";
    switch (mem_dialog.mem_edit_step) {
    case 0:
        memory_copy(mem_dialog.mem_new_number, text);
        ui_client_input2(&r->ui, EDIT_NAME_PROMPT, "ALPHABET", 0, memory_name(l).c_str());
        break;
    case 1:
        memory_copy(mem_dialog.mem_new_name, text);
        ui_client_input2(&r->ui, EDIT_LOCATION_PROMPT, "DTMF", 0, std::to_string(l).c_str());
        break;
    case 2: {
        /* A location the list never shows (0, or over 99) would take the entry out of sight,
         * and the move would then clear the old one: ask again instead. */
        int target = memory_location_value(text);
        if (!memory_location_ok(target)) {
            ui_client_input2(&r->ui, EDIT_LOCATION_PROMPT, "DTMF", 0, std::to_string(l).c_str());
            // Returning here skips the increment: the step stays 2 and the next input is taken as
            // a location again.
            return 0;
        }
        mem_dialog.mem_new_loc = target;
        // Remembered for save_the_change, which empties this location when the edit is a move.
        mem_dialog.mem_old_loc = l;
        ui_client_display(&r->ui, "disp\n<MCHANGE?\n\nnotify\n<MPress STO to save\n"
                                  "<MPress END to cancel\n");
        break;
    }
    default:
        // Input after the question only raises the step: 4 makes it a move, and from 5 on
        // save_the_change ignores STO.
        break;
    }
    mem_dialog.mem_edit_step++;
    return 0;
}

// An empty answer is not written, so the target keeps what it has in that field: copying an entry
// with no name typed to location 12 leaves the name already stored at 12.
static void write_new_location(void)
{
    int         l = mem_dialog.mem_new_loc;
    std::string key = memory_key("MDNO%02d", l);
    if (mem_dialog.mem_new_number[0])
        setsyscfg(key.c_str(), mem_dialog.mem_new_number);
    key = memory_key("MDNAME%02d", l);
    if (mem_dialog.mem_new_name[0])
        setsyscfg(key.c_str(), mem_dialog.mem_new_name);
}

/* Three answers copy the entry to the new location; a fourth input after the question makes
 * it a move, the old location emptied first so that a move onto itself keeps the entry. */
int save_the_change(ui_client *ctx, const char *, const char *)
{
    vopui_struct *r = memory_record(ctx);
    int           step = mem_dialog.mem_edit_step;
    // STO before the three answers are in does nothing and the dialogue goes on. Checking the
    // target again keeps an unset location 0 from being used as a key.
    if ((step != 3 && step != 4) || !memory_location_ok(mem_dialog.mem_new_loc))
        return 0;
    if (step == 4)
        set_location(mem_dialog.mem_old_loc, "", "");
    write_new_location();
    // Saved once, after both the emptying and the writing, so a move is not saved half done.
    syscfg_save();
    build_index_phonebook(r);
    return back_to_list(ctx);
}

int vopui_redial_change_exit(ui_client *ctx, const char *, const char *)
{
    return back_to_list(ctx);
}

// Only asks; the entry is untouched until STO runs clear_the_item, and memory_pos still points at
// it then.
int vopui_redial_clear_item(ui_client *ctx, const char *, const char *)
{
    vopui_struct *r = memory_record(ctx);
    ui_client_display(&r->ui, "disp\n<MCLEAR?\n\nnotify\n<MPress STO to clear\n"
                              "<MPress END to cancel\n");
    memory_load(r, "CLEAR MEMORY NUMBER", redial_memory_clear_state, 0);
    return 0;
}

int clear_the_item(ui_client *ctx, const char *, const char *)
{
    vopui_struct *r = memory_record(ctx);
    // The location must be taken from memory_pos before the position is changed below, or the
    // neighbour would be cleared.
    set_location(current_location(r), "", "");
    syscfg_save();
    build_index_phonebook(r);
    // The list comes back on the entry before the cleared one: clearing location 5 at position 4
    // leaves position 3, location 4. At position 0 it stays where it is.
    if (r->memory_pos > 0)
        r->memory_pos--;
    return back_to_list(ctx);
}

int vopui_redial_clear_exit(ui_client *ctx, const char *, const char *)
{
    return back_to_list(ctx);
}

/* ---- the state tables ---------------------------------------------------------------------- */

const ui_state_row waiting_for_rcl_command[] = {
    { "OnKeyPress", rcl_first_digit },
    { "OnTimedOut", vopui_redial },
    { "OnRCLKeyPress", vopui_scroll_phonebook2 },
    { "OnDotPress", vopui_redial_speed },
    { nullptr, nullptr },
};

// A second digit is awaited; if none comes in time, the memory list opens instead.
const ui_state_row waiting_for_pb_second_index_state[] = {
    { "OnKeyPress", rcl_second_digit },
    { "OnTimedOut", vopui_scroll_phonebook2 },
    { nullptr, nullptr },
};

// The arrows and the recall key's list share the same entry point, so either arrow leads from the
// last number into the list, already moved by one.
const ui_state_row redial_state[] = {
    { "OnDotPress", vopui_redial_speed },
    { "OnEnterKeyPress", vopui_redial_lastcall },
    { "OnLRKeyPress", vopui_scroll_phonebook2 },
    { "OnTimedOut", vopui_redial_exit },
    { "OnESCKeyPress", vopui_redial_exit },
    { nullptr, nullptr },
};

// Dialling, editing and clearing act on the top line. The pound key opens its detail and, in the
// detail table, closes it again.
const ui_state_row redial_memory_state[] = {
    { "OnKeyPress", vopui_redial_input },
    { "OnLRKeyPress", vopui_scroll_phonebook },
    { "OnRCLKeyPress", vopui_scroll_phonebook },
    { "OnMenuChoice", vopui_redial_memory },
    { "OnEnterKeyPress", vopui_redial_memory },
    { "OnSTOKeyPress", vopui_redial_change_item },
    { "OnPoundKeyPress", vopui_show_detail },
    { "OnESCKeyPress", vopui_redial_exit },
    { "OnTimedOut", vopui_redial_exit },
    { "OnCancelKeyPress", vopui_redial_clear_item },
    { nullptr, nullptr },
};

// A timeout goes back to the list from here, while the list's own timeout goes to idle. There is
// no row for digits or arrows, so the entry shown stays the one that STO, clear and dial act on.
const ui_state_row redial_memory_detail_state[] = {
    { "OnEnterKeyPress", vopui_redial_memory },
    { "OnSTOKeyPress", vopui_redial_change_item },
    { "OnPoundKeyPress", vopui_show_detail_exit },
    { "OnTimedOut", vopui_show_detail_exit },
    { "OnESCKeyPress", vopui_redial_exit },
    { "OnCancelKeyPress", vopui_redial_clear_item },
    { nullptr, nullptr },
};

// One table serves all three prompts and the final question. Leaving with ESC drops the answers;
// the store has not been touched by then.
const ui_state_row redial_edit_memory_state[] = {
    { "OnInput", oninput_in_edit_momory_state },
    { "OnSTOKeyPress", save_the_change },
    { "OnESCKeyPress", vopui_redial_change_exit },
    { nullptr, nullptr },
};

const ui_state_row redial_memory_clear_state[] = {
    { "OnSTOKeyPress", clear_the_item },
    { "OnESCKeyPress", vopui_redial_clear_exit },
    { nullptr, nullptr },
};

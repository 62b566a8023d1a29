/*
 * The store dialogue: STO released on the dialling screen stores the number just typed in a
 * memory location (typed, or the first free one with '*') or a speed dial ('.' or '..'), then
 * asks for a name.  Only locations 1..99 are taken: the list shows no other, so an entry
 * stored elsewhere would be out of reach while the screen said "STORED".
 */
#include <cstdio>
#include <string>

#include "phone/memory/memory.h"
#include "phone/memory/memory_common.h"
#include "syscfg/syscfg.h"
#include "vop/vopinfo.h"

static const char *const LOCATION_PROMPT =
    "<i1\ndisp\n<MSpecify a location:\n<M \n\nnotify\n<M.|.. for speed\n<Mdigit for memory\n";
static const char *const NAME_PROMPT =
    "<i1\ndisp\n<MEnter name:\n<M \n\nnotify\n<MPress STO to store name\n";

static void ask_location(vopui_struct *r)
{
    ui_client_input2(&r->ui, LOCATION_PROMPT, "DTMF", 0, nullptr);
    memory_load(r, "MEMORY SPEED NAME", memory_speed_location_state, 0);
}

static void ask_name(vopui_struct *r)
{
    ui_client_input2(&r->ui, NAME_PROMPT, "ALPHABET", 0, nullptr);
    memory_load(r, "MEMORY SPEED NAME", memory_speed_name_state, 0);
}

/* The keys of a memory location, then the name; a location outside 1..99 asks again. */
static void take_location(vopui_struct *r, int location)
{
    if (!memory_location_ok(location)) {
        ask_location(r);
        return;
    }
    memory_copy(mem_dialog.mem_number_key, memory_key("MDNO%02d", location).c_str());
    memory_copy(mem_dialog.mem_name_key, memory_key("MDNAME%02d", location).c_str());
    mem_dialog.mem_name[0] = '\0';
    ask_name(r);
}

int oninput_in_memory_speed_number_state(ui_client *ctx, const char *, const char *)
{
    vopui_struct *r = memory_record(ctx);
    memory_copy(mem_dialog.mem_number, r->input_number);
    vopctrl_write(r, "hu", 2);
    ask_location(r);
    return 0;
}

int oninput_in_memory_speed_location_state(ui_client *ctx, const char *, const char *text)
{
    take_location(memory_record(ctx), memory_location_value(text));
    return 0;
}

int specify_the_location(ui_client *ctx, const char *, const char *key)
{
    if (key && key[0] == '*')
        take_location(memory_record(ctx), get_next_free_location());
    return 0;
}

/* '.' is the first speed dial, '..' the second.  Any other key that arrives as a dot (the
 * queue key sends one too) would store under whatever keys an earlier dialogue left, so it
 * does nothing. */
int dotkey_in_memory_speed_number_state(ui_client *ctx, const char *, const char *key)
{
    vopui_struct *r = memory_record(ctx);
    if (key && key[0] == 'w') {
        memory_copy(mem_dialog.mem_number_key, "SPNO1");
        memory_copy(mem_dialog.mem_name_key, "SPNAME1");
    } else if (key && key[0] == 'W') {
        memory_copy(mem_dialog.mem_number_key, "SPNO2");
        memory_copy(mem_dialog.mem_name_key, "SPNAME2");
    } else {
        return 0;
    }
    ask_name(r);
    return 0;
}

int oninput_in_memory_speed_name_state(ui_client *ctx, const char *, const char *text)
{
    vopui_struct *r = memory_record(ctx);
    ui_client_display(&r->ui, "disp\n<MStored?\n\nnotify\n<MPress STO to save\n"
                              "<MPress END to exit\n");
    memory_copy(mem_dialog.mem_name, text);
    memory_load(r, "MEMORY SPEED NAME", memory_speed_name_state, 0);
    return 0;
}

int save_memory_speed(ui_client *ctx, const char *, const char *)
{
    vopui_struct *r = memory_record(ctx);
    setsyscfg(mem_dialog.mem_name_key, mem_dialog.mem_name);
    setsyscfg(mem_dialog.mem_number_key, mem_dialog.mem_number);
    syscfg_save();
    mem_dialog.mem_name[0] = '\0';
    build_index_phonebook(r);
    ui_client_display(&r->ui, "disp\n<MSTORED\n<M \n\nnotify\n<MPress END to exit\n");
    memory_idle(r, 2);
    return 0;
}

const ui_state_row memory_speed_location_state[] = {
    { "OnInput", oninput_in_memory_speed_location_state },
    { "OnKeyPress", specify_the_location },
    { "OnESCKeyPress", vopui_redial_exit },
    { "OnDotPress", dotkey_in_memory_speed_number_state },
    { nullptr, nullptr },
};

const ui_state_row memory_speed_name_state[] = {
    { "OnInput", oninput_in_memory_speed_name_state },
    { "OnSTOKeyPress", save_memory_speed },
    { "OnESCKeyPress", vopui_redial_exit },
    { nullptr, nullptr },
};

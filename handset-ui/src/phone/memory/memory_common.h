/* What the memory dial's two files share: the locations in the store and the state changes. */
#pragma once

#include <string>

#include "phone/memory/memory.h"

/* The store value of key, cut to 31 characters; "" when absent. */
std::string memory_store_text(const char *key);

/* The store key of a location: format is "MDNO%02d" or "MDNAME%02d". */
std::string memory_key(const char *format, int location);

/* 1..99. */
bool memory_location_ok(int location);

/* The number and name of a location; "" for an empty one or one outside 1..99. */
std::string memory_number(int location);
std::string memory_name(int location);

/* The decimal value of the digits a text begins with (blanks before them skipped); 0 when it
 * has none, and a value over 99 stays over 99 however long the digits run. */
int memory_location_value(const char *text);

/* Copies text (NULL: "") into a MEMORY_TEXT field, cut to fit. */
void memory_copy(char *field, const char *text);

vopui_struct *memory_record(ui_client *ctx);
void          memory_load(vopui_struct *r, const char *name, const ui_state_row *table, int timeout);
void          memory_idle(vopui_struct *r, int timeout);

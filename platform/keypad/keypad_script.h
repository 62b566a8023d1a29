/*
 * keypad_script - key presses written as words, for the keypad stand-in's injection tool.
 *     1 2 3 ok          each key pressed and released
 *     press fcn  #      the function key held down while '#' is tapped ...
 *     release fcn       ... and let go
 *     hold reset 11s    pressed, held 11 seconds, released
 *     wait 1.5s         a pause ("ms" or "s"; fractions of a second are allowed)
 * A key is named by what it does ("ok", "clear", "fcn", "reset", ...), by the key byte it gives
 * without the function key ("S", "C", "W", "w", digits, '#', '*'), or by its driver code
 * ("code=97").  A release is the key's code plus 128, as the driver sends it.
 */
#pragma once

#include <string>
#include <vector>

struct keypad_step {
    int kind;                               /* KEYPAD_PRESS, KEYPAD_RELEASE or KEYPAD_WAIT */
    int value;                              /* the byte written, or milliseconds to wait */
};

constexpr int KEYPAD_PRESS   = 1;
constexpr int KEYPAD_RELEASE = 2;
constexpr int KEYPAD_WAIT    = 3;
constexpr int KEYPAD_RELEASE_BIT = 128;

/* The driver code of a key name, or -1 for a name no key has. */
int keypad_code(const std::string &name);

/* Turns the words into steps.  0, or -1 with *error saying which word is wrong (the steps are
 * then incomplete). */
int keypad_parse(const std::vector<std::string> &words, std::vector<keypad_step> *steps,
                 std::string *error);

/* Milliseconds of a duration word ("500ms", "11s", "1.5s"), or -1. */
int keypad_duration_ms(const std::string &word);

/* The key names, for a usage text: "name=code" pairs separated by blanks. */
std::string keypad_names(void);

/*
 * keypad_script - names of the keys and the words of a key script (see keypad_script.h).
 * The codes are those of the handset's keypad driver; a key that gives no key byte on this
 * edition is still reachable by "code=N".
 */
#include "keypad/keypad_script.h"

#include <cstdlib>

// Turns the words of a key script into a flat list of press, release and wait steps. keypad_parse
// walks the words once, looking keys up through keypad_code and times through keypad_duration_ms,
// which both return -1 for a word they reject. The key table is constant, so calls share no state
// and may come in any order.
struct key_name {
    const char *name;
    int         code;
};

/* Keys by what they do, then by the key byte they give: a code may have two names, a name
 * has one code. */
static const key_name key_names[] = {
    { "esc", 1 },    { "sto", 2 },     { "reset", 3 },  { "ok", 17 },    { "clear", 18 },
    { "rcl", 19 },   { "right", 113 }, { "left", 114 }, { "fcn", 115 },
    { "#", 33 },     { "0", 34 },      { "*", 35 },     { "9", 49 },     { "8", 50 },
    { "7", 51 },     { "6", 65 },      { "5", 66 },     { "4", 67 },     { "3", 81 },
    { "2", 82 },     { "1", 83 },
    { "B", 1 },      { "Y", 2 },       { "h", 3 },      { "S", 17 },     { "C", 18 },
    { "V", 19 },     { "W", 97 },      { "w", 98 },     { "r", 113 },    { "l", 114 },
    { "z", 115 },
};

static int parse_code(const std::string &text);

int keypad_code(const std::string &name)
{
    if (name.compare(0, 5, "code=") == 0)
        return parse_code(name.substr(5));
    // The match is exact, case included: "W" gives 97 but "w" gives 98.
    for (const key_name &k : key_names)
        if (name == k.name)
            return k.code;
    return -1;
}

/* A press code of the driver: 1 to 127 (the top bit marks a release). */
static int parse_code(const std::string &text)
{
    if (text.empty())
        return -1;
    char *end;
    // Base 0 also accepts hexadecimal and octal, so "code=0x53" gives 83 and "code=010" gives 8.
    // Trailing characters, as in "12x", reject the word.
    long v = strtol(text.c_str(), &end, 0);
    if (*end || v < 1 || v >= KEYPAD_RELEASE_BIT)
        return -1;
    return (int)v;
}

int keypad_duration_ms(const std::string &word)
{
    // Splits "1.5s" into "1.5" and "s". A bare "500" has no unit and "-5s" no leading digit, so
    // both are refused.
    size_t unit = word.find_first_not_of("0123456789.");
    if (unit == 0 || unit == std::string::npos)
        return -1;
    std::string number = word.substr(0, unit), suffix = word.substr(unit);
    char *end;
    double v = strtod(number.c_str(), &end);
    if (*end || (suffix != "ms" && suffix != "s"))
        return -1;
    if (suffix == "s")
        v *= 1000;
    // The limit of one day, 86400000 ms, keeps the result within int. Milliseconds must be whole:
    // "1.5ms" is refused.
    if (v < 0 || v > 24 * 3600 * 1000.0 || (suffix == "ms" && number.find('.') != std::string::npos))
        return -1;
    return (int)(v + 0.5);
}

int keypad_parse(const std::vector<std::string> &words, std::vector<keypad_step> *steps,
                 std::string *error)
{
    // An index past the last word means an operand is missing, so the message says "at the end"
    // instead of quoting a word.
    auto fail = [&](size_t i, const char *why) {
        *error = (i < words.size() ? "\"" + words[i] + "\": " : std::string("at the end: ")) + why;
        return -1;
    };
    auto key_at = [&](size_t i) { return i < words.size() ? keypad_code(words[i]) : -1; };
    steps->clear();
    for (size_t i = 0; i < words.size(); i++) {
        const std::string &w = words[i];
        if (w == "press" || w == "release") {
            int code = key_at(i + 1);
            if (code < 0)
                return fail(i + 1, "not a key");
            steps->push_back({ w == "press" ? KEYPAD_PRESS : KEYPAD_RELEASE,
                               w == "press" ? code : code + KEYPAD_RELEASE_BIT });
            i++;
        } else if (w == "hold") {
            int code = key_at(i + 1);
            if (code < 0)
                return fail(i + 1, "not a key");
            int ms = i + 2 < words.size() ? keypad_duration_ms(words[i + 2]) : -1;
            if (ms < 0)
                return fail(i + 2, "not a duration (\"500ms\", \"11s\")");
            // "hold reset 11s" becomes press 3, wait 11000, release 131.
            steps->push_back({ KEYPAD_PRESS, code });
            steps->push_back({ KEYPAD_WAIT, ms });
            steps->push_back({ KEYPAD_RELEASE, code + KEYPAD_RELEASE_BIT });
            // Skips the key and the time; the loop's own increment then passes "hold" itself.
            i += 2;
        } else if (w == "wait") {
            int ms = i + 1 < words.size() ? keypad_duration_ms(words[i + 1]) : -1;
            if (ms < 0)
                return fail(i + 1, "not a duration (\"500ms\", \"11s\")");
            steps->push_back({ KEYPAD_WAIT, ms });
            i++;
        } else {
            int code = keypad_code(w);
            if (code < 0)
                return fail(i, "not a key");
            steps->push_back({ KEYPAD_PRESS, code });
            steps->push_back({ KEYPAD_RELEASE, code + KEYPAD_RELEASE_BIT });
        }
    }
    return 0;
}

std::string keypad_names(void)
{
    std::string out;
    // Both names of a code are listed, such as "ok=17" and "S=17".
    for (const key_name &k : key_names)
        out += (out.empty() ? "" : " ") + std::string(k.name) + "=" + std::to_string(k.code);
    return out;
}

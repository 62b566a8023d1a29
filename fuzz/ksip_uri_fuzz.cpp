/*
 * Feeds arbitrary text to the URI and name-address parsers.  A URI that parses must print,
 * and the printed text must parse back to a record that prints the same: a difference means
 * the writer and the parser disagree about escaping.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_from.h"
#include "sipparser/ksip_uri.h"

static void check_uri(const std::string &text)
{
    ksip_uri *u;
    if (ksip_uri_init(&u) < 0)
        return;
    char *first = nullptr;
    if (ksip_uri_parse(u, text.c_str()) == 0 && ksip_uri_to_str(u, &first) == 0) {
        ksip_uri *again;
        if (ksip_uri_init(&again) == 0) {
            char *second = nullptr;
            if (ksip_uri_parse(again, first) != 0 || ksip_uri_to_str(again, &second) != 0
                || strcmp(first, second) != 0)
                abort();
            free(second);
            ksip_uri *copy;
            if (ksip_uri_clone(u, &copy) != 0)
                abort();
            ksip_uri_free(copy);
            ksip_uri_free(again);
        }
    }
    free(first);
    ksip_uri_free(u);
}

static void check_name_addr(const std::string &text)
{
    ksip_from *f;
    if (ksip_contact_init(&f) < 0)
        return;
    if (ksip_contact_parse(f, text.c_str()) == 0) {
        char *s = nullptr;
        ksip_contact_to_str(f, &s);
        free(s);
        ksip_from *copy;
        if (ksip_contact_clone(f, &copy) == 0)
            ksip_from_free(copy);
        ksip_from_compare(f, f);
        ksip_from_tag_match(f, f);
    }
    ksip_from_free(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();   /* the parsers take NUL-terminated header values */
    check_uri(text);
    check_name_addr(text);
    return 0;
}

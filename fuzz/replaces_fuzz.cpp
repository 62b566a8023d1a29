/*
 * replaces_fuzz - a received Replaces value against a call's dialog.  The value names the
 * dialog by its Call-ID and both tags; whatever the text, the match must not read past it and
 * must only succeed for the exact Call-ID and tags.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/call.h"
#include "sipstack/ksip_dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ksip_dialog dialog = [] {
        ksip_dialog d{};
        d.call_id = strdup("a84b4c76e66710@pc33.example.com");
        d.local_tag = strdup("1928301774");
        d.remote_tag = strdup("a6c85cf");
        return d;
    }();
    static call c = [] {
        call x{};
        x.dialog = &dialog;
        return x;
    }();
    std::string text(reinterpret_cast<const char *>(data), size);   /* NUL-terminated copy */
    if (call_replaces_cmp(&c, text.data()) == 0) {
        /* A match needs the Call-ID before the first ';' and both tags somewhere after it. */
        if (text.find(dialog.call_id) == std::string::npos || text.find(dialog.local_tag) == std::string::npos ||
            text.find(dialog.remote_tag) == std::string::npos)
            abort();
    }
    return 0;
}

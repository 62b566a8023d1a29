/*
 * ui_text_fuzz - a text from the handset UI on a line.  The first byte picks the line's state
 * and table set, the rest is the text (embedded NULs end it, as on the socket).  Whatever the
 * text, the link must not read past it, and the line must stay in a state of its set.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher_fuzz_quiet.h"      /* the link logs every text it takes */
#include "agent/line.h"
#include "phone/machine/line_tables.h"
#include "agent/state.h"
#include "phone/ui/ui_link.h"
#include "runtime/switches.h"

static bool line_state_listed(int32_t state)
{
    for (const state_entry *e = line_state_handle->entries; e->ops; e++)
        if (e->state == state)
            return true;
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const int32_t states[] = { LS_IDLE, LS_IDLE_ERROR, LS_DIAL, LS_CONNECTED,
                                      LS_HW_FAIL, LS_START_IN_PROGRESS, LS_REGISTRY_FAILED };
    int mode = data[0] % 6;
    line_state_handle_select(mode);
    gi_dispatch = data[0] & 0x40 ? 1 : 0;
    line l;
    if (line_init(&l, nullptr) < 0)
        return 0;
    l.state = states[(data[0] >> 3) % (sizeof states / sizeof states[0])];
    if (!line_state_listed(l.state))
        l.state = LS_IDLE_ERROR;
    l.t38 = data[0] & 0x80 ? 1 : 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    ui_proc_text(&l, text.data());
    if (!line_state_listed(l.state))
        abort();
    free(gs_dial_digits);
    gs_dial_digits = nullptr;
    line_destroy(&l);
    return 0;
}

/*
 * The phone's screens and keys come in one concern at a time (screens, calls, dial, hold,
 * volume, menu, memory, lock, admin), each in its own subfolder of this level.  A row of one
 * concern's state table may name a handler of a concern that is not here yet: until it is,
 * the name resolves to a refusing stand-in made by these macros, which logs "<name>: not
 * built" and refuses the event (or, for a state table, its ".enter").
 *
 * The stand-ins are weak symbols: the concern that builds the real one simply defines it, and
 * the library is linked whole (vopui_phone_all), so the real definition always wins.  Keep
 * each stand-in in a file of its own (unbuilt.cpp of the folder that needs it), never in a
 * file that uses the name, so that nothing is folded in at compile time.  Handlers all have
 * the engine's signature; an operation with another signature is declared in its owner's
 * header with that exact signature, and its stand-in must match it.
 */
#ifndef PHONE_UNBUILT_H
#define PHONE_UNBUILT_H

#include "evloop/evloop.h"
#include "uiengine/ui_client.h"

int phone_unbuilt_handler(const char *name);
int phone_unbuilt_state_enter(ui_client *ctx, const char *event, const char *data);

/* A handler named in a state table, not built yet. */
#define PHONE_UNBUILT_HANDLER(name)                                                     \
    __attribute__((weak)) int name(ui_client *ctx, const char *event, const char *data) \
    {                                                                                   \
        (void)ctx;                                                                      \
        (void)event;                                                                    \
        (void)data;                                                                     \
        return phone_unbuilt_handler(#name);                                            \
    }

/* A state table not built yet: loading it logs "phone state: not built". */
#define PHONE_UNBUILT_STATE(name)                                                       \
    extern const ui_state_row name[] __attribute__((weak)) = {                          \
        { ".enter", phone_unbuilt_state_enter }, { nullptr, nullptr } };

#endif

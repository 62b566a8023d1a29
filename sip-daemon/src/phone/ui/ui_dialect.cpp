/*
 * ui_dialect - the choice of the handset's dialect, made once at start-up.
 */
#include "phone/ui/ui_dialect.h"

#include "agent/line.h"
#include "runtime/switches.h"
#include "signalling/register/alias_register.h"

static const ui_dialect *chosen = &ui_dialect_short;

void handset_dialect_choose(void)
{
    static const ui_dialect *const by_switch[] = { &ui_dialect_short, &ui_dialect_older,
                                                   &ui_dialect_ccp };
    // The range check keeps the index inside the three-entry table; a negative or larger switch
    // value selects the short set.
    chosen = gi_old_ui >= 0 && gi_old_ui < 3 ? by_switch[gi_old_ui] : &ui_dialect_short;
    line_mode2_start = chosen->mode2_states;
    // Static, so the address given to alias_texts_set outlives this function; a second choice
    // refills the same object.
    static alias_texts registration;
    registration = { chosen->not_registered_text, chosen->registered_at_once_text };
    alias_texts_set(&registration);
}

const ui_dialect *handset(void)
{
    return chosen;
}

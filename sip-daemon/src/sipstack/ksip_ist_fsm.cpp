/*
 * ksip_ist_fsm - the transition list of the IST state machine and its handlers.
 * The list is process-wide: built by the first ksip_init, freed by the last ksip_release.
 */
#include "ksip_ist.h"

#include <cstdlib>

#include "ksip_fsm.h"

ksip_list *ist_fsm = nullptr;

int __ist_load_fsm(void)
{
    ist_fsm = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    if (!ist_fsm)
        return -1;
    ksip_list_init(ist_fsm);
    return 0;
}

ksip_list *__ist_get_fsm(void)
{
    return ist_fsm;
}

int __ist_unload_fsm(void)
{
    fsm_free_transitions(ist_fsm);
    ist_fsm = nullptr;
    return 0;
}

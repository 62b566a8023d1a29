/*
 * ksip_ict_fsm - the transition list of the ICT state machine and its handlers.
 * The list is process-wide: built by the first ksip_init, freed by the last ksip_release.
 */
#include "ksip_ict.h"

#include <cstdlib>

#include "ksip_fsm.h"

ksip_list *ict_fsm = nullptr;

int __ict_load_fsm(void)
{
    ict_fsm = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    if (!ict_fsm)
        return -1;
    ksip_list_init(ict_fsm);
    return 0;
}

ksip_list *__ict_get_fsm(void)
{
    return ict_fsm;
}

int __ict_unload_fsm(void)
{
    fsm_free_transitions(ict_fsm);
    ict_fsm = nullptr;
    return 0;
}

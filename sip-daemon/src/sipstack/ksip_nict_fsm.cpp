/*
 * ksip_nict_fsm - the transition list of the NICT state machine and its handlers.
 * The list is process-wide: built by the first ksip_init, freed by the last ksip_release.
 */
#include "ksip_nict.h"

#include <cstdlib>

#include "ksip_fsm.h"

ksip_list *nict_fsm = nullptr;

int __nict_load_fsm(void)
{
    nict_fsm = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    if (!nict_fsm)
        return -1;
    ksip_list_init(nict_fsm);
    return 0;
}

ksip_list *__nict_get_fsm(void)
{
    return nict_fsm;
}

int __nict_unload_fsm(void)
{
    fsm_free_transitions(nict_fsm);
    nict_fsm = nullptr;
    return 0;
}

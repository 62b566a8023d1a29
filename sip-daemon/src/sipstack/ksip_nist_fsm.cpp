/*
 * ksip_nist_fsm - the transition list of the NIST state machine and its handlers.
 * The list is process-wide: built by the first ksip_init, freed by the last ksip_release.
 */
#include "ksip_nist.h"

#include <cstdlib>

#include "ksip_fsm.h"

ksip_list *nist_fsm = nullptr;

int __nist_load_fsm(void)
{
    nist_fsm = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    if (!nist_fsm)
        return -1;
    ksip_list_init(nist_fsm);
    return 0;
}

ksip_list *__nist_get_fsm(void)
{
    return nist_fsm;
}

int __nist_unload_fsm(void)
{
    fsm_free_transitions(nist_fsm);
    nist_fsm = nullptr;
    return 0;
}

/*
 * not_built - the body of a handler whose behaviour is not written yet: it logs its name and
 * refuses the event, so the line keeps its state and the tables can already be exercised.
 */
#pragma once

#include "runtime/klog.h"

#define HANDLER_NOT_BUILT(name)                     \
    int name(void *)                                \
    {                                               \
        KLOG("%s: not built yet, refused", #name); \
        return -1;                                  \
    }

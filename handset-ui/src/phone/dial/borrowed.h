/*
 * What the dialling screen uses of the phone's other concerns: handlers named in its rows, the
 * tables it moves to, and the few operations it calls, each from its own concern's header.
 */
#pragma once

#include "phone/calls/calls.h"          /* call screens, release, mute */
#include "phone/memory/memory.h"        /* STO released: the store dialogue */
#include "phone/phonebook/phbook.h"     /* the number at a position of the phone book */
#include "phone/screens/screens.h"      /* the idle screen's lists and phone book */
#include "phone/volume/volume.h"        /* the volume keys and icon */

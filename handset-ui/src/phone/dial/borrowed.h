/*
 * What the dialling screen uses of the phone's other concerns: handlers named in its rows, the
 * tables it moves to, and the few operations it calls.  The concerns that are here declare
 * them in their own headers; the volume keys and icon are not here yet, and until they are
 * phone/dial/unbuilt.cpp gives them a refusing stand-in.
 */
#pragma once

#include "phone/calls/calls.h"          /* call screens, release, mute */
#include "phone/memory/memory.h"        /* STO released: the store dialogue */
#include "phone/phonebook/phbook.h"     /* the number at a position of the phone book */
#include "phone/screens/screens.h"      /* the idle screen's lists and phone book */
#include "uiengine/ui_client.h"

struct vopui_struct;

/* The volume keys and icon. */
int set_volume_in_dialing_state(ui_client *ctx, const char *event, const char *data);
void hide_vol_icon(vopui_struct *r);

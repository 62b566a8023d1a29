/*
 * What the menus call of the other concerns: the volume keys and the idle screen's PA mode and
 * call pickup.  Each has the engine's handler signature; until its concern is here, the name
 * is a refusing stand-in (unbuilt.cpp).
 */
#pragma once

#include "uiengine/ui_client.h"

int set_volume_in_idle_state(ui_client *ctx, const char *event, const char *data);
int vopui_processPAMode_in_idle_state(ui_client *ctx, const char *event, const char *data);
int vopui_pickup(ui_client *ctx, const char *event, const char *data);

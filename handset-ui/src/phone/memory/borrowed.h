/*
 * Names of other concerns that the memory dial's states and dials use: the recall key's digit
 * rows and the idle screen (screens), and the dial itself (dial).  Until a concern lands, its
 * names are the refusing stand-ins of unbuilt.cpp.
 */
#pragma once

#include "uiengine/ui_client.h"
#include "vop/vopui.h"

/* The idle screen's table, loaded as "IDLE". */
extern const ui_state_row idle_state[];

/* The first and second location digit after the recall key. */
int rcl_first_digit(ui_client *ctx, const char *event, const char *data);
int rcl_second_digit(ui_client *ctx, const char *event, const char *data);

/* Dials number (a '#', 'S' or empty number redials the last one).  0, or -1 when it cannot be
 * sent (the call is then ended). */
int vopui_dial(vopui_struct *r, const char *event, const char *number);

/*
 * Names of other concerns that the memory dial's states and dials use: the recall key's digit
 * rows and the idle screen (screens), and the dial itself (dial), each from its own header.
 */
#pragma once

#include "phone/dial/dial.h"            /* vopui_dial: a '#', 'S' or empty number redials */
#include "phone/screens/screens.h"      /* idle_state, rcl_first_digit, rcl_second_digit */

/*
 * panel_host - the stand-in's table, for panel.cpp alone.
 */
#pragma once

#include "panel/panel.h"

extern const panel_ops panel_host_ops;

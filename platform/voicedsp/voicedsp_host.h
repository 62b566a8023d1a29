/*
 * voicedsp_host - the stand-in's table, for voicedsp.cpp alone.
 */
#pragma once

#include "voicedsp/voicedsp.h"

extern const voicedsp_ops voicedsp_host_ops;

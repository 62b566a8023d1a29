/*
 * codec_host - the stand-in's table, for codec.cpp alone.
 */
#pragma once

#include "codec/codec.h"

extern const codec_ops codec_host_ops;

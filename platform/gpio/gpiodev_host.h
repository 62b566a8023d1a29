/*
 * gpiodev_host - the stand-in's table, for gpiodev.cpp alone.
 */
#pragma once

#include "gpio/gpiodev.h"

extern const gpiodev_ops gpiodev_host_ops;

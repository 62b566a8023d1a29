/*
 * devport - which port of this machine stands for a fixed port of the device.
 * On the device the programs meet on fixed ports (webadmin on 80).  On a host those may be
 * taken, or need rights a test does not have, so a server listens elsewhere and its clients
 * are told where: DEVICE_PORTS holds "device=host" pairs, comma separated ("80=8080").
 * Unset, or a port not named there, the port stands as it is.  The variable is read on every
 * call, so the run script or a test may set it before starting a module.
 *
 * What a caller can get wrong: only the connect maps.  A program compares, prints and sends
 * the device's port as it always has; the host's port is no business of anything but the
 * socket call.
 */
#pragma once

#include <cstdint>

/* The host's port for the device's; the same port when no pair names it.  A malformed pair
 * is skipped, never taken half. */
uint16_t devport(uint16_t port);

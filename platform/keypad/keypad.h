/*
 * keypad - the keypad driver "/dev/kbd": one byte per key press and per release (code + 128).
 * On the device it is the driver, opened read-only.  On a host (DEVICE_ROOT set) a FIFO stands
 * in for it, made on first open; a test or a person presses keys by writing their codes into it:
 *     printf '\x53' > $DEVICE_ROOT/dev/kbd
 * The stand-in opens its FIFO for reading and writing.  Read-only, the open would wait for a
 * writer, and once the last writer closed the FIFO would read as end of stream for ever, so the
 * loop would spin on it; holding a writer of its own, it reads only real key bytes.
 * Faults: KEYPAD_FAULTS=open in the environment makes the open fail (ENOENT).
 */
#pragma once

/* The keypad's descriptor, for reading one byte per event; -1 with errno on failure.  The path
 * is a device path. */
int keypad_open(const char *path);

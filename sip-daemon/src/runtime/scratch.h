/*
 * scratch - the one text buffer every layer of voxua formats into: builders, handset texts and
 * the transport's receive path.  It is made by start-up before anything uses it.
 * A text left in it lives only until the next user writes it: whoever must keep a text copies
 * it before calling anything else (queued datagrams are copied by the socket registry).
 */
#pragma once

constexpr int GS_BUFFER_SIZE = 65535;   /* one byte short of 64 KiB, as the device has it */

extern char *gs_buffer;                 /* GS_BUFFER_SIZE bytes; NULL before start-up */

/* Makes gs_buffer and clears it; 0, or -1 when out of memory.  A second call clears it again. */
int gs_buffer_create(void);
/* Frees gs_buffer (at the orderly end of the process and in tests). */
void gs_buffer_release(void);

/*
 * sip_text - formatting a header text in the shared scratch buffer.
 * The result lives in gs_buffer: hand it to a setter (which parses its own copy) before
 * anything else formats, and never pass gs_buffer itself as an argument.
 */
#pragma once

/* printf into gs_buffer, cut at GS_BUFFER_SIZE - 1 characters; returns gs_buffer. */
const char *gs_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

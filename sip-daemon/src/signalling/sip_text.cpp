/*
 * sip_text - the scratch-buffer formatter of the builders.
 */
#include "signalling/sip_text.h"

#include "runtime/scratch.h"

#include <cstdarg>
#include <cstdio>

const char *gs_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(gs_buffer, GS_BUFFER_SIZE, fmt, ap);
    va_end(ap);
    return gs_buffer;
}

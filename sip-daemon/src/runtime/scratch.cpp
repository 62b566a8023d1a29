/*
 * scratch - the shared formatting buffer.
 */
#include "runtime/scratch.h"

#include <cstdlib>
#include <cstring>

// Allocates, clears and frees the one shared text buffer behind a global pointer.
char *gs_buffer = nullptr;

int gs_buffer_create(void)
{
    if (!gs_buffer)
        gs_buffer = static_cast<char *>(malloc(GS_BUFFER_SIZE));
    if (!gs_buffer)
        return -1;
    memset(gs_buffer, 0, GS_BUFFER_SIZE);
    return 0;
}

void gs_buffer_release(void)
{
    free(gs_buffer);
    // With the pointer NULL again, a later gs_buffer_create allocates anew.
    gs_buffer = nullptr;
}

/*
 * ksip_print - the growing text the printers append to.
 * It grows by doubling, so a message costs a handful of copies at most, and the writer's
 * first guess usually makes it one buffer.  The buffer itself becomes the caller's text.
 */
#include "sipparser/ksip_print.h"

#include <cstdlib>

constexpr size_t KSIP_OUT_FIRST = 128;   /* the first buffer of a text made without a guess */

void ksip_out_init(ksip_out *out, size_t capacity)
{
    out->data = nullptr;
    out->length = 0;
    out->capacity = 0;
    out->failed = false;
    if (capacity > 0)
        ksip_out_grow(out, capacity - 1);
}

void ksip_out_free(ksip_out *out)
{
    free(out->data);
    out->data = nullptr;
    out->length = out->capacity = 0;
}

/* A failed text stays failed: its later appends are dropped, so it can never look whole. */
int ksip_out_grow(ksip_out *out, size_t more)
{
    if (out->failed)
        return -1;
    size_t need = out->length + more + 1;
    size_t capacity = out->capacity ? out->capacity : KSIP_OUT_FIRST;
    while (capacity < need)
        capacity *= 2;
    if (capacity == out->capacity)
        return 0;
    /* malloc and copy, not realloc: the out-of-memory tests fail malloc, and a text grows
     * only a few times. */
    char *grown = static_cast<char *>(malloc(capacity));
    if (!grown) {
        out->failed = true;
        return -1;
    }
    if (out->data)
        memcpy(grown, out->data, out->length);
    free(out->data);
    out->data = grown;
    out->capacity = capacity;
    return 0;
}

void ksip_out_replace(ksip_out *out, size_t pos, size_t count, const char *text, size_t n)
{
    if (n > count && ksip_out_grow(out, n - count) < 0)
        return;
    if (out->failed)
        return;
    memmove(out->data + pos + n, out->data + pos + count, out->length - pos - count);
    memcpy(out->data + pos, text, n);
    out->length = out->length - count + n;
}

int ksip_out_take(ksip_out *out, char **dest)
{
    *dest = nullptr;
    if (out->failed || (!out->data && ksip_out_grow(out, 0) < 0)) {
        ksip_out_free(out);
        return -1;
    }
    out->data[out->length] = '\0';
    *dest = out->data;
    out->data = nullptr;
    out->length = out->capacity = 0;
    return 0;
}

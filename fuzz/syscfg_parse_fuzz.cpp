/* The store file reader: a hand-edited or damaged file must never crash a program that reads
 * its settings, and every pair it yields must be one setsyscfg would accept. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "syscfg/syscfg.h"

static void check(const char *key, const char *value, void *)
{
    if (!syscfg_key_ok(key) || strlen(value) >= SYSCFG_VALUE_MAX)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    syscfg_parse_text(reinterpret_cast<const char *>(data), size, check, nullptr);
    return 0;
}

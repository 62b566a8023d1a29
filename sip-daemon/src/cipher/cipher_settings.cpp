/*
 * cipher_settings - the one hook through which the ciphers read their keys.
 */
#include "cipher/cipher_settings.h"

static cipher_setting_fn setting_source = nullptr;

void cipher_settings_set_source(cipher_setting_fn fn)
{
    setting_source = fn;
}

const char *cipher_setting(const char *key, const char *dflt)
{
    if (!setting_source)
        return dflt;
    const char *value = setting_source(key);
    return value && *value ? value : dflt;
}

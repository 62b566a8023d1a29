/*
 * cipher_settings - where the datagram ciphers read their keys from.
 * The ciphers keep built-in defaults, but each key is also a setting, so a deployment can
 * change it.  A setting is read through one hook shaped like the configuration store's lookup
 * (key in, value text or NULL out); until start-up installs it, every key reads as absent and
 * the defaults apply.  A setting that is absent or empty counts as absent.
 *
 * These schemes are obfuscation expected by particular softswitches, not security: anyone
 * holding the firmware has the defaults, and none of them resists analysis.
 */
#pragma once

typedef const char *(*cipher_setting_fn)(const char *key);

/* Keys and built-in values. */
constexpr const char *CIPHER_FAST_KEY_SETTING = "FAST_CRYPT_KEY";   /* four numbers */
constexpr const char *CIPHER_FAST_KEY_DEFAULT = "25307 27651 30429 61835";
constexpr const char *CIPHER_ECM_KEY_SETTING = "ECM_CRYPT_KEY";
constexpr const char *CIPHER_ECM_KEY_DEFAULT = "quilterbanjo";
constexpr const char *CIPHER_RC4_KEY_SETTING = "RC4_CRYPT_KEY";
constexpr const char *CIPHER_RC4_KEY_DEFAULT = "";

/* Installs the lookup; NULL puts back "every key absent".  Keys already made at first use
 * (fast, ECM) are not made again: call their init operation to re-key. */
void cipher_settings_set_source(cipher_setting_fn fn);

/* The setting's text, or dflt when the hook is missing or the value absent or empty.  The
 * text belongs to the hook's owner; copy it before the store may change it. */
const char *cipher_setting(const char *key, const char *dflt);

/*
 * cipher_ecm - the ECM datagram cipher: each byte has its nibbles swapped and is XORed with
 * a 32-character key that repeats along the datagram.  Obfuscation, not security.
 *
 * The key is the MD5 of the "ECM_CRYPT_KEY" setting as 32 lower-case hex digits, made at the
 * first datagram (built-in key text when the setting is absent or empty) and kept for the
 * process; call ecm_crypt_init again to re-key.
 */
#pragma once

/* Makes the key from key_text, or from the built-in text for NULL or "".  0. */
int ecm_crypt_init(const char *key_text);

/* In place; the length is returned unchanged. */
int ecm_encrypt(unsigned char *data, int len);
int ecm_decrypt(unsigned char *data, int len);

/*
 * cipher_peer_fixture - the far end of each datagram cipher, written from the schemes'
 * descriptions alone (never with the daemon's cipher code), so a fault in the daemon's cipher
 * is not mirrored here and a round trip through the transport shows it.
 * Bytes are std::string throughout.
 */
#pragma once

#include <string>

/* fast: XTEA cut to 8 cycles, key 25307 27651 30429 61835; 1 to 8 spaces, the text and a NUL,
 * so the whole is a multiple of 8. */
std::string peer_fast_encrypt(const std::string &text);
std::string peer_fast_decrypt(const std::string &wire);          /* spaces and NUL taken off */
std::string peer_fast_blocks(const std::string &wire, bool encipher);   /* bare blocks */

/* RC4 from the start of the key stream; an empty key is one zero byte. */
std::string peer_rc4(const std::string &key, const std::string &data);

/* ET263 shuffles (each its own inverse) of type 1 to 4 on the first bytes up to depth. */
std::string peer_et263(int type, int depth, const std::string &data);

/* ECM with the built-in key text: nibbles swapped, then XOR with the MD5 hex of the key. */
std::string peer_ecm_encrypt(const std::string &data);
std::string peer_ecm_decrypt(const std::string &data);

/* VOS2000 frame for account id, payload RC4-keyed by the password; "" when wire is no frame. */
std::string peer_vos_encrypt(const std::string &id, const std::string &password,
                             const std::string &text);
std::string peer_vos_decrypt(const std::string &password, const std::string &wire,
                             std::string *id);

/* AVS frame with the row and factor given (the table generated as the scheme fixes it). */
std::string peer_avs_encrypt(const std::string &text, int scno, int factor);
std::string peer_avs_decrypt(const std::string &wire);           /* "" when no frame */

/* N2C frame through the substitution table built by the scheme's fixed pool procedure. */
std::string peer_n2c_encrypt(const std::string &text);
std::string peer_n2c_decrypt(const std::string &wire);           /* "" when no frame */

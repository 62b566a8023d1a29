/*
 * Gives test code the opposite side of several datagram ciphers as string functions, each working
 * on a copy of its input. The bare transforms (XTEA blocks, RC4, byte shuffles, nibble swap with
 * XOR) keep the length, while VOS2000, AVS and N2C put a header with a big-endian length before
 * the text, which their decoders check before they return it. VOS2000 passes its payload through
 * the RC4 function. The only state kept between calls is the AVS and N2C tables, each built on
 * first use and then only read.
 */
#include "cipher_peer_fixture.h"

#include <cstdint>
#include <vector>

/* ---------------------------------------------------------------- fast */

static const uint32_t fast_key[4] = { 25307, 27651, 30429, 61835 };
static const uint32_t xtea_delta = 0x9E3779B9;

static uint32_t be32(const unsigned char *p)
{
    // The casts come before the shifts: a byte of 0x80 or more promoted to int and shifted by 24
    // would reach the sign bit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

std::string peer_fast_blocks(const std::string &wire, bool encipher)
{
    std::string out = wire;
    // Only whole blocks are changed; of 20 bytes the last 4 pass through as they came.
    for (size_t at = 0; at + 8 <= out.size(); at += 8) {
        auto *b = reinterpret_cast<unsigned char *>(&out[at]);
        uint32_t y = be32(b), z = be32(b + 4);
        if (encipher) {
            uint32_t sum = 0;
            for (int i = 0; i < 8; i++) {
                y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + fast_key[sum & 3]);
                sum += xtea_delta;
                z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + fast_key[(sum >> 11) & 3]);
            }
        } else {
            // Deciphering starts from the sum enciphering ended on, 0xF1BBCDC8 after wrapping to
            // 32 bits, and undoes each cycle backwards: z first, then the sum, then y.
            uint32_t sum = xtea_delta * 8;
            for (int i = 0; i < 8; i++) {
                z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + fast_key[(sum >> 11) & 3]);
                sum -= xtea_delta;
                y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + fast_key[sum & 3]);
            }
        }
        put32(b, y);
        put32(b + 4, z);
    }
    return out;
}

std::string peer_fast_encrypt(const std::string &text)
{
    // The 1 counts the closing NUL. A text of 4 bytes gets 3 spaces (8 in all); one of 7 gets 8
    // spaces, not none (16 in all).
    size_t pad = 8 - (text.size() + 1) % 8;
    return peer_fast_blocks(std::string(pad, ' ') + text + std::string(1, '\0'), true);
}

std::string peer_fast_decrypt(const std::string &wire)
{
    std::string plain = peer_fast_blocks(wire, false);
    // The pad's length is not sent, so every leading space goes; a text comes back whole only if
    // it does not itself begin with a space.
    size_t spaces = plain.find_first_not_of(' ');
    plain.erase(0, spaces == std::string::npos ? plain.size() : spaces);
    if (!plain.empty() && plain.back() == '\0')
        plain.pop_back();
    return plain;
}

/* ---------------------------------------------------------------- RC4 */

std::string peer_rc4(const std::string &key_text, const std::string &data)
{
    std::string key = key_text.empty() ? std::string(1, '\0') : key_text;
    unsigned char s[256];
    for (int i = 0; i < 256; i++)
        s[i] = (unsigned char)i;
    for (int i = 0, j = 0; i < 256; i++) {
        j = (j + s[i] + (unsigned char)key[i % key.size()]) & 0xff;
        std::swap(s[i], s[j]);
    }
    std::string out = data;
    // The state is rebuilt on each call, so the same key applied twice gives the data back.
    int x = 0, y = 0;
    for (char &c : out) {
        x = (x + 1) & 0xff;
        y = (y + s[x]) & 0xff;
        std::swap(s[x], s[y]);
        c = (char)((unsigned char)c ^ s[(s[x] + s[y]) & 0xff]);
    }
    return out;
}

/* ---------------------------------------------------------------- ET263 */

std::string peer_et263(int type, int depth, const std::string &data)
{
    bool units16 = type != 2 && type != 4;
    int min = units16 ? 3 : 1;
    std::string out = data;
    if (depth <= min || (int)data.size() <= min)
        return out;
    int n = std::min((int)data.size(), depth);
    // Cut to whole groups so that every swap stays inside the range: 10 bytes at depth 7 give n =
    // 6 for types 2 and 4, and 4 for the others. Bytes from n on stay in place.
    n -= n % (units16 ? 4 : 2);
    switch (type) {
    case 2:                                                  /* bytes reversed */
        for (int i = 0; i < n / 2; i++)
            std::swap(out[i], out[n - 1 - i]);
        break;
    case 3:                                                  /* halves of every 4 bytes */
        for (int i = 0; i + 4 <= n; i += 4) {
            std::swap(out[i], out[i + 2]);
            std::swap(out[i + 1], out[i + 3]);
        }
        break;
    case 4:                                                  /* bytes of every pair */
        for (int i = 0; i + 2 <= n; i += 2)
            std::swap(out[i], out[i + 1]);
        break;
    default:                                                 /* 16-bit units reversed */
        for (int k = 0; k < n / 4; k++) {
            // Unit k changes places with its mirror: for n = 8, units 0 and 3, then 1 and 2. The
            // halfway stop keeps pairs from being swapped back.
            int o = n / 2 - 1 - k;
            std::swap(out[2 * k], out[2 * o]);
            std::swap(out[2 * k + 1], out[2 * o + 1]);
        }
        break;
    }
    return out;
}

/* ---------------------------------------------------------------- ECM */

static const char ecm_key[] = "c1d0a76067822becff70323ed543f928";   /* MD5 of "quilterbanjo" */

static unsigned char swap_nibbles(unsigned char b)
{
    return (unsigned char)(b << 4 | b >> 4);
}

std::string peer_ecm_encrypt(const std::string &data)
{
    std::string out = data;
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (char)(swap_nibbles((unsigned char)out[i]) ^ (unsigned char)ecm_key[i % 32]);
    return out;
}

std::string peer_ecm_decrypt(const std::string &data)
{
    std::string out = data;
    // The XOR must come off before the nibbles are swapped back, the reverse of encryption.
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (char)swap_nibbles((unsigned char)out[i] ^ (unsigned char)ecm_key[i % 32]);
    return out;
}

/* ---------------------------------------------------------------- VOS2000 */

static void put16(std::string &s, int v)
{
    s += (char)((v >> 8) & 0xff);
    s += (char)(v & 0xff);
}

static int get16(const std::string &s, size_t at)
{
    return (unsigned char)s[at] << 8 | (unsigned char)s[at + 1];
}

std::string peer_vos_encrypt(const std::string &id, const std::string &password,
                             const std::string &text)
{
    std::string f;
    put16(f, 0x4B53);
    put16(f, 0);
    put16(f, 1);
    // Counts what follows the first 8 bytes: two more header bytes, the id and the text. Id 1001
    // with 20 bytes of text gives 26 in a 34-byte frame.
    put16(f, (int)(2 + id.size() + text.size()));
    f += (char)0;
    // The id's length has one byte, so an id may have at most 255 characters.
    f += (char)id.size();
    f += id;
    return f + peer_rc4(password, text);
}

std::string peer_vos_decrypt(const std::string &password, const std::string &wire, std::string *id)
{
    // The size test comes first, since the header reads need 10 bytes. *id is written only once
    // the frame has passed.
    if (wire.size() < 10 || get16(wire, 0) != 0x4B53 || get16(wire, 6) + 8 != (int)wire.size())
        return "";
    size_t l = (unsigned char)wire[9];
    *id = wire.substr(10, l);
    return peer_rc4(password, wire.substr(10 + l));
}

/* ---------------------------------------------------------------- AVS */

/* 256 rows of 16 bytes from a 32-bit xorshift (13, 17, 5) seeded 0x2545F491, the top byte of
 * each step. */
static const std::vector<unsigned char> &avs_table()
{
    static std::vector<unsigned char> t;
    if (t.empty()) {
        uint32_t x = 0x2545F491;
        for (int i = 0; i < 4096; i++) {
            // The table depends on the order of the three shifts, as each works on the result of
            // the one before.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            t.push_back((unsigned char)(x >> 24));
        }
    }
    return t;
}

static std::string avs_scramble(const std::string &frame)
{
    std::string out = frame;
    int scno = (unsigned char)frame[0], factor = (unsigned char)frame[1];
    // The first two bytes stay clear because the receiver needs them to choose the row and factor;
    // the length field is scrambled. Row 2 at i = 19 uses table index 33. XOR undoes itself, so
    // this serves both directions, and frame must hold at least 2 bytes.
    for (size_t i = 2; i < out.size(); i++)
        out[i] = (char)((unsigned char)out[i] ^ avs_table()[scno * 16 + (i - 2) % 16] ^ factor);
    return out;
}

std::string peer_avs_encrypt(const std::string &text, int scno, int factor)
{
    std::string f;
    f += (char)scno;
    f += (char)factor;
    // The length covers the 4 header bytes too, so 3 bytes of text give 7.
    put16(f, (int)text.size() + 4);
    return avs_scramble(f + text);
}

std::string peer_avs_decrypt(const std::string &wire)
{
    if (wire.size() <= 4)
        return "";
    std::string clear = avs_scramble(wire);
    if (get16(clear, 2) != (int)wire.size())
        return "";
    return clear.substr(4);
}

/* ---------------------------------------------------------------- N2C */

/* Step j takes the value at index (j * 7919) mod (values left) out of the ascending pool. */
static const std::vector<unsigned char> &n2c_encode()
{
    static std::vector<unsigned char> enc;
    if (enc.empty()) {
        std::vector<unsigned char> pool;
        for (int v = 0; v < 256; v++)
            pool.push_back((unsigned char)v);
        for (int j = 0; j < 256; j++) {
            // Step 0 takes value 0; step 1 takes index 7919 mod 255 = 14 of the remaining 1 to
            // 255, which is 15. Erasing each value taken makes the table a permutation, so it can
            // be inverted.
            size_t at = (size_t)(j * 7919) % pool.size();
            enc.push_back(pool[at]);
            pool.erase(pool.begin() + (long)at);
        }
    }
    return enc;
}

std::string peer_n2c_encrypt(const std::string &text)
{
    std::string f;
    put16(f, 1);
    put16(f, (int)text.size());
    for (char c : text)
        f += (char)n2c_encode()[(unsigned char)c];
    return f;
}

std::string peer_n2c_decrypt(const std::string &wire)
{
    // Here the length leaves out the 4 header bytes, and a frame must carry at least 5 bytes of
    // text to be decoded.
    if (wire.size() <= 8 || get16(wire, 0) != 1 || get16(wire, 2) != (int)wire.size() - 4)
        return "";
    unsigned char dec[256];
    // Inverts the table; as it holds each byte value once, every entry of dec gets set.
    for (int j = 0; j < 256; j++)
        dec[n2c_encode()[j]] = (unsigned char)j;
    std::string out;
    for (size_t i = 4; i < wire.size(); i++)
        out += (char)dec[(unsigned char)wire[i]];
    return out;
}

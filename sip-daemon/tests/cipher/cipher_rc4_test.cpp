/*
 * Checks RC4 against published key streams, across split calls and with an empty key. Encrypting
 * zeros returns the raw key stream, which the hex helper turns into text for comparison. rc4_setup
 * must run before rc4_crypt, and the state then carries the stream position from call to call, so
 * keystream builds a fresh state each time to start at offset 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/cipher_rc4.h"

static std::string hex(const std::vector<unsigned char> &v, size_t off, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    // The caller must keep off + n within the vector, since the indexing is unchecked.
    for (size_t i = off; i < off + n; i++) {
        s += d[v[i] >> 4];
        s += d[v[i] & 15];
    }
    return s;
}

static std::vector<unsigned char> keystream(const std::vector<unsigned char> &key, size_t n)
{
    rc4_state s;
    rc4_setup(&s, key.data(), (int)key.size());
    std::vector<unsigned char> out(n, 0);
    rc4_crypt(&s, out.data(), (int)n);   /* XOR onto zeros leaves the key stream */
    return out;
}

/* RFC 6229, section 2: key streams at offsets 0, 16, 240 and 4080. */
static const struct {
    // Each expected text is 32 hex digits, covering 16 bytes of stream from its offset.
    std::vector<unsigned char> key;
    const char *at0, *at16, *at240, *at4080;
} rfc6229[] = {
    { { 1, 2, 3, 4, 5 },
      "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919",
      "28cb1132c96ce286421dcaadb8b69eae", "068326a2118416d21f9d04b2cd1ca050" },
    { { 1, 2, 3, 4, 5, 6, 7, 8 },
      "97ab8a1bf0afb96132f2f67258da15a8", "8263efdb45c4a18684ef87e6b19e5b09",
      "9636ebc9841926f4f7d1f362bddf6e18", "d5fa5a3469d29aaaf83d23589db8c85b" },
    { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 },
      "9ac7cc9a609d1ef7b2932899cde41b97", "5248c4959014126a6e8a84f11d1a9e1c",
      "065902e4b620f6cc36c8589f66432f2b", "ff38265c1642c1abe8d3c2fe5e572bf8" },
};

TEST(Rc4, Rfc6229KeyStreams)
{
    for (const auto &c : rfc6229) {
        SCOPED_TRACE(c.key.size());
        // 4096 bytes are just enough for the last window, 4080 + 16.
        auto ks = keystream(c.key, 4096);
        EXPECT_EQ(c.at0, hex(ks, 0, 16));
        EXPECT_EQ(c.at16, hex(ks, 16, 16));
        EXPECT_EQ(c.at240, hex(ks, 240, 16));
        EXPECT_EQ(c.at4080, hex(ks, 4080, 16));
    }
}

/* Crossing a call boundary continues the stream rather than restarting it. */
TEST(Rc4, StreamContinuesAcrossCalls)
{
    const std::vector<unsigned char> key = { 1, 2, 3, 4, 5 };
    rc4_state s;
    rc4_setup(&s, key.data(), 5);
    std::vector<unsigned char> out(32, 0);
    // The split at 7 falls inside the first 16-byte window, so a restarted stream would already
    // differ from byte 7 of the first comparison.
    rc4_crypt(&s, out.data(), 7);
    rc4_crypt(&s, out.data() + 7, 25);
    EXPECT_EQ("b2396305f03dc027ccc3524a0a1118a8", hex(out, 0, 16));
    EXPECT_EQ("6982944f18fc82d589c403a47a0d0919", hex(out, 16, 16));
}

/* The empty key text keys as its terminator: one zero byte. */
TEST(Rc4, EmptyKeyIsOneZeroByte)
{
    // The braces make a vector holding one zero byte, not an empty one.
    auto one_zero = keystream({ 0 }, 16);
    EXPECT_EQ("de188941a3375d3a8a061e67576e926d", hex(one_zero, 0, 16));
    rc4_state s;
    rc4_setup(&s, (const unsigned char *)"", 0);
    std::vector<unsigned char> out(16, 0);
    rc4_crypt(&s, out.data(), 16);
    EXPECT_EQ(one_zero, out);
}

/*
 * cipher_avs - the scramble table and the frame.
 * SCNo and Factor are the low bytes of two draws from the programs' one source, which is
 * never reseeded here: reseeding the C library's generator with the current second on every
 * datagram made every frame of one second share its pair, and reset the generator under
 * everything else in the process.
 */
#include "cipher/cipher_avs.h"

#include <cstdlib>
#include <cstring>

#include "base/prand.h"
#include "runtime/klog.h"

static const unsigned char *secret_data(void);
static unsigned char avs_key(int scno, int i);

constexpr int AVS_ROWS = 256;
constexpr int AVS_COLUMNS = 16;

/* The scramble table, 256 rows of 16 bytes.  Both ends must hold the same one; it is generated
 * from a fixed seed by a 32-bit xorshift rather than written out, and never changes. */
static const unsigned char *secret_data(void)
{
    static unsigned char table[AVS_ROWS * AVS_COLUMNS];
    static bool made = false;
    if (!made) {
        uint32_t x = 0x2545F491;
        for (int i = 0; i < AVS_ROWS * AVS_COLUMNS; i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            table[i] = (unsigned char)(x >> 24);
        }
        made = true;
    }
    return table;
}

/* The XOR for frame byte i (i >= 2): the column restarts at 0 after 15. */
static unsigned char avs_key(int scno, int i)
{
    return secret_data()[scno * AVS_COLUMNS + (i - 2) % AVS_COLUMNS];
}

void TKPT_Secret(const unsigned char *in, int length, int scno, int factor, unsigned char *out)
{
    out[0] = (unsigned char)scno;
    out[1] = (unsigned char)factor;
    for (int i = 2; i < length; i++)
        out[i] = in[i] ^ avs_key(scno, i) ^ (unsigned char)factor;
}

int TKPT_DeSecret(const unsigned char *in, int length, unsigned char *out)
{
    if (length <= AVS_HEADER_LEN)
        return 0;
    int scno = in[0], factor = in[1];
    out[0] = in[0];
    out[1] = in[1];
    for (int i = 2; i < length; i++)
        out[i] = in[i] ^ avs_key(scno, i) ^ (unsigned char)factor;
    int raw_len = (out[2] << 8) | out[3];
    KLOG("SCNo=%d Factor=%d raw_len=%d len=%d", scno, factor, raw_len, length);
    return raw_len == length;
}

int check_packet(const unsigned char *in, int length)
{
    if (length <= AVS_HEADER_LEN)
        return 0;
    int scno = in[0], factor = in[1];
    int hi = in[2] ^ avs_key(scno, 2) ^ factor;
    int lo = in[3] ^ avs_key(scno, 3) ^ factor;
    return ((hi << 8) | lo) == length;
}

int avs_encrypt(unsigned char **buf, int len)
{
    int scno = (int)(prand_next() & 0xff);
    int factor = (int)(prand_next() & 0xff);
    if (len <= 0)
        return 0;
    if (len > AVS_MAX_FRAME - AVS_HEADER_LEN) {
        KLOG("a datagram of %d bytes does not fit a frame", len);
        return 0;
    }
    int total = len + AVS_HEADER_LEN;
    auto *frame = static_cast<unsigned char *>(realloc(*buf, total));
    if (!frame)
        return -1;
    *buf = frame;
    memmove(frame + AVS_HEADER_LEN, frame, len);
    frame[0] = (unsigned char)scno;
    frame[1] = (unsigned char)factor;
    frame[2] = (unsigned char)(total >> 8);
    frame[3] = (unsigned char)total;
    TKPT_Secret(frame, total, scno, factor, frame);   /* byte by byte, so in place is fine */
    KLOG("SCNo=%d Factor=%d", scno, factor);
    return total;
}

/* The length field is checked before anything is changed, so a datagram that is no frame
 * leaves untouched; the rest is unscrambled where it lies. */
int avs_decrypt(unsigned char *buf, int len)
{
    if (!check_packet(buf, len))
        return 0;
    TKPT_DeSecret(buf, len, buf);
    memmove(buf, buf + AVS_HEADER_LEN, len - AVS_HEADER_LEN);
    memset(buf + len - AVS_HEADER_LEN, 0, AVS_HEADER_LEN);
    return 1;
}

/*
 * cipher_et263 - the four shuffles behind one table of operations.
 * n = the smaller of the length and the depth, rounded down to whole 4-byte groups for the
 * 16-bit shuffles and whole pairs for the byte shuffles; bytes from n on are never touched.
 */
#include "cipher/cipher_et263.h"

#include <cstdlib>
#include <utility>

#include "runtime/klog.h"

// Scrambles the head of a datagram in place by moving bytes about, without altering their values.
// et263_crypt makes one shuffle object on the first enabled call, keeps it in a file-wide pointer
// and reaches it through its ops table. The type therefore counts only when the object is made,
// while the depth is obeyed afresh on each call. The four shuffles get their working length from
// et263_span and differ only in which positions they swap.
static et263_transform *et263_create(const et263_ops *ops);
static void et263_release(et263_transform *t);
static int et263_span(int len, int depth, int unit);
static int convert_16(et263_transform *t, unsigned char *data, int len, int depth);
static int convert_8(et263_transform *t, unsigned char *data, int len, int depth);
static int parity_exchange_16(et263_transform *t, unsigned char *data, int len, int depth);
static int parity_exchange_8(et263_transform *t, unsigned char *data, int len, int depth);

static const et263_ops convert_16_ops = {
    .release = et263_release, .transform = convert_16, .inverse = convert_16,
};
static const et263_ops convert_8_ops = {
    .release = et263_release, .transform = convert_8, .inverse = convert_8,
};
static const et263_ops parity_exchange_16_ops = {
    .release = et263_release, .transform = parity_exchange_16, .inverse = parity_exchange_16,
};
static const et263_ops parity_exchange_8_ops = {
    .release = et263_release, .transform = parity_exchange_8, .inverse = parity_exchange_8,
};

static et263_transform *encryptent = nullptr;   /* the one shuffle, made at first use */

et263_transform *create_convert_16(void) { return et263_create(&convert_16_ops); }
et263_transform *create_convert_8(void) { return et263_create(&convert_8_ops); }
et263_transform *create_parity_exchange_16(void) { return et263_create(&parity_exchange_16_ops); }
et263_transform *create_parity_exchange_8(void) { return et263_create(&parity_exchange_8_ops); }

static et263_transform *et263_create(const et263_ops *ops)
{
    auto *t = static_cast<et263_transform *>(malloc(sizeof(et263_transform)));
    if (!t) {
        plog(stderr, PLOG_PLACE, PLOG_HERE, "System error(%s)\n", strerror(errno));
        return nullptr;
    }
    t->ops = ops;
    return t;
}

static void et263_release(et263_transform *t)
{
    // Pairs with the malloc in et263_create; the ops table is static and is not freed.
    free(t);
}

void et263_crypt_release(void)
{
    if (encryptent)
        encryptent->ops->release(encryptent);
    // Clearing the pointer makes a second release harmless and lets the next et263_crypt create a
    // new object.
    encryptent = nullptr;
}

int et263_crypt(unsigned char *data, int len, int on, int type, int depth)
{
    // Returns before the type is looked at, so a call with the switch off does not fix the
    // shuffle.
    if (!on)
        return 0;
    if (!encryptent) {
        switch (type) {
        case ET263_CONVERT_8:          encryptent = create_convert_8(); break;
        case ET263_PARITY_EXCHANGE_16: encryptent = create_parity_exchange_16(); break;
        case ET263_PARITY_EXCHANGE_8:  encryptent = create_parity_exchange_8(); break;
        default:                       encryptent = create_convert_16(); break;
        }
        if (!encryptent)
            return 0;   /* passed on unchanged; the next datagram tries again */
    }
    return encryptent->ops->transform(encryptent, data, len, depth);
}

/* The bytes to shuffle, or -1 for a depth below one unit group; 0 for a short datagram. */
static int et263_span(int len, int depth, int unit)
{
    int least = unit == 2 ? 3 : 1;   /* 16-bit shuffles need 4 bytes, byte shuffles 2 */
    // Tested before the length, so too small a depth gives -1 even for an empty datagram.
    if (depth <= least)
        return -1;
    if (len <= least)
        return 0;
    int n = len < depth ? len : depth;
    int group = unit == 2 ? 4 : 2;
    // With len 39 and depth 40, the 16-bit shuffles work on 36 bytes and the byte shuffles on 38.
    return n - n % group;
}

static int convert_16(et263_transform *, unsigned char *data, int len, int depth)
{
    int n = et263_span(len, depth, 2);
    if (n < 0)
        return -1;
    // Bytes keep their order inside each unit. For n = 8, units 0 and 6 change places, then 2 and
    // 4; for n = 0, hi starts at -2 and nothing moves.
    for (int lo = 0, hi = n - 2; lo < hi; lo += 2, hi -= 2) {
        std::swap(data[lo], data[hi]);
        std::swap(data[lo + 1], data[hi + 1]);
    }
    return 0;
}

static int convert_8(et263_transform *, unsigned char *data, int len, int depth)
{
    int n = et263_span(len, depth, 1);
    if (n < 0)
        return -1;
    for (int lo = 0, hi = n - 1; lo < hi; lo++, hi--)
        std::swap(data[lo], data[hi]);
    return 0;
}

static int parity_exchange_16(et263_transform *, unsigned char *data, int len, int depth)
{
    int n = et263_span(len, depth, 2);
    if (n < 0)
        return -1;
    // Bytes A B C D become C D A B; n is a multiple of 4, so i + 3 stays inside the span.
    for (int i = 0; i < n; i += 4) {
        std::swap(data[i], data[i + 2]);
        std::swap(data[i + 1], data[i + 3]);
    }
    return 0;
}

static int parity_exchange_8(et263_transform *, unsigned char *data, int len, int depth)
{
    int n = et263_span(len, depth, 1);
    if (n < 0)
        return -1;
    // Bytes A B C D become B A D C; n is even, so i + 1 stays inside the span.
    for (int i = 0; i < n; i += 2)
        std::swap(data[i], data[i + 1]);
    return 0;
}

/*
 * Per-scheme cost of the datagram ciphers on a 1.4 KB SIP datagram, in each direction, through
 * the transport's entry points.  Enciphering includes copying the datagram into a fresh heap
 * buffer, as every queued datagram is; deciphering works on the receive buffer in place.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/cipher_datagram.h"
#include "cipher/cipher_et263.h"

// Both arguments are ignored, so every account has the same password and a lookup through this
// table cannot miss.
static const char *bench_passwd(void *, const char *) { return "benchpassword"; }
static const vos_lookup BENCH_ACCOUNTS = { bench_passwd, nullptr };

static constexpr int DATAGRAM = 1400;
static constexpr int BUFFER = 65535;

static std::string datagram(void)
{
    std::string msg =
        "INVITE sip:5678@sip.example.net SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bKnashds8\r\n"
        "From: <sip:1234@sip.example.net>;tag=9fxced76sl\r\n"
        "To: <sip:5678@sip.example.net>\r\n"
        "Call-ID: 3848276298220188511@192.168.1.20\r\n"
        "CSeq: 1 INVITE\r\n"
        "Content-Type: application/sdp\r\n"
        "\r\n"
        "v=0\r\n";
    // Each added line is 22 bytes and the loop stops at 1376 bytes or more, so it ends between
    // 1376 and 1397. The resize then pads with 3 to 24 'x' and never cuts a line.
    while (msg.size() + 24 < DATAGRAM)
        msg += "a=rtpmap:0 PCMU/8000\r\n";
    msg.resize(DATAGRAM, 'x');
    return msg;
}

// Turns on one scheme by index. The order has to match SCHEME_NAMES, which labels the results by
// the same index; 6 falls to the default, ecm.
static cipher_switches scheme(int which)
{
    cipher_switches sw;
    switch (which) {
    case 0: sw.fast = 1; break;
    case 1: sw.rc4 = 1; sw.rc4_key = "softswitch-key"; break;
    case 2: sw.et263 = 1; break;
    case 3: sw.vos = 1; sw.vos_accounts = &BENCH_ACCOUNTS; break;
    case 4: sw.avs = 1; break;
    case 5: sw.n2c = 1; break;
    default: sw.ecm = 1; break;
    }
    return sw;
}

static const char *const SCHEME_NAMES[] = { "fast", "rc4", "et263", "vos", "avs", "n2c", "ecm" };

static void BM_Encipher(benchmark::State &state)
{
    const cipher_switches sw = scheme((int)state.range(0));
    const std::string msg = datagram();
    std::vector<unsigned char> scratch(BUFFER);
    et263_crypt_release();
    for (auto _ : state) {
        auto *buf = static_cast<unsigned char *>(malloc(msg.size()));
        memcpy(buf, msg.data(), msg.size());
        const unsigned char *out;
        // buf goes in by address, so the call can put another block in its place; the free below
        // releases whatever buf holds afterwards, and only once out is no longer needed.
        int n = cipher_datagram_send(&sw, &buf, (int)msg.size(), scratch.data(), BUFFER, &out);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
        free(buf);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * DATAGRAM);
    state.SetLabel(SCHEME_NAMES[state.range(0)]);
}

static void BM_Decipher(benchmark::State &state)
{
    const cipher_switches sw = scheme((int)state.range(0));
    const std::string msg = datagram();
    std::vector<unsigned char> scratch(BUFFER), wire, rx(BUFFER);
    et263_crypt_release();
    {
        auto *buf = static_cast<unsigned char *>(malloc(msg.size()));
        memcpy(buf, msg.data(), msg.size());
        const unsigned char *out;
        int n = cipher_datagram_send(&sw, &buf, (int)msg.size(), scratch.data(), BUFFER, &out);
        // The bytes are copied before buf is freed, since out may point into it.
        wire.assign(out, out + n);
        free(buf);
    }
    for (auto _ : state) {
        // Deciphering overwrites rx, so each turn starts again from the kept wire bytes. This copy
        // is part of the measured time.
        memcpy(rx.data(), wire.data(), wire.size());
        int n = cipher_datagram_recv(&sw, rx.data(), (int)wire.size());
        benchmark::DoNotOptimize(n);
    }
    // Counts the 1400 clear bytes, not the size on the wire, so the rates of all schemes compare
    // directly.
    state.SetBytesProcessed((int64_t)state.iterations() * DATAGRAM);
    state.SetLabel(SCHEME_NAMES[state.range(0)]);
}

BENCHMARK(BM_Encipher)->DenseRange(0, 6);
BENCHMARK(BM_Decipher)->DenseRange(0, 6);

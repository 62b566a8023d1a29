/*
 * ksip_message_bench - parse and write throughput of the SIP messages a desk phone sees, and
 * the receive path as the daemon runs it: parse, write for the log, free.
 * Messages per second are the items rate; "allocs/msg" counts every malloc, calloc, realloc
 * and aligned allocation made per message (the C++ allocations and the message arenas'
 * blocks included), through the counting allocator at the top of this file.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"

/* ---------------------------------------------------------------- counting allocator */

extern "C" void *__libc_malloc(size_t);
// glibc's own entry points, declared by hand. The replacements below must forward to these:
// calling malloc from inside malloc would recurse without end.
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_memalign(size_t, size_t);
extern "C" void  __libc_free(void *);

// Runs for the life of the process and is never reset. A benchmark notes the value before its loop
// and report() takes the difference. As a zero-initialised static it is ready for allocations made
// before main.
static size_t allocations;

// Defined in the program itself, this takes the place of the C library's malloc for the linked
// code too, which is how allocations inside the SIP parser and operator new get counted. The count
// goes up before the call, so a failed request counts as well.
extern "C" void *malloc(size_t n)
{
    allocations++;
    return __libc_malloc(n);
}

extern "C" void *calloc(size_t n, size_t size)
{
    allocations++;
    return __libc_calloc(n, size);
}

// Counts one per call, whether the block grows in place, moves, or is new because p is null.
extern "C" void *realloc(void *p, size_t n)
{
    allocations++;
    return __libc_realloc(p, n);
}

extern "C" void *aligned_alloc(size_t align, size_t n)
{
    allocations++;
    return __libc_memalign(align, n);
}

// The error comes back as the return value, not through errno. *p is written in both cases, so it
// becomes null on failure.
extern "C" int posix_memalign(void **p, size_t align, size_t n)
{
    allocations++;
    *p = __libc_memalign(align, n);
    return *p ? 0 : 12;   /* ENOMEM */
}

// Not counted: the figure is allocations made, not blocks still live. It has to be replaced along
// with the others so that blocks from the __libc_ calls go back to the same heap.
extern "C" void free(void *p)
{
    __libc_free(p);
}

/* ---------------------------------------------------------------- the mix */

static const char INVITE_SDP[] =
    "INVITE sip:201@192.0.2.20:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: \"Desk 200\" <sip:200@pbx.example.com>;tag=1928301774\r\n"
    "To: <sip:201@pbx.example.com>\r\n"
    "Call-ID: a84b4c76e66710@192.0.2.10\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:200@192.0.2.10:5060>\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, OPTIONS, INFO\r\n"
    "Supported: replaces, timer\r\n"
    "User-Agent: deskphone/1.0\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 250\r\n"
    "\r\n"
    "v=0\r\n"
    "o=200 2890844526 2890844526 IN IP4 192.0.2.10\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 18 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n";

// Three Via and three Record-Route lines make this the message with repeated headers, each of
// which has to be kept as its own entry in order.
static const char OK_ROUTED[] =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK4b43c2ff8.1\r\n"
    "Via: SIP/2.0/UDP 192.0.2.2:5060;branch=z9hG4bK77ef4c2312983.1;received=192.0.2.2\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;rport=5060\r\n"
    "Record-Route: <sip:192.0.2.1;lr>\r\n"
    "Record-Route: <sip:192.0.2.2;lr;ftag=1928301774>\r\n"
    "Record-Route: <sip:sbc.example.com;lr>\r\n"
    "From: \"Desk 200\" <sip:200@pbx.example.com>;tag=1928301774\r\n"
    "To: <sip:201@pbx.example.com>;tag=a6c85cf\r\n"
    "Call-ID: a84b4c76e66710@192.0.2.10\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:201@192.0.2.20:5060>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// One long header with many parameters, among them an empty quoted value (opaque) and an unquoted
// one (stale).
static const char CHALLENGE[] =
    "SIP/2.0 401 Unauthorized\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnashds7;rport=5060\r\n"
    "From: <sip:200@pbx.example.com>;tag=a73kszlfl\r\n"
    "To: <sip:200@pbx.example.com>;tag=1410948204\r\n"
    "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.10\r\n"
    "CSeq: 1 REGISTER\r\n"
    "WWW-Authenticate: Digest realm=\"pbx.example.com\", "
    "nonce=\"ea9c8e88df84f1cec4341ae6cbe5a359\", opaque=\"\", stale=FALSE, algorithm=MD5, "
    "qop=\"auth\"\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Follows on from CHALLENGE: the same Call-ID, From tag and nonce, with CSeq raised from 1 to 2.
static const char REGISTER[] =
    "REGISTER sip:pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnashds8;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: <sip:200@pbx.example.com>;tag=a73kszlfl\r\n"
    "To: <sip:200@pbx.example.com>\r\n"
    "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.10\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:200@192.0.2.10:5060>;expires=3600\r\n"
    "Authorization: Digest username=\"200\", realm=\"pbx.example.com\", "
    "nonce=\"ea9c8e88df84f1cec4341ae6cbe5a359\", uri=\"sip:pbx.example.com\", "
    "response=\"dfe56131d1958046689d83306477ecc\", algorithm=MD5, cnonce=\"0a4f113b\", "
    "qop=auth, nc=00000001\r\n"
    "User-Agent: deskphone/1.0\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Content-Length has to follow any edit of the body: the two lines are 23 and 26 bytes with their
// CRLFs, which gives 49.
static const char NOTIFY[] =
    "NOTIFY sip:200@192.0.2.10:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1e7f\r\n"
    "From: <sip:200@pbx.example.com>;tag=4442\r\n"
    "To: <sip:200@pbx.example.com>;tag=78923\r\n"
    "Call-ID: 7a9f2c@192.0.2.10\r\n"
    "CSeq: 20 NOTIFY\r\n"
    "Event: message-summary\r\n"
    "Subscription-State: active;expires=3599\r\n"
    "Content-Type: application/simple-message-summary\r\n"
    "Content-Length: 49\r\n"
    "\r\n"
    "Messages-Waiting: yes\r\n"
    "Voice-Message: 2/8 (0/2)\r\n";

// The 199 bytes run from the first boundary line through the CRLF after the closing one. The
// boundary parameter must match the delimiter lines, which put "--" in front of it, and the last
// one "--" behind it as well.
static const char MESSAGE_MULTIPART[] =
    "MESSAGE sip:200@pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-d8754z\r\n"
    "From: <sip:alice@example.com>;tag=2fb0dcc9\r\n"
    "To: <sip:200@pbx.example.com>\r\n"
    "Call-ID: 3d9485ad0c49859b@192.0.2.1\r\n"
    "CSeq: 1 MESSAGE\r\n"
    "Content-Type: multipart/mixed;boundary=7a9cbec02ceef655\r\n"
    "Content-Length: 199\r\n"
    "\r\n"
    "--7a9cbec02ceef655\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Hello\r\n"
    "--7a9cbec02ceef655\r\n"
    "Content-Type: application/vnd.example+xml\r\n"
    "Content-ID: <p2@example.com>\r\n"
    "\r\n"
    "<note>Call me back</note>\r\n"
    "--7a9cbec02ceef655--\r\n";

static const char *const mix[] = {
    INVITE_SDP, OK_ROUTED, CHALLENGE, REGISTER, NOTIFY, MESSAGE_MULTIPART,
};
// Taken from the array, so a message added to mix is counted in the rates without further change.
// A new message must parse, or parsed() aborts the run.
constexpr int MIX = sizeof(mix) / sizeof(mix[0]);

// Returns a new message that the caller must free with ksip_message_free.
static ksip_message *parsed(const char *text)
{
    ksip_message *sip = nullptr;
    if (ksip_message_init(&sip) != 0 || ksip_message_parse(sip, text) != 0)
        abort();             /* the mix must parse: a figure over failures means nothing */
    return sip;
}

// Call it after the timing loop, when the iteration count is final. One iteration handles all of
// mix, so the divisor is iterations times MIX: 600 allocations over 10 iterations of 6 messages
// give 10 per message.
static void report(benchmark::State &state, size_t allocs_before)
{
    state.SetItemsProcessed((int64_t)state.iterations() * MIX);
    state.counters["allocs/msg"] = benchmark::Counter(
        (double)(allocations - allocs_before) / ((double)state.iterations() * MIX));
}

// Times the whole life of a message, so init and free are in the figure along with the parse, and
// so are their allocations.
static void BM_MessageParse(benchmark::State &state)
{
    size_t before = allocations;
    for (auto _ : state) {
        for (const char *text : mix) {
            ksip_message *sip = nullptr;
            ksip_message_init(&sip);
            benchmark::DoNotOptimize(ksip_message_parse(sip, text));
            ksip_message_free(sip);
        }
    }
    report(state, before);
}
BENCHMARK(BM_MessageParse);

/* Each writing rebuilds the text: the cache would otherwise make it a copy. */
static void BM_MessageToStr(benchmark::State &state)
{
    // Parsed once, outside the timed loop and before the counter is read, so neither the time nor
    // the allocations of parsing show in the writing figures.
    ksip_message *msgs[MIX];
    for (int i = 0; i < MIX; i++)
        msgs[i] = parsed(mix[i]);
    size_t before = allocations;
    for (auto _ : state) {
        for (ksip_message *sip : msgs) {
            ksip_message_force_update(sip);
            char *text = nullptr;
            benchmark::DoNotOptimize(ksip_message_to_str(sip, &text));
            // The text belongs to the caller. It is released each turn, so memory does not grow
            // with the iteration count.
            free(text);
        }
    }
    report(state, before);
    for (ksip_message *sip : msgs)
        ksip_message_free(sip);
}
BENCHMARK(BM_MessageToStr);

/* What every received datagram costs: parse, the text for the log, free. */
static void BM_ReceivePath(benchmark::State &state)
{
    size_t before = allocations;
    for (auto _ : state) {
        for (const char *text : mix) {
            ksip_message *sip = nullptr;
            ksip_message_init(&sip);
            // Each message is new and written only once, so no earlier writing can have left a
            // text to copy; ksip_message_force_update is not needed here.
            ksip_message_parse(sip, text);
            char *log = nullptr;
            benchmark::DoNotOptimize(ksip_message_to_str(sip, &log));
            free(log);
            ksip_message_free(sip);
        }
    }
    // One item here is a message taken through all the steps, so the rate is lower than that of
    // parsing or writing alone.
    report(state, before);
}
BENCHMARK(BM_ReceivePath);

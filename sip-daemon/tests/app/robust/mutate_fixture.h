/*
 * mutate_fixture - malformed SIP datagrams from good ones, for the robustness run.
 * Seeds are whole messages: templates of our own call flows (the .sip files of data/, line breaks made
 * CR LF, "@VOXUA@" and "@ME@" the two ends' addresses, "@N@" a number unique to each datagram
 * so no two look like retransmissions, "@LEN@" the body's length) and messages taken as they
 * stand (the torture set).  Each datagram is a seed with one to three damages on it.  The
 * generator is seeded, so a run can be repeated datagram for datagram.
 */
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct sip_seed {
    std::string name;
    std::string text;          /* CR LF line ends; templates still hold their @...@ fields */
    bool        templated;
};

enum mutation {
    MUT_TRUNCATE,              /* cut anywhere, most often inside the header */
    MUT_FLIP,                  /* a few bytes replaced, often by SIP's own separators */
    MUT_DUP_HEADER,            /* one header line repeated up to 50 times */
    MUT_HUGE_VALUE,            /* one header value grown to thousands of bytes */
    MUT_BAD_LENGTH,            /* Content-Length negative, huge, not a number, off by a lot */
    MUT_JUNK_AFTER,            /* bytes after the body */
    MUT_BAD_NUMBER,            /* CSeq, Max-Forwards, Expires, ports, status, SDP ports */
    MUT_LINE_ENDS,             /* bare LF or CR, the blank line dropped or doubled */
    MUT_DROP_LINE,             /* one line left out */
    MUT_SPLICE,                /* the head of one message on the tail of another */
    MUT_COUNT
};

struct sip_mutator {
    std::mt19937          rng;
    std::vector<sip_seed> seeds;
    std::string           voxua;           /* "127.0.0.1:port" */
    std::string           me;
    uint64_t              serial = 0;
    int                   used[MUT_COUNT] = {};
};

/* The templates in dir (.sip) and the messages in raw_dir (.dat, byte for byte); how many
 * seeds there are now. */
size_t      mutate_load(sip_mutator *m, const std::string &dir, const std::string &raw_dir);
/* A seed made concrete: fields filled in, a fresh number in it. */
std::string mutate_fill(sip_mutator *m, const sip_seed &seed);
/* The next damaged datagram (at most 65,000 bytes). */
std::string mutate_next(sip_mutator *m);
/* Applies one damage to text. */
void        mutate_apply(sip_mutator *m, std::string *text, mutation kind);

/*
 * The message arenas and the index that tells their memory from the heap's; and what callers
 * may do with the values of a parsed message: replace them, add to them, take them out, copy
 * them past the message.  The sanitizer build turns a wrong free or a leak here into a failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sipparser/ksip_from.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"
#include "sipparser/ksip_via.h"
#include "ksip_test_util.h"

TEST(KsipMem, HeapOutsideAnArenaArenaInside)
{
    char *heap = ksip_mem_strdup("heap");
    EXPECT_EQ(0, ksip_mem_in_arena(heap));

    ksip_arena *a = ksip_arena_create(64);
    ASSERT_NE(nullptr, a);
    ksip_arena *before = ksip_mem_enter(a);
    EXPECT_EQ(nullptr, before);
    const char *source = "abcdef";
    char *text = ksip_mem_range(source + 1, source + 4);
    auto *zeroed = static_cast<unsigned char *>(ksip_mem_calloc(40));
    char *big = static_cast<char *>(ksip_mem_malloc(100000));   /* too large for a block */
    ksip_mem_leave(before);

    EXPECT_STREQ("bcd", text);
    EXPECT_EQ(1, ksip_mem_in_arena(text));
    EXPECT_EQ(1, ksip_mem_in_arena(zeroed));
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(0, zeroed[i]);
    EXPECT_EQ(0, ksip_mem_in_arena(big));
    EXPECT_EQ(0, (uintptr_t)zeroed % 8);

    ksip_mem_free(text);                     /* left to the arena: still readable */
    EXPECT_STREQ("bcd", text);
    ksip_mem_free(big);                      /* heap: really freed (the leak check sees it) */
    ksip_mem_free(heap);
    ksip_mem_free(nullptr);
    ksip_arena_destroy(a);
    EXPECT_EQ(0, ksip_mem_in_arena(text));
    ksip_arena_destroy(nullptr);
}

/* A reserve makes room at once, so the requests it was made for add no block. */
TEST(KsipMem, ReserveAndGrowth)
{
    ksip_arena *a = ksip_arena_create(16);
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(0, ksip_arena_reserve(a, 6000));
    size_t held = ksip_arena_size(a);
    for (int i = 0; i < 50; i++)             /* 50 x 90, with the sanitizer's gaps 50 x 112 */
        ASSERT_NE(nullptr, ksip_arena_alloc(a, 90));
    EXPECT_EQ(held, ksip_arena_size(a));
    std::vector<void *> later;
    for (int i = 0; i < 200; i++) {          /* past the reserve: new blocks as needed */
        later.push_back(ksip_arena_alloc(a, 200));
        ASSERT_NE(nullptr, later.back());
        memset(later.back(), 'x', 200);
    }
    EXPECT_GT(ksip_arena_size(a), held);
    for (void *p : later)
        EXPECT_EQ(1, ksip_mem_in_arena(p));
    ksip_arena_destroy(a);
}

/* Hundreds of arenas of several blocks each, freed in an order unlike the one they were made
 * in: the index must keep every live block and forget every freed one. */
TEST(KsipMem, IndexFollowsManyArenas)
{
    struct live {
        ksip_arena *arena;
        std::vector<void *> samples;   /* one allocation per block, or so */
    };
    std::vector<live> arenas;
    for (int i = 0; i < 300; i++) {
        live l{ ksip_arena_create(32), {} };
        ASSERT_NE(nullptr, l.arena);
        for (int j = 0; j < 3 + i % 4; j++)
            l.samples.push_back(ksip_arena_alloc(l.arena, 1500));
        arenas.push_back(l);
    }
    std::vector<char *> heap;
    for (int i = 0; i < 50; i++)
        heap.push_back(static_cast<char *>(malloc(64 + i * 37)));

    for (size_t step : { 3u, 2u, 1u }) {
        for (size_t i = 0; i < arenas.size(); i += step) {
            if (!arenas[i].arena)
                continue;
            ksip_arena_destroy(arenas[i].arena);
            arenas[i].arena = nullptr;
        }
        for (const live &l : arenas) {
            for (void *p : l.samples) {
                if (l.arena) {
                    ASSERT_EQ(1, ksip_mem_in_arena(p));
                }
            }
        }
        for (char *p : heap)
            ASSERT_EQ(0, ksip_mem_in_arena(p));
    }
    for (char *p : heap)
        ksip_mem_free(p);                    /* heap memory goes back to the heap */
}

/* ---------------------------------------------------------------- a parsed message's values */

static const char INVITE[] =
    "INVITE sip:201@192.0.2.20 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776;rport\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
    "From: \"Desk\" <sip:200@pbx.example.com>;tag=1928\r\n"
    "To: <sip:201@pbx.example.com>\r\n"
    "Call-ID: a84b@192.0.2.10\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:200@192.0.2.10>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

static ksip_message *parsed(void)
{
    ksip_message *m;
    EXPECT_EQ(0, ksip_message_init(&m));
    EXPECT_EQ(0, ksip_message_parse(m, INVITE));
    return m;
}

/* Everything a caller may do to a received message, each followed by writing and freeing it. */
TEST(ParsedMessageValues, ChangedByHandAndFreedWithTheMessage)
{
    static const struct {
        const char *what;
        void (*change)(ksip_message *);
        const char *expect;      /* in the written text */
    } cases[] = {
        { "text replaced", [](ksip_message *m) {
              ksip_mem_free(m->from->url->host);
              m->from->url->host = strdup("pbx2.example.com");
          }, "From: \"Desk\" <sip:200@pbx2.example.com>;tag=1928\r\n" },
        { "parameter added", [](ksip_message *m) {
              ksip_via *via = static_cast<ksip_via *>(ksip_list_get(m->vias, 0));
              ksip_uri_param_add(via->via_params, strdup("received"), strdup("198.51.100.7"));
          }, ";rport;received=198.51.100.7\r\n" },
        { "empty parameter filled", [](ksip_message *m) {
              EXPECT_EQ(0, ksip_message_fix_last_via_header(m, "198.51.100.7", 5062));
          }, ";rport=5062;received=198.51.100.7\r\n" },
        { "top value taken out and freed", [](ksip_message *m) {
              ksip_via *via = static_cast<ksip_via *>(ksip_list_get(m->vias, 0));
              ksip_list_remove(m->vias, 0);
              ksip_via_free(via);
          }, "\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\nFrom" },
        { "value set after the parse", [](ksip_message *m) {
              EXPECT_EQ(0, ksip_message_set_route(m, "<sip:p1.example.com;lr>"));
          }, "Route: <sip:p1.example.com;lr>\r\n" },
        { "start line replaced", [](ksip_message *m) {
              ksip_mem_free(m->sip_method);
              ksip_message_set_method(m, strdup("OPTIONS"));
              ksip_message_force_update(m);
          }, "OPTIONS sip:201@192.0.2.20 SIP/2.0\r\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ksip_message *m = parsed();
        c.change(m);
        char *text;
        ASSERT_EQ(0, ksip_message_to_str(m, &text));
        EXPECT_NE(nullptr, strstr(text, c.expect)) << text;
        free(text);
        ksip_message_free(m);
    }
}

/* Clones are heap copies: they stay whole after the message they came from is freed. */
TEST(ParsedMessageValues, ClonesOutliveTheMessage)
{
    ksip_message *m = parsed();
    ksip_from *from;
    ksip_message *copy;
    ASSERT_EQ(0, ksip_from_clone(m->from, &from));
    ASSERT_EQ(0, ksip_message_clone(m, &copy));
    char *original;
    ASSERT_EQ(0, ksip_message_to_str(m, &original));
    ksip_message_free(m);

    EXPECT_EQ(0, ksip_mem_in_arena(from->url->host));
    char *text;
    ASSERT_EQ(0, ksip_from_to_str(from, &text));
    EXPECT_EQ("\"Desk\" <sip:200@pbx.example.com>;tag=1928", take(text));
    ksip_message_force_update(copy);
    ASSERT_EQ(0, ksip_message_to_str(copy, &text));
    EXPECT_EQ(std::string(original), take(text));
    free(original);
    ksip_from_free(from);
    ksip_message_free(copy);
}

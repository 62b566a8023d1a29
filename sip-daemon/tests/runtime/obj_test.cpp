/*
 * Exercises the common object header and the IPv4 address parser. The object tests build a small
 * phone and line tree, with one line on the stack and one on the heap, and check that destroying
 * through the header frees only the heap one and that parents are found by name. The parser test
 * runs a table of texts and checks the result code, port and address family of each.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include "runtime/netaddr.h"
#include "runtime/obj.h"

/* A two-level tree made the way every voxua kind makes its records. */
struct toy_phone { obj_header hdr; int lines; };
// The header comes first in both records, so a pointer to the record is also a pointer to its
// header.
struct toy_line  { obj_header hdr; int number; };

static int destroy_calls;
// Null is refused before the counter changes, so destroy_calls counts real records only;
// obj_release then decides from the header whether to free memory.
static int toy_line_destroy(void *p)
{
    auto *line = static_cast<toy_line *>(p);
    if (!line)
        return -1;
    destroy_calls++;
    return obj_release(line);
}

static int toy_line_init(toy_line *line, void *parent, int number)
{
    // Clearing has to come before obj_header_init, or it would wipe the header just written.
    memset(line, 0, sizeof *line);
    obj_header_init(&line->hdr, "line", parent, toy_line_destroy);
    line->number = number;
    return 0;
}

// Runs the same initialiser as a stack record, but through obj_create, which allocates the memory
// and leaves the heap marker in the header.
static toy_line *toy_line_create(void *parent, int number)
{
    return obj_create(toy_line_init, parent, number);
}

TEST(Obj, MarkersAndDestroyFreesOnlyCreated)
{
    toy_phone phone{};
    obj_header_init(&phone.hdr, "phone", nullptr, nullptr);
    toy_line embedded;
    toy_line_init(&embedded, &phone, 1);
    EXPECT_EQ(0xABCDu, embedded.hdr.magic);
    toy_line *heap = toy_line_create(&phone, 2);
    ASSERT_NE(nullptr, heap);
    EXPECT_EQ(0xDCBAu, heap->hdr.magic);

    destroy_calls = 0;
    EXPECT_EQ(0, embedded.hdr.destroy(&embedded));   /* not freed: it lives on the stack */
    // Reading the number after destruction is valid because this record's storage belongs to the
    // test function.
    EXPECT_EQ(1, embedded.number);
    EXPECT_EQ(0, heap->hdr.destroy(heap));           /* freed: the sanitizer build checks */
    EXPECT_EQ(2, destroy_calls);
    EXPECT_EQ(-1, toy_line_destroy(nullptr));
}

TEST(Obj, FindParentIgnoresCase)
{
    toy_phone phone{};
    obj_header_init(&phone.hdr, "phone", nullptr, nullptr);
    toy_line line;
    toy_line_init(&line, &phone, 1);
    // The search starts at the line and climbs through the parent pointers, comparing names
    // without regard to case.
    EXPECT_EQ(&phone, obj_find_parent(&line, "PHONE"));
    EXPECT_EQ(&line, obj_find_parent(&line, "Line"));    /* the record itself */
    EXPECT_EQ(nullptr, obj_find_parent(&line, "group"));
    EXPECT_EQ(nullptr, obj_find_parent(nullptr, "phone"));
}

TEST(ParseSockaddrIn, Cases)
{
    // A port is expected even where the address fails: "mg.local:5070" returns -1 yet stores 5070,
    // and an empty text stores the default 5060. Port 70000 keeps its low 16 bits, giving 4464.
    static const struct { const char *text; int rc; int port; } cases[] = {
        { "10.0.0.1", 0, 5060 },
        { "10.0.0.1:5070", 0, 5070 },
        { "127.0.0.1:6221", 0, 6221 },
        { "10.0.0.1:70000", 0, 70000 & 0xffff },     /* cut to 16 bits */
        { "mg.local:5070", -1, 5070 },               /* names are not resolved */
        { "", -1, 5060 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_UNIX;                     /* must stay when parsing fails */
        EXPECT_EQ(c.rc, parse_sockaddr_in(c.text, &sa));
        EXPECT_EQ(c.port, ntohs(sa.sin_port));
        EXPECT_EQ(c.rc == 0 ? AF_INET : AF_UNIX, sa.sin_family);
    }
    sockaddr_in sa{};
    ASSERT_EQ(0, parse_sockaddr_in("192.168.1.20:5062", &sa));
    EXPECT_EQ(inet_addr("192.168.1.20"), sa.sin_addr.s_addr);
}

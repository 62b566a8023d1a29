/*
 * The history ring: each case starts from a fresh ring of 16 slots and runs a script of
 * pushes, pops, sets and clears, then looks at count, the current name and what the last pop
 * gave.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/bstack.h"

namespace {

struct ring_step {
    char        op;            /* 'p' push (data "d:" + name), 'o' pop, 's' set, 'c' clear */
    std::string name;
    std::string data;          /* for 's' */
};

struct ring_case {
    const char            *what;
    std::vector<ring_step> steps;
    int                    push_rc;     /* of the last push */
    const char            *popped;      /* of the last pop; nullptr for none */
    int                    count;
    const char            *current;
};

std::vector<ring_step> pushes(std::initializer_list<const char *> names)
{
    std::vector<ring_step> v;
    for (const char *n : names)
        v.push_back({ 'p', n, "" });
    return v;
}

std::vector<ring_step> operator+(std::vector<ring_step> a, const std::vector<ring_step> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<ring_step> sixteen_then(const char *name)
{
    std::vector<ring_step> v;
    for (int i = 1; i <= 16; i++)
        v.push_back({ 'p', "p" + std::to_string(i), "" });
    v.push_back({ 'p', name, "" });
    return v;
}

const ring_case cases[] = {
    { "three pushes", pushes({ "a", "b", "c" }), 0, nullptr, 3, "c" },
    { "a name again steps back to it", pushes({ "a", "b", "c", "b" }), 0, nullptr, 2, "b" },
    { "pop with no name steps back one",
      pushes({ "a", "b", "c" }) + std::vector<ring_step>{ { 'o', "", "" } }, 0, "d:b", 2, "b" },
    { "pop by name goes to it",
      pushes({ "a", "b", "c" }) + std::vector<ring_step>{ { 'o', "a", "" } }, 0, "d:a", 1, "a" },
    { "pop of a name not there changes nothing",
      pushes({ "a", "b", "c" }) + std::vector<ring_step>{ { 'o', "x", "" } }, 0, nullptr, 3, "c" },
    { "pop of a ring of one empties it",
      pushes({ "a" }) + std::vector<ring_step>{ { 'o', "", "" } }, 0, nullptr, 0, "a" },
    { "the 17th push is refused", sixteen_then("p17"), -1, nullptr, 16, "p16" },
    { "a full ring refuses even a name it holds", sixteen_then("p3"), -1, nullptr, 16, "p16" },
    { "clear keeps the name in head",
      pushes({ "a", "b" }) + std::vector<ring_step>{ { 'c', "", "" } }, 0, nullptr, 0, "a" },
    { "set replaces the data of the named entry",
      pushes({ "a", "b" }) + std::vector<ring_step>{ { 's', "a", "new" }, { 'o', "a", "" } }, 0,
      "new", 1, "a" },
    { "set of a missing name changes nothing",
      pushes({ "a", "b" }) + std::vector<ring_step>{ { 's', "z", "new" }, { 'o', "", "" } }, 0,
      "d:a", 1, "a" },
    { "after a clear the slots are reused",
      pushes({ "a", "b" }) + std::vector<ring_step>{ { 'c', "", "" } } + pushes({ "x", "y" }) +
          std::vector<ring_step>{ { 'o', "", "" } }, 0, "d:x", 1, "x" },
};

TEST(BstackTest, Cases)
{
    for (const ring_case &c : cases) {
        SCOPED_TRACE(c.what);
        bstack *s = bstack_create(16, 1024);
        ASSERT_NE(nullptr, s);
        int push_rc = 0;
        const char *popped = nullptr;
        for (const ring_step &st : c.steps) {
            switch (st.op) {
            case 'p': push_rc = bstack_push_data(s, st.name.c_str(), ("d:" + st.name).c_str()); break;
            case 'o': popped = bstack_pop_data(s, st.name.c_str()); break;
            case 's': bstack_set_data(s, st.name.c_str(), st.data.c_str()); break;
            case 'c': bstack_clear(s); break;
            }
        }
        EXPECT_EQ(c.push_rc, push_rc);
        if (c.popped) {
            EXPECT_STREQ(c.popped, popped);
        } else {
            EXPECT_EQ(nullptr, popped);
        }
        EXPECT_EQ(c.count, s->count);
        EXPECT_STREQ(c.current, bstack_current_name(s));
        bstack_free(s);
    }
}

/* Names and data are cut to their buffers; the data of a push that meets its name again is
 * replaced whole, not merged with the longer text it had. */
TEST(BstackTest, CutsAndReplacesWhole)
{
    bstack *s = bstack_create(4, 8);
    ASSERT_NE(nullptr, s);
    std::string long_name(200, 'n');
    EXPECT_EQ(0, bstack_push_data(s, long_name.c_str(), "0123456789"));
    EXPECT_EQ(std::string(127, 'n'), bstack_current_name(s));
    EXPECT_STREQ("0123456", s->cur->data);
    EXPECT_EQ(0, bstack_push_data(s, "b", "x"));
    EXPECT_EQ(0, bstack_push_data(s, long_name.substr(0, 127).c_str(), "ab"));
    EXPECT_STREQ("ab", s->cur->data);
    EXPECT_EQ(1, s->count);
    bstack_free(s);
}

}  // namespace

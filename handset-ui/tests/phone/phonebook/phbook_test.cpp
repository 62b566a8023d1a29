/*
 * The phone book file, on disk in a private device root: its layout, the two lists the
 * writers keep, the limits, and files damaged by another writer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "phone/phonebook/phbook.h"
#include "testing/proc_harness.h"

namespace {

class PhbookTest : public ::testing::Test {
protected:
    test_dir    dir;
    std::string host;                 /* the file on this machine */
    const char *path = PHBOOK_PATH;   /* the device path the operations take */

    void SetUp() override
    {
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        dir.sub("var/lib/vop/");
        host = dir.path + PHBOOK_PATH;
        ASSERT_EQ(0, init_phonebook(path, PHBOOK_MAX_ENTRIES));
    }
    void TearDown() override { unsetenv("DEVICE_ROOT"); }

    std::string bytes() const
    {
        std::ifstream f(host, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    void put_bytes(const std::string &b) const
    {
        std::ofstream f(host, std::ios::binary | std::ios::trunc);
        f << b;
    }
    phbook_header header() const
    {
        phbook_header h;
        EXPECT_EQ(0, get_item(path, &h, 0));
        return h;
    }
    phbook_entry entry(int n) const
    {
        phbook_entry e;
        EXPECT_EQ(0, get_item(path, &e, n));
        return e;
    }
    /* Writes one record's bytes in place, as a damaging writer would. */
    void patch(int n, const void *rec) const
    {
        std::string b = bytes();
        b.replace((size_t)n * PHBOOK_RECORD, PHBOOK_RECORD, static_cast<const char *>(rec),
                  PHBOOK_RECORD);
        put_bytes(b);
    }
    /* A list followed through the records, at most 210 steps (a loop shows as a long list). */
    std::vector<unsigned> list(unsigned first) const
    {
        std::vector<unsigned> out;
        for (unsigned n = first; n != 0 && out.size() < 210; n = phbook_u16(entry((int)n).next))
            out.push_back(n);
        return out;
    }
    std::vector<unsigned> used() const { return list(phbook_u16(header().first_used)); }
    std::vector<unsigned> free_head(size_t k) const
    {
        auto l = list(phbook_u16(header().first_free));
        l.resize(std::min(k, l.size()));
        return l;
    }
    void add3()
    {
        ASSERT_EQ(0, add_item(path, "1001", "Ann", nullptr, nullptr, nullptr));
        ASSERT_EQ(0, add_item(path, "1002", "Bob", "desk", nullptr, "the second"));
        ASSERT_EQ(0, add_item(path, "1003", "Cy", nullptr, nullptr, nullptr));
    }
};

using V = std::vector<unsigned>;

/* Runs f in a child process that an alarm ends after 30 s, so a walk that never ends fails the
 * test instead of holding up the suite.  f's result (0 or -1), or 99 when the child did not
 * end by itself. */
template <typename F>
int ends_with(F f)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        _exit(f() == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 99;
    return WEXITSTATUS(status) == 0 ? 0 : -1;
}

TEST_F(PhbookTest, AFreshFileHoldsTheHeaderAndTwoHundredFreeRecords)
{
    std::string b = bytes();
    ASSERT_EQ(51456u, b.size());
    EXPECT_EQ(0, memcmp(b.data(), "PHNBOOK\0", 8));
    phbook_header h = header();
    EXPECT_EQ(0u, phbook_u16(h.count));
    EXPECT_EQ(0u, phbook_u16(h.first_used));
    EXPECT_EQ(1u, phbook_u16(h.first_free));
    for (int n : { 1, 2, 199, 200 }) {
        SCOPED_TRACE(n);
        phbook_entry e = entry(n);
        EXPECT_EQ(0, e.in_use);
        EXPECT_EQ((unsigned)n, phbook_u16(e.no));
        EXPECT_EQ(n < 200 ? (unsigned)n + 1 : 0u, phbook_u16(e.next));
    }
    EXPECT_EQ(200u, list(1).size());

    /* A sound file is left as it is at the next start. */
    add3();
    std::string before = bytes();
    ASSERT_EQ(0, init_phonebook(path, PHBOOK_MAX_ENTRIES));
    EXPECT_EQ(before, bytes());
}

TEST_F(PhbookTest, EntriesGoToTheFrontAndFreedRecordsToTheFreeList)
{
    add3();
    EXPECT_EQ((V{ 3, 2, 1 }), used());
    EXPECT_EQ(3u, phbook_u16(header().count));
    EXPECT_EQ((V{ 4, 5 }), free_head(2));

    phbook_entry e = entry(2);
    EXPECT_EQ(1, e.in_use);
    EXPECT_EQ(2u, phbook_u16(e.no));
    EXPECT_EQ("Bob", phbook_text(e.name, sizeof e.name));
    EXPECT_EQ("1002", phbook_text(e.number, sizeof e.number));
    EXPECT_EQ("desk", phbook_text(e.extra1, sizeof e.extra1));
    EXPECT_EQ("the second", phbook_text(e.note, sizeof e.note));

    ASSERT_EQ(0, find_by_index(path, &e, 1));
    EXPECT_EQ(3u, phbook_u16(e.no));
    ASSERT_EQ(0, find_by_index(path, &e, 3));
    EXPECT_EQ(1u, phbook_u16(e.no));

    ASSERT_EQ(0, delete_by_no(path, 2));
    EXPECT_EQ((V{ 3, 1 }), used());
    EXPECT_EQ((V{ 2, 4 }), free_head(2));
    EXPECT_EQ(2u, phbook_u16(header().count));
    e = entry(2);
    EXPECT_EQ(0, e.in_use);
    EXPECT_EQ("", phbook_text(e.name, sizeof e.name));
    EXPECT_EQ("", phbook_text(e.note, sizeof e.note));

    /* The freed record is the next one taken; no name means the number stands as the name. */
    ASSERT_EQ(0, add_item(path, "2002", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ((V{ 2, 3, 1 }), used());
    e = entry(2);
    EXPECT_EQ("2002", phbook_text(e.name, sizeof e.name));
    EXPECT_EQ("", phbook_text(e.extra1, sizeof e.extra1));

    /* The last entry deleted empties the list. */
    for (int n : { 2, 3, 1 })
        ASSERT_EQ(0, delete_by_no(path, n));
    EXPECT_EQ(0u, phbook_u16(header().first_used));
    EXPECT_EQ(0u, phbook_u16(header().count));
    EXPECT_EQ(-1, find_by_index(path, &e, 1));
}

/* What the dialling screen's phone-book code reads: position 2 is the second-newest entry. */
TEST_F(PhbookTest, NumberByPositionIsCopiedWithoutATerminator)
{
    add3();
    char out[64];
    memset(out, 'x', sizeof out);
    ASSERT_EQ(0, get_number_by_index(2, out));
    EXPECT_EQ("1002", std::string(out, 4));
    EXPECT_EQ('x', out[4]);

    memset(out, 0, sizeof out);
    ASSERT_EQ(0, get_number_by_index(1, out));
    EXPECT_STREQ("1003", out);

    for (int position : { 4, 0, -1, 201 }) {
        SCOPED_TRACE(position);
        memset(out, 0, sizeof out);
        EXPECT_EQ(-1, get_number_by_index(position, out));
        EXPECT_STREQ("", out);
        phbook_entry e;
        EXPECT_EQ(-1, find_by_index(path, &e, position));
    }
}

TEST_F(PhbookTest, ATextOverItsWidthLeavesTheFileUntouched)
{
    add3();
    const std::string w32(32, 'n'), w33(33, 'n'), n120(120, 'o'), n121(121, 'o');
    const std::string before = bytes();
    EXPECT_EQ(-1, add_item(path, "5", w33.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, add_item(path, w33.c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, add_item(path, "5", nullptr, w33.c_str(), nullptr, nullptr));
    EXPECT_EQ(-1, add_item(path, "5", nullptr, nullptr, w33.c_str(), nullptr));
    EXPECT_EQ(-1, add_item(path, "5", nullptr, nullptr, nullptr, n121.c_str()));
    EXPECT_EQ(-1, add_item(path, nullptr, "no number", nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, edit_item(path, 2, nullptr, w33.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, edit_item(path, 2, nullptr, nullptr, nullptr, nullptr, n121.c_str()));
    EXPECT_EQ(before, bytes());

    /* Exactly the width fills the field, without a NUL, and reads back whole. */
    ASSERT_EQ(0, add_item(path, w32.c_str(), w32.c_str(), nullptr, nullptr, n120.c_str()));
    phbook_entry e = entry(4);
    EXPECT_EQ(w32, phbook_text(e.name, sizeof e.name));
    EXPECT_EQ(w32, phbook_text(e.number, sizeof e.number));
    EXPECT_EQ(n120, phbook_text(e.note, sizeof e.note));
    char out[64] = {};
    ASSERT_EQ(0, get_number_by_index(1, out));
    EXPECT_EQ(w32, std::string(out));
}

TEST_F(PhbookTest, AnEditChangesOnlyTheTextsGiven)
{
    add3();
    ASSERT_EQ(0, edit_item(path, 2, "2222", nullptr, nullptr, "home", nullptr));
    phbook_entry e = entry(2);
    EXPECT_EQ("2222", phbook_text(e.number, sizeof e.number));
    EXPECT_EQ("Bob", phbook_text(e.name, sizeof e.name));
    EXPECT_EQ("desk", phbook_text(e.extra1, sizeof e.extra1));
    EXPECT_EQ("home", phbook_text(e.extra2, sizeof e.extra2));
    EXPECT_EQ("the second", phbook_text(e.note, sizeof e.note));
    EXPECT_EQ((V{ 3, 2, 1 }), used());

    /* A free record is no entry. */
    const std::string before = bytes();
    EXPECT_EQ(-1, edit_item(path, 4, "4444", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, delete_by_no(path, 4));
    EXPECT_EQ(before, bytes());
}

TEST_F(PhbookTest, MatchesFindTheNewestEntryThatFits)
{
    ASSERT_EQ(0, add_item(path, "1001", "Anna", nullptr, nullptr, nullptr));
    ASSERT_EQ(0, add_item(path, "1002", "Andrew", nullptr, nullptr, nullptr));
    ASSERT_EQ(0, add_item(path, "1003", "Bea", nullptr, nullptr, nullptr));
    phbook_entry e;
    const uint16_t one = 1, nine = 9;
    static const struct {
        const char  *what;
        phbook_match match;
        const void  *key;
        int          rc;
        unsigned     no;
    } cases[] = {
        { "name prefix, newest first", find_by_name, "An", 0, 2 },
        { "whole name", find_by_name, "Anna", 0, 1 },
        { "name longer than any", find_by_name, "Annabel", -1, 0 },
        { "empty prefix takes the first", find_by_name, "", 0, 3 },
        { "number", find_by_number, "1001", 0, 1 },
        { "number prefix is no match", find_by_number, "100", -1, 0 },
        { "own number", find_by_no, &one, 0, 1 },
        { "own number not in use", find_by_no, &nine, -1, 0 },
        { "no key", find_by_name, nullptr, -1, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset(&e, 0, sizeof e);
        ASSERT_EQ(c.rc, enum_phonebook(path, &e, c.match, c.key));
        if (c.rc == 0) {
            EXPECT_EQ(c.no, phbook_u16(e.no));
        }
    }
    EXPECT_EQ(-1, find_by_number(nullptr, "1001"));
}

/* ---- files another writer damaged ---- */

TEST_F(PhbookTest, ADamagedHeaderIsFormattedAtStart)
{
    add3();
    struct {
        const char *what;
        void (*damage)(phbook_header &h);
        bool kept;
    } cases[] = {
        { "wrong magic", [](phbook_header &h) { h.magic[0] = 'Q'; }, false },
        { "magic without its NUL", [](phbook_header &h) { h.magic[7] = '!'; }, false },
        { "first entry beyond 200", [](phbook_header &h) { phbook_put_u16(h.first_used, 201); },
          false },
        { "first entry 200 is allowed", [](phbook_header &h) { phbook_put_u16(h.first_used, 200); },
          true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, init_phonebook(path, PHBOOK_MAX_ENTRIES));
        add3();
        phbook_header h = header();
        c.damage(h);
        patch(0, &h);
        std::string damaged = bytes();
        ASSERT_EQ(0, init_phonebook(path, PHBOOK_MAX_ENTRIES));
        if (c.kept) {
            EXPECT_EQ(damaged, bytes());
            continue;
        }
        EXPECT_EQ(51456u, bytes().size());
        EXPECT_EQ(0u, phbook_u16(header().first_used));
        EXPECT_EQ(1u, phbook_u16(header().first_free));
        EXPECT_EQ(0, entry(1).in_use);
    }

    /* An empty file, and a file cut inside the header, are formatted too. */
    for (size_t keep : { (size_t)0, (size_t)5 }) {
        SCOPED_TRACE(keep);
        put_bytes(bytes().substr(0, keep));
        ASSERT_EQ(0, init_phonebook(path, PHBOOK_MAX_ENTRIES));
        EXPECT_EQ(51456u, bytes().size());
    }
    EXPECT_EQ(-1, init_phonebook(path, 201));
}

/* The header is record 0: an edit or a delete of it would overwrite the magic and the list
 * heads, and a chain or an own number naming it must not pass it off as an entry. */
TEST_F(PhbookTest, RecordZeroIsNeverAnEntry)
{
    add3();
    const std::string before = bytes();
    EXPECT_EQ(-1, edit_item(path, 0, "666", "header", nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, delete_by_no(path, 0));
    for (int n : { -1, 201, 65536 + 1 }) {
        SCOPED_TRACE(n);
        EXPECT_EQ(-1, edit_item(path, n, "666", nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(-1, delete_by_no(path, n));
    }
    EXPECT_EQ(before, bytes());

    /* An entry whose own number reads 0: its number is not taken from the header. */
    phbook_entry e = entry(3);
    phbook_put_u16(e.no, 0);
    patch(3, &e);
    char out[64] = {};
    EXPECT_EQ(-1, get_number_by_index(1, out));
    EXPECT_STREQ("", out);

    /* The free list pointing at the header: an add takes nothing. */
    phbook_header h = header();
    phbook_put_u16(h.first_free, 0);
    patch(0, &h);
    std::string full = bytes();
    EXPECT_EQ(-1, add_item(path, "7", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(full, bytes());
}

TEST_F(PhbookTest, ACyclicChainEndsEveryWalk)
{
    add3();
    phbook_entry e = entry(1);            /* 3 -> 2 -> 1 -> 3 -> ... */
    phbook_put_u16(e.next, 3);
    patch(1, &e);

    phbook_entry out;
    EXPECT_EQ(-1, ends_with([&] { return enum_phonebook(path, &out, find_by_number, "9999"); }));
    EXPECT_EQ(0, enum_phonebook(path, &out, find_by_number, "1001"));
    EXPECT_EQ(0, find_by_index(path, &out, 200));     /* position 200 is still a step */
    EXPECT_EQ(-1, find_by_index(path, &out, 201));
    char num[64] = {};
    EXPECT_EQ(0, get_number_by_index(4, num));         /* round the circle once: record 3 */
    EXPECT_STREQ("1003", num);

    /* A chain into a record past the last one. */
    phbook_put_u16(e.next, 250);
    patch(1, &e);
    EXPECT_EQ(-1, enum_phonebook(path, &out, find_by_number, "9999"));
    EXPECT_EQ(-1, find_by_index(path, &out, 4));
    EXPECT_EQ(0, find_by_index(path, &out, 3));
}

/* An entry marked in use that the list in use does not reach: freeing it would put it in both
 * lists and count one entry fewer than are listed. */
TEST_F(PhbookTest, DeletingAnEntryMissingFromTheListWritesNothing)
{
    add3();
    phbook_entry e = entry(2);            /* 3 -> 2, and 1 left out though in use */
    phbook_put_u16(e.next, 0);
    patch(2, &e);
    const std::string before = bytes();
    EXPECT_EQ(-1, delete_by_no(path, 1));
    EXPECT_EQ(before, bytes());

    /* The same with the list in a circle that never reaches it. */
    phbook_put_u16(e.next, 3);
    patch(2, &e);
    const std::string circle = bytes();
    EXPECT_EQ(-1, ends_with([&] { return delete_by_no(path, 1); }));
    EXPECT_EQ(circle, bytes());

    /* Entries the list reaches are still deleted. */
    phbook_put_u16(e.next, 1);
    patch(2, &e);
    ASSERT_EQ(0, delete_by_no(path, 1));
    EXPECT_EQ((V{ 3, 2 }), used());
}

TEST_F(PhbookTest, AMissingFileFailsEveryReaderAndWriter)
{
    unlink(host.c_str());
    phbook_entry e;
    char out[64] = {};
    EXPECT_EQ(-1, get_item(path, &e, 0));
    EXPECT_EQ(-1, add_item(path, "1", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, edit_item(path, 1, "1", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, delete_by_no(path, 1));
    EXPECT_EQ(-1, enum_phonebook(path, &e, find_by_name, ""));
    EXPECT_EQ(-1, find_by_index(path, &e, 1));
    EXPECT_EQ(-1, get_number_by_index(1, out));

    /* No folder for it: start-up cannot make it either. */
    dir.sub("var/lib/");
    rmdir((dir.path + "/var/lib/vop").c_str());
    EXPECT_EQ(-1, init_phonebook(path, PHBOOK_MAX_ENTRIES));
}

}  // namespace

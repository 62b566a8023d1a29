#include "csp/csp_input.h"

#include "testing/proc_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

struct lines_read {
    std::vector<std::string> text;
    std::vector<int>         number;   /* in->line after each read */
    int                      end = 0;  /* the result that ended the reading */
};

lines_read read_all(csp_input *in, int size = 256)
{
    lines_read r;
    std::vector<char> buf(size);
    while ((r.end = in->ops->read_line(in, buf.data(), size)) == 0) {
        r.text.emplace_back(buf.data());
        r.number.push_back(in->line);
    }
    return r;
}

/* Where each member header ('%' at the start of a line) of an archive body sits: byte offset
 * and line number, counted as if the body began at byte `at` and on line `first_line`. */
struct header_pos { std::string name; long offset; int line; };

std::vector<header_pos> headers(const std::string &body, long at, int first_line)
{
    std::vector<header_pos> out;
    size_t pos = 0;
    int line = first_line;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        end = end == std::string::npos ? body.size() : end + 1;
        if (body[pos] == '%' && body.compare(pos, 2, "%%") != 0) {
            size_t stop = body.find_first_of(" \t\r\n", pos);
            out.push_back({body.substr(pos + 1, stop - pos - 1), at + static_cast<long>(pos), line});
        }
        pos = end;
        line++;
    }
    return out;
}

struct CspInput : ::testing::Test {
    test_dir    td;
    std::string pages = td.path + "/pages";   /* the archive is pages.hta */

    csp_input *open(const char *member) { return csp_input_open((pages + "/" + member).c_str()); }
};

const std::string plain_archive =
    "%a.html\n"
    "<p>a</p>\n"
    "%%\n"
    "%b.html\r\n"
    "first b line\r\n"
    "%%x is page text\r\n"
    "%%\r\n"
    "%c.html\n"
    "c runs on\n"
    "%d.html\n"
    "d body\n";

}  // namespace

TEST_F(CspInput, FileIsPreferredToTheArchiveMember)
{
    write_file(pages + ".hta", plain_archive);

    csp_input *in = open("a.html");
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(&archive_input_ops, in->ops);
    EXPECT_STREQ("a.html", in->name);
    EXPECT_EQ(pages, in->dir);
    EXPECT_EQ(std::vector<std::string>{"<p>a</p>\n"}, read_all(in).text);

    /* an include of a neighbour resolves against dir and finds the neighbouring member */
    csp_input *next = csp_input_open((std::string(in->dir) + "/b.html").c_str());
    in->ops->close(in);
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(&archive_input_ops, next->ops);
    next->ops->close(next);

    write_file(td.sub("pages/a.html"), "<p>file</p>\n");
    in = open("a.html");
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(&csp_file_input_ops, in->ops);
    EXPECT_STREQ("a.html", in->name);
    EXPECT_EQ(pages, in->dir);
    lines_read r = read_all(in);
    EXPECT_EQ(std::vector<std::string>{"<p>file</p>\n"}, r.text);
    EXPECT_EQ(std::vector<int>{1}, r.number);
    EXPECT_EQ(-1, r.end);
    in->ops->close(in);
}

TEST_F(CspInput, PlainFileWithoutDirectoryAndUnreadableFile)
{
    write_file(td.path + "/top.html", "x\n");
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    ASSERT_EQ(0, chdir(td.path.c_str()));
    csp_input *in = csp_input_open("top.html");
    EXPECT_EQ(0, chdir(old));
    ASSERT_NE(nullptr, in);
    EXPECT_STREQ("top.html", in->name);
    EXPECT_EQ(nullptr, in->dir);
    in->ops->close(in);

    EXPECT_EQ(nullptr, csp_input_open("no-such-page-anywhere.html"));   /* no '/': no archive */
    if (geteuid() != 0) {                                              /* root reads anything */
        write_file(td.path + "/secret.html", "x\n");
        chmod((td.path + "/secret.html").c_str(), 0);
        EXPECT_EQ(nullptr, file_input_open((td.path + "/secret.html").c_str()));
    }
}

TEST_F(CspInput, MemberEndsAndLineNumbersFollowTheArchive)
{
    write_file(pages + ".hta", plain_archive);
    struct { const char *member; std::vector<std::string> text; int first_line; } cases[] = {
        {"a.html", {"<p>a</p>\n"}, 2},
        {"b.html", {"first b line\r\n", "%%x is page text\r\n"}, 5},      /* ended by '%%' CR LF */
        {"c.html", {"c runs on\n", "%d.html\n", "d body\n"}, 9},           /* no end line: to EOF */
        {"d.html", {"d body\n"}, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        ::testing::internal::CaptureStderr();
        csp_input *in = open(c.member);
        EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
        ASSERT_NE(nullptr, in);
        EXPECT_EQ(c.first_line - 1, in->line);                             /* the header's line */
        lines_read r = read_all(in);
        EXPECT_EQ(c.text, r.text);
        ASSERT_FALSE(r.number.empty());
        EXPECT_EQ(c.first_line, r.number[0]);
        EXPECT_NE(0, r.end);
        in->ops->close(in);
    }
}

TEST_F(CspInput, MissingMemberAndMissingArchive)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, open("a.html"));                        /* no pages.hta at all */
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());

    /* '%a.html x' is a header only for the index; a search needs the name to end the line */
    write_file(pages + ".hta", plain_archive + "%e.html trailing\n%a.htm\n");
    for (const char *missing : {"x.html", "e.html", "a.htm.html"}) {
        SCOPED_TRACE(missing);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(nullptr, open(missing));
        EXPECT_EQ(std::string(missing) + " not found in archive", ::testing::internal::GetCapturedStderr());
    }
}

/* The index points 'b.html' at its second copy, which a search from the start would not reach:
 * reading "new" shows the index was followed. */
static std::string indexed_archive(const char *head, long base, int lines, const char *b_offset)
{
    const std::string body =
        "%a.html\n"
        "a\n"
        "%%\n"
        "%b.html\n"
        "old\n"
        "%%\n"
        "%b.html\tsecond copy\n"
        "new\n"
        "%%\n";
    /* the entries' own lengths move the members: rebuild until the offsets stand still */
    std::string entries;
    for (;;) {
        std::string idx = std::string(head) + "\n" + "b.htm:1:1\n" + "b.html.bak:0:0\n" + entries + "%\n";
        auto h = headers(body, static_cast<long>(idx.size()), 7);   /* 6 index lines before */
        std::string next =
            "a.html:" + std::to_string(h[0].offset - base) + ":" + std::to_string(h[0].line - lines) + "\n" +
            "b.html:" + (b_offset ? std::string(b_offset) : std::to_string(h[2].offset - base)) + ":" +
            std::to_string(h[2].line - lines) + "\n";
        if (next == entries)
            return idx + body;
        entries = next;
    }
}

TEST_F(CspInput, IndexOpensTheMemberDirectly)
{
    static const struct { const char *head; long base; int lines; } cases[] = {
        {".:0:0", 0, 0},
        {".:0x10:2", 16, 2},     /* hexadecimal base, line offset */
        {".:020:1", 16, 1},      /* octal base */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        std::string archive = indexed_archive(c.head, c.base, c.lines, nullptr);
        write_file(pages + ".hta", archive);
        ::testing::internal::CaptureStderr();
        csp_input *in = open("b.html");
        EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
        ASSERT_NE(nullptr, in);
        lines_read r = read_all(in);
        EXPECT_EQ(std::vector<std::string>{"new\n"}, r.text);
        EXPECT_EQ(std::vector<int>{14}, r.number);    /* the file's own numbering */
        in->ops->close(in);

        in = open("a.html");
        ASSERT_NE(nullptr, in);
        EXPECT_EQ(std::vector<std::string>{"a\n"}, read_all(in).text);
        in->ops->close(in);
    }
}

TEST_F(CspInput, WrongIndexEntryFallsBackToTheSearch)
{
    static const char *const offsets[] = {
        "0",          /* the index header, not the member */
        "99999",      /* past the end of the file */
        "zz",         /* not a number */
        "-4",         /* signs are not numbers here */
        "12",         /* inside a line */
    };
    for (const char *off : offsets) {
        SCOPED_TRACE(off);
        write_file(pages + ".hta", indexed_archive(".:0:0", 0, 0, off));
        ::testing::internal::CaptureStderr();
        csp_input *in = open("b.html");
        EXPECT_EQ("bad index!\n", ::testing::internal::GetCapturedStderr());
        ASSERT_NE(nullptr, in);
        lines_read r = read_all(in);
        EXPECT_EQ(std::vector<std::string>{"old\n"}, r.text);    /* the search finds the first */
        EXPECT_EQ(std::vector<int>{11}, r.number);
        in->ops->close(in);
    }

    /* not an index header: the first line is text before the first member */
    write_file(pages + ".hta", ".:x:0\nb.html:0:0\n%b.html\nbody\n");
    csp_input *in = open("b.html");
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(3, in->line);
    in->ops->close(in);
}

TEST_F(CspInput, SeekInsideMemberCountsFromTheArchiveStart)
{
    write_file(pages + ".hta", plain_archive);
    csp_input *in = open("b.html");
    ASSERT_NE(nullptr, in);
    char buf[64];
    long mark = in->ops->tell(in);
    ASSERT_EQ(0, in->ops->read_line(in, buf, sizeof buf));
    EXPECT_STREQ("first b line\r\n", buf);
    ASSERT_EQ(0, in->ops->read_line(in, buf, sizeof buf));

    /* SEEK_CUR would land past the end; a member seek ignores the origin */
    EXPECT_EQ(0, in->ops->seek(in, mark, SEEK_CUR));
    ASSERT_EQ(0, in->ops->read_line(in, buf, sizeof buf));
    EXPECT_STREQ("first b line\r\n", buf);
    EXPECT_EQ(7, in->line);                       /* reading after a seek counts on */
    in->ops->close(in);

    /* a plain file honours the origin */
    write_file(td.sub("pages/f.html"), "one\ntwo\n");
    in = open("f.html");
    ASSERT_NE(nullptr, in);
    ASSERT_EQ(0, in->ops->read_line(in, buf, sizeof buf));
    EXPECT_EQ(4, in->ops->tell(in));
    EXPECT_EQ(0, in->ops->seek(in, -4, SEEK_CUR));
    ASSERT_EQ(0, in->ops->read_line(in, buf, sizeof buf));
    EXPECT_STREQ("one\n", buf);
    in->ops->close(in);
}

TEST_F(CspInput, LongLinesAreSplitByTheBuffer)
{
    write_file(pages + ".hta", "%a.html\n" + std::string(40, 'x') + "\n%%\n");
    csp_input *in = open("a.html");
    ASSERT_NE(nullptr, in);
    lines_read r = read_all(in, 16);
    ASSERT_EQ(3u, r.text.size());
    EXPECT_EQ(std::string(15, 'x'), r.text[0]);
    EXPECT_EQ(std::string(10, 'x') + "\n", r.text[2]);
    in->ops->close(in);
}

/* An archive name that does not fit its buffer is refused, not cut: the cut name ("....ht")
 * would be another file, here one that holds the member. */
TEST_F(CspInput, OverlongArchiveNameIsNotCut)
{
    std::string dir = td.path;
    while (dir.size() < CSP_ARCHIVE_PATH - 4 - 201)
        dir += "/" + std::string(200, 'd');
    dir += "/" + std::string(CSP_ARCHIVE_PATH - 4 - dir.size() - 1, 'e');
    ASSERT_EQ(static_cast<size_t>(CSP_ARCHIVE_PATH - 4), dir.size());   /* dir + ".hta" + NUL = 1024 */
    std::string parent = dir.substr(0, dir.rfind('/'));
    td.sub((parent.substr(td.path.size() + 1) + "/x").c_str());
    write_file(dir + ".ht", "%a.html\nwrong file\n");
    write_file(dir + ".hta", "%a.html\nright file\n");

    EXPECT_EQ(nullptr, archive_input_open((dir + "/a.html").c_str()));

    std::string shorter = dir.substr(0, dir.size() - 1);                 /* dir + ".hta" fits */
    write_file(shorter + ".hta", "%a.html\nfits\n");
    csp_input *in = archive_input_open((shorter + "/a.html").c_str());
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(std::vector<std::string>{"fits\n"}, read_all(in).text);
    in->ops->close(in);
}

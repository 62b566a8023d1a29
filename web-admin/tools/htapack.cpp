/*
 * htapack - writes pages into one page archive (".hta"), with its index, for webadmin to serve
 * in place of the directory of the same name.
 *     htapack <archive> <page file>...
 * Each file becomes the member named by its file name, in the order given:
 *     .:<base>:<lines>        the index header: where the members begin (bytes, lines)
 *     <name>:<offset>:<line>  one entry per member, counted from base and lines
 *     %                       the end of the index
 *     %<name>                 a member's header line, then its text unchanged, then
 *     %%                      the end of the member
 * The offsets and lines lead straight to each header line, so webadmin opens a member with one
 * seek.  A member's text must end with a line feed, and none of its lines may begin with '%'
 * (such a line could end the member or be taken for another one's header): a file that breaks
 * either rule is refused, the archive is not written, and the status is 1.  The archive is
 * written beside its final name and renamed over it, so a failed run leaves the old one.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct hta_member {
    std::string name;
    std::string text;
    size_t      offset = 0;    /* of its header line, from the end of the index */
    size_t      line   = 0;    /* of its header line, from the end of the index (first is 1) */
};

static bool read_member(const char *path, hta_member *m)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "htapack: cannot read %s: %s\n", path, strerror(errno));
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    m->text = text.str();
    const char *slash = strrchr(path, '/');
    m->name = slash ? slash + 1 : path;
    if (m->name.empty() || m->name.find_first_of(" \t\r\n:") != std::string::npos) {
        fprintf(stderr, "htapack: %s: a member name holds no blank, ':' or line end\n", path);
        return false;
    }
    if (!m->text.empty() && m->text.back() != '\n') {
        fprintf(stderr, "htapack: %s: the last line has no line feed\n", path);
        return false;
    }
    size_t n = 1;
    for (size_t at = 0; at < m->text.size(); n++) {
        if (m->text[at] == '%') {
            fprintf(stderr, "htapack: %s:%zu: a line beginning with '%%' cannot be archived\n",
                    path, n);
            return false;
        }
        size_t nl = m->text.find('\n', at);
        at = nl == std::string::npos ? m->text.size() : nl + 1;
    }
    return true;
}

static size_t count_lines(const std::string &text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

/* The index with the members' positions; base grows with its own digits, so it is settled by
 * trying again until it no longer changes. */
static std::string archive_text(std::vector<hta_member> &members)
{
    std::string body, entries;
    size_t line = 1;
    for (hta_member &m : members) {
        m.offset = body.size();
        m.line = line;
        body += "%" + m.name + "\n" + m.text + "%%\n";
        line += 2 + count_lines(m.text);
    }
    for (const hta_member &m : members)
        entries += m.name + ":" + std::to_string(m.offset) + ":" + std::to_string(m.line) + "\n";
    entries += "%\n";
    size_t lines = 1 + count_lines(entries);
    size_t base = 0;
    std::string head;
    for (;;) {
        head = ".:" + std::to_string(base) + ":" + std::to_string(lines) + "\n";
        size_t want = head.size() + entries.size();
        if (want == base)
            break;
        base = want;
    }
    return head + entries + body;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: htapack <archive> <page file>...\n");
        return 2;
    }
    std::vector<hta_member> members;
    for (int i = 2; i < argc; i++) {
        hta_member m;
        if (!read_member(argv[i], &m))
            return 1;
        for (const hta_member &other : members) {
            if (other.name == m.name) {
                fprintf(stderr, "htapack: %s: a second member named %s\n", argv[i], m.name.c_str());
                return 1;
            }
        }
        members.push_back(std::move(m));
    }
    std::string text = archive_text(members);
    std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            fprintf(stderr, "htapack: cannot write %s: %s\n", tmp.c_str(), strerror(errno));
            remove(tmp.c_str());
            return 1;
        }
    }
    if (rename(tmp.c_str(), argv[1]) < 0) {
        fprintf(stderr, "htapack: cannot rename %s to %s: %s\n", tmp.c_str(), argv[1], strerror(errno));
        remove(tmp.c_str());
        return 1;
    }
    return 0;
}

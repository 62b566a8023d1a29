/*
 * Builds damaged SIP messages out of whole ones held in a sip_mutator. mutate_load fills the seed
 * list, and mutate_next then picks a seed, has mutate_fill make it concrete, runs mutate_apply on
 * it one to three times and cuts the result to MUTATE_MAX. The choices are drawn through pick from
 * the one generator in the mutator, so an added, dropped or reordered draw changes every datagram
 * after it. Damages stack, so the helpers must cope with text whose blank line or line breaks an
 * earlier damage removed. At least one seed must be loaded before mutate_next or a splice, as both
 * index the list.
 */
#include "mutate_fixture.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t MUTATE_MAX = 65000;      /* under the largest UDP datagram on loopback */

// Read in binary so that the bytes arrive unchanged; a file that cannot be opened gives an empty
// string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A directory that cannot be opened gives an empty list. The size test must come first: it keeps
// the subtraction from wrapping on short names, and leaves out a file named by the suffix alone.
std::vector<std::string> files_with(const std::string &dir, const std::string &suffix)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());     /* the same order on every machine */
    return out;
}

// Expects bare LF input: a text already in CR LF would come out as CR CR LF.
std::string crlf(const std::string &lf)
{
    std::string out;
    for (char c : lf) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched string
// is not replaced again. An empty from would never finish.
void replace_all(std::string *s, const std::string &from, const std::string &to)
{
    for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
        s->replace(at, from.size(), to);
}

// An index from 0 to n - 1. For n = 0 it returns 0 without a draw, since n - 1 would wrap to the
// largest size_t; the caller must then not use it as an index.
size_t pick(sip_mutator *m, size_t n)
{
    return n ? std::uniform_int_distribution<size_t>(0, n - 1)(m->rng) : 0;
}

/* Where each line starts, and the end of the header (the blank line), or npos. */
std::vector<size_t> line_starts(const std::string &t, size_t *header_end)
{
    std::vector<size_t> out;
    *header_end = t.find("\r\n\r\n");
    for (size_t at = 0; at < t.size();) {
        out.push_back(at);
        size_t nl = t.find('\n', at);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return out;
}

/* A header line (not the start line, not the body): [begin, end) without its CR LF. */
bool header_line(sip_mutator *m, const std::string &t, size_t *begin, size_t *end)
{
    // The header's end is the CR LF that closes its last line, so the blank line starts two bytes
    // later and fails the test below. In "A\r\nB\r\n\r\nC" the end is 4 and the lines start at 0,
    // 3, 6 and 8: only 3 is kept. With no blank line left, every line but the first counts as
    // header.
    size_t header_end;
    std::vector<size_t> starts = line_starts(t, &header_end);
    std::vector<size_t> headers;
    for (size_t i = 1; i < starts.size(); i++)
        if (header_end == std::string::npos || starts[i] <= header_end)
            headers.push_back(starts[i]);
    if (headers.empty())
        return false;
    *begin = headers[pick(m, headers.size())];
    size_t nl = t.find("\r\n", *begin);
    *end = nl == std::string::npos ? t.size() : nl;
    // An empty line is refused, so callers get a range of at least one byte.
    return *end > *begin;
}

// Values at or past the limits of 16, 32 and 64 bit integers, and spellings that number parsers
// treat differently: signs, hex, an exponent, blanks, leading zeros.
const char *const edge_numbers[] = {
    "-1", "0", "4294967295", "4294967296", "2147483648", "-2147483649", "18446744073709551616",
    "99999999999999999999999999999", "0x10", "1e9", "", " ", "+5", "007", "65536", "70000",
};

void bad_length(sip_mutator *m, std::string *t)
{
    size_t at = t->find("Content-Length:");
    size_t header_end = t->find("\r\n\r\n");
    size_t body = header_end == std::string::npos ? 0 : t->size() - header_end - 4;
    // The whole array is built before one form is chosen, so the draws inside it happen whichever
    // form wins. The second form claims 1 to 5000 bytes more than the body has, the third fewer: a
    // body of 100 gives 1 to 99, and one of 3 or less gives 0.
    const std::string forms[] = {
        edge_numbers[pick(m, std::size(edge_numbers))],
        std::to_string(body + 1 + pick(m, 5000)),
        std::to_string(body > 3 ? body - 1 - pick(m, body - 1) : 0),
        "abc", "12 34", "1,2",
    };
    std::string value = " " + forms[pick(m, std::size(forms))];
    // A message without the field gets one right after its start line.
    if (at == std::string::npos) {
        size_t line = t->find("\r\n");
        if (line != std::string::npos)
            t->insert(line + 2, "Content-Length:" + value + "\r\n");
        return;
    }
    // 15 is the length of "Content-Length:"; the old value goes up to the line's end, or to the
    // end of the text if no CR LF follows.
    size_t begin = at + 15, end = t->find("\r\n", begin);
    t->replace(begin, (end == std::string::npos ? t->size() : end) - begin, value);
}

/* A number somewhere (CSeq, Max-Forwards, Expires, a port, the status, an SDP port). */
void bad_number(sip_mutator *m, std::string *t)
{
    // Start of each run of digits, so that a number is replaced whole: "314" is one candidate,
    // "2.0" is two. The casts are needed because isdigit is undefined for negative char values,
    // and the text may hold any byte.
    std::vector<size_t> runs;
    for (size_t i = 0; i < t->size(); i++)
        if (isdigit((unsigned char)(*t)[i]) && (i == 0 || !isdigit((unsigned char)(*t)[i - 1])))
            runs.push_back(i);
    if (runs.empty())
        return;
    size_t at = runs[pick(m, runs.size())], end = at;
    while (end < t->size() && isdigit((unsigned char)(*t)[end]))
        end++;
    t->replace(at, end - at, edge_numbers[pick(m, std::size(edge_numbers))]);
}

void line_ends(sip_mutator *m, std::string *t)
{
    switch (pick(m, 4)) {
    case 0:                                   /* bare LF throughout */
        replace_all(t, "\r\n", "\n");
        break;
    case 1:                                   /* bare CR throughout */
        replace_all(t, "\r\n", "\r");
        break;
    case 2: {                                 /* no blank line: the body runs into the header */
        // Two of the four bytes go, which leaves a single line break between the last header and
        // the body.
        size_t at = t->find("\r\n\r\n");
        if (at != std::string::npos)
            t->erase(at, 2);
        break;
    }
    default: {                                /* a blank line inside the header */
        // The line before already ends in CR LF, so a second one here ends the header early and
        // turns the remaining header lines into body.
        size_t b, e;
        if (header_line(m, *t, &b, &e))
            t->insert(b, "\r\n");
        break;
    }
    }
}

}  // namespace

size_t mutate_load(sip_mutator *m, const std::string &dir, const std::string &raw_dir)
{
    for (const std::string &n : files_with(dir, ".sip"))
        m->seeds.push_back({ n, crlf(read_file(dir + "/" + n)), true });
    for (const std::string &n : files_with(raw_dir, ".dat"))
        m->seeds.push_back({ n, read_file(raw_dir + "/" + n), false });
    return m->seeds.size();
}

// Text that is not a template comes back untouched and uses up no serial number.
std::string mutate_fill(sip_mutator *m, const sip_seed &seed)
{
    std::string t = seed.text;
    if (!seed.templated)
        return t;
    replace_all(&t, "@VOXUA@", m->voxua);
    replace_all(&t, "@ME@", m->me);
    replace_all(&t, "@N@", std::to_string(++m->serial));
    // The length comes last because the fields filled above may stand in the body and change its
    // size. This counts on "@LEN@" itself being in the header.
    size_t header_end = t.find("\r\n\r\n");
    size_t body = header_end == std::string::npos ? 0 : t.size() - header_end - 4;
    replace_all(&t, "@LEN@", std::to_string(body));
    return t;
}

void mutate_apply(sip_mutator *m, std::string *t, mutation kind)
{
    // Counts the attempt, even when the damage then finds nothing to change. kind must be below
    // MUT_COUNT, as it indexes the array.
    m->used[kind]++;
    size_t b, e;
    switch (kind) {
    case MUT_TRUNCATE: {
        size_t header_end = t->find("\r\n\r\n");
        // Three times in four the cut falls no later than the blank line, otherwise anywhere; the
        // + 1 lets the text also stay whole.
        size_t limit = header_end != std::string::npos && pick(m, 4) ? header_end + 4 : t->size();
        t->resize(pick(m, limit + 1));
        break;
    }
    case MUT_FLIP: {
        static const char special[] = { '\0', '\r', '\n', ':', ';', ',', ' ', '<', '>', '"',
                                        '\\', '@', '=', '%', '\t', '\x7f', '\xff', '\x80' };
        size_t flips = 1 + pick(m, 16);
        for (size_t i = 0; i < flips && !t->empty(); i++)
            (*t)[pick(m, t->size())] = pick(m, 2) ? special[pick(m, sizeof special)]
                                                  : (char)pick(m, 256);
        break;
    }
    case MUT_DUP_HEADER:
        if (header_line(m, *t, &b, &e)) {
            std::string line = t->substr(b, e - b) + "\r\n";
            // The copies go in before the original, so the message ends up with 2 to 51 of that
            // line.
            size_t times = 1 + pick(m, 50);
            std::string copies;
            for (size_t i = 0; i < times; i++)
                copies += line;
            t->insert(b, copies);
        }
        break;
    case MUT_HUGE_VALUE:
        if (header_line(m, *t, &b, &e)) {
            static const char fill[] = { 'a', '9', ';', ',', '<', '"', ' ', '@', '%', '=' };
            size_t colon = t->find(':', b);
            // The filler goes right after the colon, or at the line's end if the line has none.
            // Its length is 1000 to 60999 bytes, less where that would take the text past
            // MUTATE_MAX.
            size_t at = colon != std::string::npos && colon < e ? colon + 1 : e;
            size_t room = MUTATE_MAX > t->size() ? MUTATE_MAX - t->size() : 0;
            size_t len = std::min(room, (size_t)1000 + pick(m, 60000));
            t->insert(at, std::string(len, fill[pick(m, sizeof fill)]));
        }
        break;
    case MUT_BAD_LENGTH:
        bad_length(m, t);
        break;
    case MUT_JUNK_AFTER: {
        size_t n = 1 + pick(m, 2000);
        for (size_t i = 0; i < n; i++)
            *t += (char)pick(m, 256);
        break;
    }
    case MUT_BAD_NUMBER:
        bad_number(m, t);
        break;
    case MUT_LINE_ENDS:
        line_ends(m, t);
        break;
    case MUT_DROP_LINE: {
        size_t header_end;
        std::vector<size_t> starts = line_starts(*t, &header_end);
        if (!starts.empty()) {
            size_t i = pick(m, starts.size());
            // The line goes together with its line break; it may be the start line or the blank
            // line too.
            size_t end = i + 1 < starts.size() ? starts[i + 1] : t->size();
            t->erase(starts[i], end - starts[i]);
        }
        break;
    }
    case MUT_SPLICE: {
        // Filling the second message takes a serial number of its own. Either part may be empty or
        // whole.
        std::string other = mutate_fill(m, m->seeds[pick(m, m->seeds.size())]);
        *t = t->substr(0, pick(m, t->size() + 1)) + other.substr(pick(m, other.size() + 1));
        break;
    }
    case MUT_COUNT:
        break;
    }
}

std::string mutate_next(sip_mutator *m)
{
    std::string t = mutate_fill(m, m->seeds[pick(m, m->seeds.size())]);
    size_t damages = 1 + pick(m, 3);
    for (size_t i = 0; i < damages; i++)
        mutate_apply(m, &t, (mutation)pick(m, MUT_COUNT));
    // Damages can multiply: a header grown to 60,000 bytes and then repeated 50 times makes about
    // 3 MB, more than one datagram can carry.
    if (t.size() > MUTATE_MAX)
        t.resize(MUTATE_MAX);
    return t;
}

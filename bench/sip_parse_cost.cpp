/*
 * sip_parse_cost - the per-message work of the SIP parser and writer, for callgrind.
 * Reads the messages named on the command line, warms up once, then runs the measured rounds
 * between callgrind's zero and dump requests, so the dumped count holds nothing but those
 * rounds: bench/sip-parse-cost.sh divides it by the number of messages handled.
 * One message handled is what the daemon does with a datagram: init, parse, free ("parse"),
 * or init, parse, write, free the text, free ("print").  It also counts the heap allocations
 * of the measured rounds (every malloc, calloc, realloc and aligned allocation, the C++ ones
 * included) and prints them per message.
 *
 *   sip_parse_cost parse|print ROUNDS FILE...
 */
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else                                   /* without valgrind the program still runs, uncounted */
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"

/* ---------------------------------------------------------------- counting allocator */

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_memalign(size_t, size_t);
extern "C" void  __libc_free(void *);

static size_t allocations;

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

extern "C" int posix_memalign(void **p, size_t align, size_t n)
{
    allocations++;
    *p = __libc_memalign(align, n);
    return *p ? 0 : 12;   /* ENOMEM */
}

extern "C" void free(void *p)
{
    __libc_free(p);
}

/* ---------------------------------------------------------------- one message handled */

static int handle(const std::string &text, bool print)
{
    ksip_message *m;
    if (ksip_message_init(&m) < 0)
        return -1;
    int rc = ksip_message_parse(m, text.c_str());
    if (rc == 0 && print) {
        char *out;
        rc = ksip_message_to_str(m, &out);
        if (rc == 0)
            free(out);
    }
    ksip_message_free(m);
    return rc;
}

static int run(const std::vector<std::string> &texts, bool print, int rounds)
{
    for (int r = 0; r < rounds; r++)
        for (const std::string &t : texts)
            if (handle(t, print) < 0)
                return -1;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 4 || (strcmp(argv[1], "parse") != 0 && strcmp(argv[1], "print") != 0)) {
        fprintf(stderr, "usage: %s parse|print ROUNDS FILE...\n", argv[0]);
        return 2;
    }
    bool print = strcmp(argv[1], "print") == 0;
    int rounds = atoi(argv[2]);
    std::vector<std::string> texts;
    for (int i = 3; i < argc; i++) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 2;
        }
        std::ostringstream s;
        s << in.rdbuf();
        texts.push_back(s.str());
    }
    if (rounds < 1 || run(texts, print, 1) < 0) {        /* warm-up: first-use costs stay out */
        fprintf(stderr, "%s: a message did not %s\n", argv[0], print ? "parse and print" : "parse");
        return 1;
    }
    size_t before = allocations;
    CALLGRIND_ZERO_STATS;
    int rc = run(texts, print, rounds);
    CALLGRIND_DUMP_STATS_AT("measured");
    size_t made = allocations - before;
    double handled = (double)rounds * (double)texts.size();
    printf("messages %.0f allocations/message %.1f\n", handled, (double)made / handled);
    return rc < 0 ? 1 : 0;
}

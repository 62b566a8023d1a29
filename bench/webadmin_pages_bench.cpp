/*
 * What a page request pays for its source and its texts: opening the last member of a large
 * page archive with and without the index, a catalogue lookup once the catalogue is loaded,
 * and SHA-1 throughput.
 */
#include "csp/csp_input.h"
#include "util/msgcat.h"
#include "util/sha1.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MEMBERS = 400;
constexpr int BODY_LINES = 40;

struct bench_dir {
    std::string path;
    bench_dir()
    {
        char tmpl[] = "/tmp/webadmin_bench.XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~bench_dir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
};

bench_dir &dir()
{
    static bench_dir d;
    return d;
}

/* pages.hta (with index) and plain.hta (without) holding the same MEMBERS members. */
void write_archives()
{
    static bool done;
    if (done)
        return;
    done = true;
    std::string body;
    std::vector<std::pair<long, int>> pos;
    int line = 1;
    for (int m = 0; m < MEMBERS; m++) {
        pos.push_back({static_cast<long>(body.size()), line});
        body += "%page" + std::to_string(m) + ".html\n";
        for (int l = 0; l < BODY_LINES; l++)
            body += "<p>line " + std::to_string(l) + " of a page that is long enough</p>\n";
        body += "%%\n";
        line += BODY_LINES + 2;
    }
    /* Entries count from base = the length of the index, so they are the body's own offsets;
     * only the header's base number depends on that length. */
    std::string entries;
    for (int m = 0; m < MEMBERS; m++)
        entries += "page" + std::to_string(m) + ".html:" + std::to_string(pos[m].first) + ":" +
                   std::to_string(pos[m].second) + "\n";
    entries += "%\n";
    std::string index;
    for (size_t base = 0;;) {
        index = ".:" + std::to_string(base) + ":" + std::to_string(MEMBERS + 2) + "\n" + entries;
        if (index.size() == base)
            break;
        base = index.size();
    }
    FILE *f = fopen((dir().path + "/pages.hta").c_str(), "w");
    fputs((index + body).c_str(), f);
    fclose(f);
    f = fopen((dir().path + "/plain.hta").c_str(), "w");
    fputs(body.c_str(), f);
    fclose(f);
}

void open_last(benchmark::State &state, const char *archive)
{
    write_archives();
    std::string path = dir().path + "/" + archive + "/page" + std::to_string(MEMBERS - 1) + ".html";
    for (auto _ : state) {
        csp_input *in = archive_input_open(path.c_str());
        if (!in) {
            state.SkipWithError("member not found");
            break;
        }
        in->ops->close(in);
    }
}

void BM_ArchiveOpenIndexed(benchmark::State &state) { open_last(state, "pages"); }
void BM_ArchiveOpenSearched(benchmark::State &state) { open_last(state, "plain"); }
BENCHMARK(BM_ArchiveOpenIndexed);
BENCHMARK(BM_ArchiveOpenSearched);

bool catalogue_setup()
{
    std::string po = dir().path + "/b.po";
    FILE *f = fopen(po.c_str(), "w");
    fputs("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n", f);
    for (int i = 0; i < 1000; i++)
        fprintf(f, "msgid \"text %04d\"\nmsgstr \"texte %04d\"\n\n", i, i);
    fclose(f);
    mkdir((dir().path + "/fr").c_str(), 0700);
    mkdir((dir().path + "/fr/LC_MESSAGES").c_str(), 0700);
    std::string cmd = "msgfmt -o '" + dir().path + "/fr/LC_MESSAGES/bench.mo' '" + po + "'";
    if (system(cmd.c_str()) != 0)
        return false;
    webadmin::bindtextdomain("bench", dir().path.c_str());
    setenv("LANG", "fr", 1);
    return true;
}

void BM_CatalogueLookup(benchmark::State &state)
{
    static bool ready = catalogue_setup();
    if (!ready) {
        state.SkipWithError("msgfmt failed");
        return;
    }
    /* the lookup's trace line; the benchmark's own report does not go through this stream */
    FILE *out = stdout;
    stdout = fopen("/dev/null", "w");
    int i = 0;
    for (auto _ : state) {
        char key[16];
        snprintf(key, sizeof key, "text %04d", i++ % 1000);
        benchmark::DoNotOptimize(webadmin::dcngettext("bench", key, nullptr, 1, 5));
    }
    fclose(stdout);
    stdout = out;
}
BENCHMARK(BM_CatalogueLookup);

void BM_Sha1(benchmark::State &state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t d[SHA_DIGEST];
    for (auto _ : state) {
        sha_context ctx;
        SHAInit(&ctx);
        SHAUpdate(&ctx, data.data(), data.size());
        SHAFinal(d, &ctx);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(64)->Arg(4096);

}  // namespace

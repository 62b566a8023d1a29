/*
 * What a page costs to render: per literal line, per '$(expression)' and per loop turn.
 * Each run opens the page file as the server does and writes to /dev/null.
 */
#include "csp/csp_page.h"
#include "httpd/httpd.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int LINES = 1000;

struct bench_env {
    std::string   dir;
    httpd_server *server = nullptr;
    bench_env()
    {
        char tmpl[] = "/tmp/csp_page_bench.XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        server = httpdCreate("127.0.0.1", 0);
    }
    ~bench_env()
    {
        (void)!system(("rm -rf '" + dir + "'").c_str());
        if (server)
            httpdDestroy(server);
    }
};

bench_env &env()
{
    static bench_env e;
    return e;
}

std::string put(const char *name, const std::string &text)
{
    std::string path = env().dir + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    return path;
}

/* Renders the page at path once per iteration; items is what one rendering counts. */
void render(benchmark::State &state, const std::string &path, int64_t items)
{
    httpd_server *server = env().server;
    if (!server) {
        state.SkipWithError("no server");
        return;
    }
    csp_page page;
    for (auto _ : state) {
        server->clientFd = open("/dev/null", O_WRONLY);
        httpdSetResponse(server, "200 OK\n");
        csp_input *in = csp_input_open(path.c_str());
        if (!in) {
            state.SkipWithError("cannot open the page");
            break;
        }
        csp_page_init(&page, server, in);
        int rc = csp_page_exec(&page);
        csp_page_release(&page);
        httpdEndRequest(server);
        if (rc != 0) {
            state.SkipWithError("page failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_LiteralLine(benchmark::State &state)
{
    std::string text;
    for (int i = 0; i < LINES; i++)
        text += "<tr><td class=\"label\">Line " + std::to_string(i) + "</td><td>text</td></tr>\n";
    render(state, put("literal.csp", text), LINES);
}
BENCHMARK(BM_LiteralLine);

void BM_ValueMark(benchmark::State &state)
{
    /* a local, a store key and arithmetic: the lookups a settings page does */
    std::string text = "<%local n := 7>\n";
    for (int i = 0; i < LINES; i++)
        text += "$(n + " + std::to_string(i) + ")\n";
    render(state, put("values.csp", text), LINES);
}
BENCHMARK(BM_ValueMark);

void BM_LoopTurn(benchmark::State &state)
{
    std::string text = "<%for i = 1 to " + std::to_string(LINES) + ">\n<td>$(i)</td>\n<%done>\n";
    render(state, put("loop.csp", text), LINES);
}
BENCHMARK(BM_LoopTurn);

}  // namespace

/*
 * What reading a request costs as its head fills up: a head of n cookies (one name each, or all
 * the same name, which chains the values) read through a socket pair, as the server reads a
 * gathered request.  The cost per cookie should stay flat as n grows: adding a variable must
 * not walk the ones already there.
 */
#include "httpd/httpd_private.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string cookie_head(int n, bool same_name)
{
    std::string h = "GET /page HTTP/1.0\r\nHost: phone\r\nCookie: ";
    for (int i = 0; i < n; i++)
        h += (same_name ? std::string("a") : "c" + std::to_string(i)) + "=1;";
    return h + "\r\n\r\n";
}

void read_head(benchmark::State &state, bool same_name)
{
    static FILE *quiet = fopen("/dev/null", "w");
    FILE *saved = stderr;
    stderr = quiet;                            /* the reader reports every request there */
    httpd_server *s = httpdCreate("127.0.0.1", 0);
    std::string head = cookie_head((int)state.range(0), same_name);
    for (auto _ : state) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        (void)!write(sv[1], head.data(), head.size());
        shutdown(sv[1], SHUT_WR);
        s->clientFd = sv[0];
        s->inCount = 0;
        s->inPos = s->inBuf;
        benchmark::DoNotOptimize(httpdReadRequest(s));
        httpdEndRequest(s);
        close(sv[1]);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    httpdDestroy(s);
    stderr = saved;
}

void BM_ReadCookies(benchmark::State &state)
{
    read_head(state, false);
}

void BM_ReadCookiesOfOneName(benchmark::State &state)
{
    read_head(state, true);
}

}  // namespace

/* Up to the variable bound; the head of the largest stays below HTTPD_HEAD_MAX. */
BENCHMARK(BM_ReadCookies)->RangeMultiplier(4)->Range(16, 1024);
BENCHMARK(BM_ReadCookiesOfOneName)->RangeMultiplier(4)->Range(16, 1024);

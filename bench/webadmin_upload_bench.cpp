/*
 * What a firmware upload costs the server: httpd.saveToFile copying the first part of a
 * multipart body to its file, the body read from a file in place of the client's socket (a
 * file always reads as ready, so the measure is the copy itself: the byte-by-byte scan for
 * the delimiter, the 1024-byte writes and the final fsync and rename).
 */
#include "csp/csp_module.h"
#include "csp/csp_page.h"
#include "httpd/httpd.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct bench_dir {
    std::string path;
    bench_dir()
    {
        char tmpl[] = "/tmp/webadmin_upload_bench.XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~bench_dir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
};

/* A multipart body whose one part holds size bytes of data with line ends and "--" in it. */
std::string write_body(const std::string &path, size_t size)
{
    std::string data;
    unsigned seed = 3;
    while (data.size() < size) {
        seed = seed * 1103515245 + 12345;
        data += seed % 97 == 0 ? '\r' : static_cast<char>(seed >> 16);
    }
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"firmware\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" + data + "\r\n--XyZ--\r\n";
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
    return body;
}

void BM_SaveToFile(benchmark::State &state)
{
    bench_dir dir;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    std::string body_path = dir.path + "/body", target = dir.path + "/fw.bin";
    std::string body = write_body(body_path, static_cast<size_t>(state.range(0)));
    httpd_server *server = httpdCreate("127.0.0.1", 0);
    FILE *quiet = fopen("/dev/null", "w"), *err = stderr;
    stderr = quiet;
    static csp_page page;
    char *args[] = { target.data(), nullptr };
    for (auto _ : state) {
        server->clientFd = open(body_path.c_str(), O_RDONLY);
        server->inPos = server->inBuf;
        server->inCount = 0;
        server->request.contentLength = static_cast<int>(body.size());
        server->request.bodyRemain = static_cast<int>(body.size());
        snprintf(server->request.contentType, sizeof server->request.contentType,
                 "multipart/form-data; boundary=XyZ");
        csp_page_init(&page, server, nullptr);
        if (csp_call_method(&page, "httpd.saveToFile", args) != 0) {
            state.SkipWithError("the upload failed");
            break;
        }
        close(server->clientFd);
        server->clientFd = -1;
    }
    stderr = err;
    fclose(quiet);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    httpdDestroy(server);
}

BENCHMARK(BM_SaveToFile)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

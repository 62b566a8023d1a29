/*
 * One page fetch as the browser makes it: a 2 KiB XML page from the real webadmin on loopback,
 * from the request to the body's last byte, read a byte at a time as the page loader reads it.
 * The figure is the median over 200 fetches (median_ms); the request goes out as a string of
 * small writes, so a client that let them wait on delayed acknowledgements would show here.
 * webadmin is started once, in a directory of its own, on a free port that the port map puts
 * in place of the device's port 80.
 */
#include "httpc/httpc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct webadmin_run {
    std::string path;
    pid_t       pid = -1;
    int         port = -1;

    webadmin_run()
    {
        char tmpl[] = "/tmp/httpc_bench.XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
        mkdir((path + "/www").c_str(), 0755);
        mkdir((path + "/www/pages").c_str(), 0755);
        std::ofstream(path + "/www/httpd.conf") << "/pages type=static localonly=no\n";
        std::string page = "<?xml version=\"1.0\"?>\n<menu title=\"Directory\">\n";
        for (int i = 0; page.size() < 2048 - 10; i++)
            page += "<item name=\"Entry " + std::to_string(i) + "\" url=\"/pages/e.xml\"/>\n";
        page.resize(2048 - 8);
        page += "</menu>\n";
        std::ofstream(path + "/www/pages/menu.xml") << page;

        port = free_port();
        pid = fork();
        if (pid == 0) {
            setenv("DEVICE_ROOT", path.c_str(), 1);
            int quiet = open((path + "/webadmin.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (quiet >= 0) {                       /* a log line per request */
                dup2(quiet, 1);
                dup2(quiet, 2);
            }
            std::string p = std::to_string(port), root = path + "/www";
            execl(WEBADMIN_BIN, WEBADMIN_BIN, "-h", "127.0.0.1", "-p", p.c_str(), "-r",
                  root.c_str(), (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 1000 && !listening(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        setenv("DEVICE_PORTS", ("80=" + std::to_string(port)).c_str(), 1);
    }

    ~webadmin_run()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        (void)!system(("rm -rf '" + path + "'").c_str());
    }

    static int free_port()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        int p = -1;
        if (bind(fd, (sockaddr *)&sa, sizeof sa) == 0 && getsockname(fd, (sockaddr *)&sa, &len) == 0)
            p = ntohs(sa.sin_port);
        close(fd);
        return p;
    }

    bool listening() const
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, (sockaddr *)&sa, sizeof sa) == 0;
        close(fd);
        return ok;
    }
};

/* The browser's fetch: one long-lived client, keep set, the body a byte at a time.  The body's
 * size, or -1. */
int fetch(httpc_client *c)
{
    httpcPushVar(c, "line", "1");
    if (httpcInitRequest(c, 1, "/pages/menu.xml") < 0)
        return -1;
    httpcSetContentType(c, "text/xml");
    if (httpcSendRequest(c) < 0 || httpcGetResponse(c, 1) != 200)
        return -1;
    int size = 0, n;
    char *p;
    while ((n = httpcRecvResponse(c, &p, 1)) > 0)
        size += n;
    return n < 0 ? -1 : size;
}

void BM_PageFromWebadmin(benchmark::State &state)
{
    static webadmin_run web;
    httpc_client *c = httpcOpenClient("127.0.0.1", 80);
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int size = fetch(c);
        auto t1 = std::chrono::steady_clock::now();
        if (size != 2048) {
            state.SkipWithError("the page did not come whole");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    httpcCloseClient(c);
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
    state.SetBytesProcessed((int64_t)state.iterations() * 2048);
}
BENCHMARK(BM_PageFromWebadmin)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Opening a page as the phone opens its menus: browser_show of a 20-item menu page served by
 * the real webadmin on loopback (the browser's test web root), until the real panod's panel
 * shows the menu's frame.  Each open starts from a closed browser with vopui's own screen on
 * the panel, so it counts the display connection, the fetch, the page's run and panod's
 * drawing of it.  The figure is the median over 100 opens (median_ms).
 *
 * The frame is the panel stand-in's picture of it, read as it appears (polled every 0.2 ms);
 * the stand-in writes that picture as part of each frame, so its cost is in the figure.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser.h"
#include "evloop/evloop.h"
#include "testing/panod_peer.h"
#include "testing/proc_harness.h"
#include "testing/test_ports.h"

namespace {

using clock_type = std::chrono::steady_clock;

bool frame(const panod_peer &p, std::vector<uint8_t> *rgb)
{
    int w, h;
    return panod_peer_frame(&p, rgb, &w, &h) == 0;
}

/* Polls the panel's picture until match holds; false after timeout_ms. */
template <class Match> bool wait_frame(const panod_peer &p, Match match, int timeout_ms)
{
    auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> rgb;
    while (clock_type::now() < end) {
        if (frame(p, &rgb) && match(rgb))
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

struct programs {
    std::string  root;
    proc_harness web;
    panod_peer   panod;
    ui_client    own{};
    bool         ok = false;

    programs()
    {
        char tmpl[] = "/tmp/browser_show_bench.XXXXXX";
        root = mkdtemp(tmpl) ? tmpl : "";
        if (root.empty())
            return;
        setenv("DEVICE_ROOT", root.c_str(), 1);
        int port = test_free_port();
        if (proc_start(&web, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p", std::to_string(port), "-r",
                               PHONE_SOURCE_DIR "/handset-ui/tests/browser/testdata/www" },
                       root) < 0
            || proc_wait_tcp_port(&web, port, 10000) < 0)
            return;
        if (panod_peer_start(&panod, PANOD_BIN, PANOD_ICON_DIR, root) < 0)
            return;
        setenv("DEVICE_PORTS", ("80=" + std::to_string(port)).c_str(), 1);
        app_init(0, nullptr, 0, "vopui");
        ui_client_init(&own);
        if (ui_client_open(&own) < 0)
            return;
        ok = ui_client_display(&own, "disp\n<MIdle\n<S1001\n") > 0;
    }

    ~programs()
    {
        ui_client_close(&own);
        panod_peer_stop(&panod);
        proc_stop(&web);
        if (!root.empty())
            (void)!system(("rm -rf '" + root + "'").c_str());
    }
};

void BM_BrowserShowMenu(benchmark::State &state)
{
    static programs run;
    if (!run.ok) {
        state.SkipWithError("webadmin or panod did not start");
        return;
    }
    const char *url = "127.0.0.1:80/pages/bench/menu20.xml";
    std::vector<uint8_t> own, menu;
    if (!wait_frame(run.panod, [&](const std::vector<uint8_t> &rgb) { own = rgb; return true; },
                    10000)) {
        state.SkipWithError("no frame");
        return;
    }
    /* vopui's screen as the panel shows it, settled */
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    frame(run.panod, &own);

    fflush(stderr);
    FILE *quiet = freopen("/dev/null", "w", stderr);     /* the browser's log lines */
    (void)quiet;
    browser *b = browser_create(nullptr, 80, nullptr);
    browser_filter_exit(b);
    /* the menu's frame, once, from a first open */
    if (browser_show(b, url) < 0
        || !wait_frame(run.panod, [&](const std::vector<uint8_t> &rgb) { return rgb != own; }, 10000)) {
        state.SkipWithError("the menu was not shown");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    frame(run.panod, &menu);

    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        browser_close(b);
        bool back = wait_frame(run.panod, [&](const std::vector<uint8_t> &rgb) { return rgb == own; },
                               10000);
        state.ResumeTiming();
        auto t0 = clock_type::now();
        int rc = browser_show(b, url);
        bool shown = wait_frame(run.panod, [&](const std::vector<uint8_t> &rgb) { return rgb == menu; },
                                10000);
        auto t1 = clock_type::now();
        if (!back || rc < 0 || !shown || b->header.state_table != menu_state) {
            state.SkipWithError("an open did not show the menu");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    browser_close(b);
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_BrowserShowMenu)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

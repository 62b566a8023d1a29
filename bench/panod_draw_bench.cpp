/*
 * panod's drawing: a full text screen (title bar, eight display rows, a notification strip), a
 * menu of eight rows, and the push of the frame buffer alone.  The panel stand-in is kept to
 * memory, so sync_fb measures panod's side of the push, not the stand-in's pictures.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <cstdio>
#include <string>

#include "draw/panelctl.h"
#include "draw/screen.h"
#include "panel/panel.h"

static char root[] = "/tmp/panod-bench-XXXXXX";

/* The private device root goes when the run ends. */
static void remove_root(void)
{
    nftw(root, [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
         16, FTW_DEPTH | FTW_PHYS);
}

namespace {

struct bench_screen {
    bench_screen()
    {
        if (!mkdtemp(root))
            abort();
        setenv("DEVICE_ROOT", root, 1);
        atexit(remove_root);
        panel_host_set_pictures(0);
        panel_host_set_trace(0);
        screen_init();
        ac_windows_init();
    }
};

const bench_screen &setup()
{
    static bench_screen s;
    return s;
}

const char *FULL_SCREEN =
    "disp\n<MIncoming Call\n<S1001 Alice Example\n<SLine 1\n<Ssip:1001@example.net\n"
    "<S00:00:12\n<SHold    Transfer\n<SConference\n<SMore\n\nnotify\n<SAnswer      Reject\n";

const char *MENU = "<ZPhone Book\n<R<ZCall History\n<ZMissed Calls\n<ZDialled Numbers\n"
                   "<ZSettings\n<ZNetwork\n<ZAbout\n<ZRestart\n";

}  // namespace

static void BM_FullScreenDraw(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        show_string(FULL_SCREEN, nullptr, 0);
        sync_fb();
        benchmark::DoNotOptimize(screen.fb[0]);
    }
}
BENCHMARK(BM_FullScreenDraw);

static void BM_MenuDraw(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        show_menu(MENU, nullptr);
        benchmark::DoNotOptimize(screen.fb[0]);
    }
}
BENCHMARK(BM_MenuDraw);

static void BM_SyncFb(benchmark::State &state)
{
    setup();
    for (auto _ : state)
        sync_fb();
    state.SetBytesProcessed(state.iterations() * (int64_t)PANEL_FRAME_BYTES);
}
BENCHMARK(BM_SyncFb);

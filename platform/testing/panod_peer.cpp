/*
 * panod_peer - the real panod for tests.  Waits poll the stand-in's files every 10 ms against
 * the real clock, like proc_harness: panod is a real program on its own clock.
 */
#include "testing/panod_peer.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "panel/panel.h"

// Prepares a device root, runs the panod program in it and observes it through the files it leaves
// there. Starting creates the directories, pictures and settings first, then launches the program
// and waits in three stages: its socket, a readable frame, its keypad. After that, tests compare
// the frame file with what they expect and send keys by running a separate tool in the same root.
// The frame waits reread the picture until it matches or the deadline passes.
static int64_t real_ms(void);
static void    pause_10ms(void);
static int     copy_file(const std::string &from, const std::string &to);

static int64_t real_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void pause_10ms(void)
{
    struct timespec ts = { 0, 10 * 1000 * 1000 };
    nanosleep(&ts, nullptr);
}

static int copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return -1;
    // Inserting a stream buffer that yields no characters sets the fail bit, so an empty source
    // file is reported as -1 just like a failed write.
    out << in.rdbuf();
    return out ? 0 : -1;
}

int panod_peer_start(panod_peer *p, const std::string &bin, const std::string &icon_dir,
                     const std::string &root, const std::vector<std::string> &env,
                     const std::string &store)
{
    p->bin = bin;
    p->root = root;
    // Parents stand before their children, since mkdir creates one level at a time. Results are
    // ignored because the directories may exist from an earlier start; a missing icon directory
    // shows up when the copies below fail.
    for (const char *dir : { "/usr", "/usr/etc", "/usr/etc/icon", "/tmp", "/etc", "/dev" })
        mkdir((root + dir).c_str(), 0755);
    for (const char *pic : { "startup.bmp", "wallpaper.bmp", "title.bmp", "mute.bmp", "call.bmp" })
        if (copy_file(icon_dir + "/" + pic, root + "/usr/etc/icon/" + pic) < 0)
            return -1;
    std::string cfg = root + "/etc/syscfg.conf";
    // An existing file is kept, so a test can write its own settings beforehand and a restart in
    // the same root finds the earlier ones. store is used only when there is none. The temporary
    // stream closes at the end of the statement, before the program starts.
    if (access(cfg.c_str(), F_OK) != 0)
        std::ofstream(cfg) << store;
    if (proc_start(&p->proc, { bin }, root, env) < 0)
        return -1;
    if (proc_wait_path(&p->proc, panod_peer_socket(p)) < 0)
        return -1;
    /* It listens before it draws its start-up picture and opens the keypad last. */
    std::vector<uint8_t> rgb;
    int w, h;
    int64_t end = real_ms() + PROC_WAIT_MS;
    while (panod_peer_frame(p, &rgb, &w, &h) < 0) {
        if (real_ms() > end)
            return -1;
        pause_10ms();
    }
    return proc_wait_path(&p->proc, root + "/dev/kbd");
}

int panod_peer_stop(panod_peer *p)
{
    return proc_stop(&p->proc);
}

std::string panod_peer_socket(const panod_peer *p)
{
    return p->root + "/tmp/panod.0";
}

int panod_peer_frame(const panod_peer *p, std::vector<uint8_t> *rgb, int *w, int *h)
{
    return panel_png_read(p->root + "/var/panel/frame.png", rgb, w, h);
}

int panod_peer_wait_frame(const panod_peer *p,
                          const std::function<bool(const std::vector<uint8_t> &rgb)> &match,
                          int timeout_ms)
{
    int64_t end = real_ms() + timeout_ms;
    for (;;) {
        std::vector<uint8_t> rgb;
        int w, h;
        // A frame that cannot be read counts as no match and is tried again; match is called only
        // with a picture that was read.
        if (panod_peer_frame(p, &rgb, &w, &h) == 0 && match(rgb))
            return 0;
        if (real_ms() > end)
            return -1;
        pause_10ms();
    }
}

int panod_peer_wait_picture(const panod_peer *p, const std::string &png_path, int timeout_ms)
{
    std::vector<uint8_t> want;
    int w, h;
    // A reference picture that cannot be read fails at once, since waiting would not help. The
    // comparison is exact: one differing byte means no match.
    if (panel_png_read(png_path, &want, &w, &h) < 0)
        return -1;
    return panod_peer_wait_frame(p, [&](const std::vector<uint8_t> &rgb) { return rgb == want; },
                                 timeout_ms);
}

int panod_peer_keys(panod_peer *p, const std::vector<std::string> &words)
{
    // The path of the key tool is not set by panod_peer_start; it has to be filled in before keys
    // can be sent.
    if (p->keyinject.empty())
        return -1;
    proc_harness tool;
    std::vector<std::string> argv = { p->keyinject };
    argv.insert(argv.end(), words.begin(), words.end());
    if (proc_start(&tool, argv, p->root) < 0)
        return -1;
    // Waits up to 30 seconds for the tool to finish, so the call returns after the tool has run
    // through its words.
    return proc_wait_exit(&tool, 30000);
}

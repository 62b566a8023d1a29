/*
 * The real panod with keys pressed through the keypad FIFO by the injection tool: a client
 * reads the events, and the frames of its input screens are compared with golden pictures
 * (PANOD_UPDATE_GOLDEN=1 writes them afresh).  panod runs on a clock the test drives: its
 * timers (the multi-tap second, the reset hold, the reboot delay) move only when the test
 * says, so a slow machine can neither enter a letter between two taps nor shorten a hold.
 * A test waits for the screen it expects (the newest kept frame, by its content), not for a
 * number of frames.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "panel/panel.h"
#include "testing/proc_harness.h"

PROCESS_TESTS(PanodKeysProcess);

static const std::string GOLDEN = PHONE_SOURCE_DIR "/display-server/tests/process/golden/";

static std::string packet(char type, const std::string &payload)
{
    char head[6];
    snprintf(head, sizeof head, "%c%04zu", type, payload.size());
    return head + payload;
}

static std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static void pause_10ms(void)
{
    struct timespec ts = { 0, 10 * 1000 * 1000 };
    nanosleep(&ts, nullptr);
}

static bool update_golden(void)
{
    const char *update = getenv("PANOD_UPDATE_GOLDEN");
    return update && std::string(update) == "1";
}

struct keys_run {
    test_dir     dir;
    proc_harness panod;
    int          client = -1;

    int start()
    {
        std::string icons = dir.sub("usr/etc/icon/");
        dir.sub("tmp/");
        if (system(("cp " PANOD_ICON_DIR "/*.bmp " + icons).c_str()) != 0)
            return -1;
        std::ofstream(dir.sub("etc/syscfg.conf")) << "SIP_LOCAL_PHONE_NUM=1001\n";
        panod.driven_clock = true;
        if (proc_start(&panod, { PANOD_BIN }, dir.path, { "PANEL_KEEP_FRAMES=1" }) < 0)
            return -1;
        if (proc_wait_path(&panod, dir.path + "/tmp/panod.0") < 0)
            return -1;
        if (!wait_frames(1))                     /* it listens before it shows the start-up */
            return -1;
        if (proc_wait_path(&panod, dir.path + "/dev/kbd") < 0)   /* and opens the keypad last */
            return -1;
        client = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s/tmp/panod.0", dir.path.c_str());
        if (connect(client, (sockaddr *)&sa, sizeof sa) < 0)
            return -1;
        settle();
        return 0;
    }

    /* Waits until no frame has come for 300 ms.  Only the writing of golden pictures needs
     * it (it takes the newest frame once the panel is quiet); the checks wait for content. */
    void settle()
    {
        unsigned last = frames();
        for (int quiet = 0; quiet < 30;) {
            pause_10ms();
            unsigned now = frames();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
    }

    unsigned frames()
    {
        std::istringstream in(slurp(dir.path + "/var/panel/state"));
        unsigned n = 0;
        for (std::string word; in >> word;)
            if (word == "frames")
                in >> n;
        return n;
    }

    bool wait_frames(unsigned n)
    {
        for (int i = 0; i < PROC_WAIT_MS / 10 && frames() < n; i++)
            pause_10ms();
        return frames() >= n;
    }

    /* The kept frame number n, or empty when it cannot be read (yet). */
    std::vector<uint8_t> frame(unsigned n, int *w = nullptr, int *h = nullptr)
    {
        char file[64];
        snprintf(file, sizeof file, "/var/panel/frame-%04u.png", n);
        std::vector<uint8_t> got;
        int fw = 0, fh = 0;
        if (panel_png_read(dir.path + file, &got, &fw, &fh) != 0)
            got.clear();
        if (w)
            *w = fw;
        if (h)
            *h = fh;
        return got;
    }

    /* Waits until the newest frame shows the golden picture `name` (with PANOD_UPDATE_GOLDEN=1,
     * until the panel is quiet, and writes the newest frame as that picture).  Its number, or 0
     * with a failure reported. */
    unsigned wait_screen(const std::string &name)
    {
        if (update_golden()) {
            settle();
            int w, h;
            unsigned n = frames();
            std::vector<uint8_t> got = frame(n, &w, &h);
            EXPECT_EQ(0, panel_png_write(GOLDEN + name + ".png", got.data(), w, h)) << name;
            return n;
        }
        std::vector<uint8_t> want;
        int gw, gh;
        if (panel_png_read(GOLDEN + name + ".png", &want, &gw, &gh) != 0) {
            ADD_FAILURE() << "no golden " << name;
            return 0;
        }
        unsigned n = 0;
        for (int i = 0; i < PROC_WAIT_MS / 10; i++, pause_10ms()) {
            n = frames();
            if (n > 0 && frame(n) == want)
                return n;
        }
        int w, h;
        std::vector<uint8_t> got = frame(n, &w, &h);
        std::string seen = PHONE_BINARY_DIR "/panod-" + name + "-seen.png";
        if (!got.empty())
            panel_png_write(seen, got.data(), w, h);
        ADD_FAILURE() << name << ": the newest frame (" << n << ") never showed the golden picture; "
                      << "seen: " << seen << "\n" << proc_output(&panod);
        return 0;
    }

    bool send(const std::string &bytes)
    {
        return write(client, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    }

    /* Presses keys with the tool; 0 when it ran and exited 0. */
    int keys(const std::vector<std::string> &words)
    {
        proc_harness tool;
        std::vector<std::string> argv = { KEYINJECT_BIN };
        argv.insert(argv.end(), words.begin(), words.end());
        if (proc_start(&tool, argv, dir.path) < 0)
            return -1;
        int rc = proc_wait_exit(&tool, 30000);
        if (rc != 0)
            ADD_FAILURE() << proc_output(&tool);
        return rc;
    }

    /* Reads events until `want` bytes have come (or the wait's deadline has passed). */
    std::string events(size_t want)
    {
        std::string got;
        char buf[512];
        for (int i = 0; i < PROC_WAIT_MS / 10 && got.size() < want; i++) {
            pollfd p{ client, POLLIN, 0 };
            if (poll(&p, 1, 10) == 1) {
                ssize_t n = read(client, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, (size_t)n);
            }
        }
        return got;
    }

    ~keys_run()
    {
        if (client >= 0)
            close(client);
        proc_stop(&panod);
    }
};

/* Kept frame number n against the golden picture of that name. */
static void expect_kept_frame(keys_run &run, unsigned n, const std::string &name)
{
    int w, h, gw, gh;
    std::vector<uint8_t> got = run.frame(n, &w, &h), want;
    ASSERT_FALSE(got.empty()) << name << ": no frame " << n;
    if (update_golden()) {
        ASSERT_EQ(0, panel_png_write(GOLDEN + name + ".png", got.data(), w, h));
        return;
    }
    ASSERT_EQ(0, panel_png_read(GOLDEN + name + ".png", &want, &gw, &gh)) << "no golden " << name;
    if (got != want) {
        std::string seen = PHONE_BINARY_DIR "/panod-" + name + "-seen.png";
        panel_png_write(seen, got.data(), w, h);
        ADD_FAILURE() << name << ": frame " << n << " differs from the golden picture; seen: " << seen;
    }
}

/* Digits typed on an input screen are each reported and shown; '#' sends them. */
TEST(PanodKeysProcess, DigitsOnAnInputScreen)
{
    keys_run run;
    ASSERT_EQ(0, run.start()) << proc_output(&run.panod);
    ASSERT_TRUE(run.send(packet('i', "disp\n<MEnter Number\n<i1\n<M\n\nnotify\n<SOK            Back\n")));
    ASSERT_NE(0u, run.wait_screen("input"));

    ASSERT_EQ(0, run.keys({ "1", "2", "3" }));
    EXPECT_EQ("K00011K00012K00013", run.events(18));
    ASSERT_NE(0u, run.wait_screen("input_typed"));

    ASSERT_EQ(0, run.keys({ "#" }));
    EXPECT_EQ("I0003123", run.events(8));
    ASSERT_EQ(0, run.keys({ "press", "ok" }));
    EXPECT_EQ("K0001S", run.events(6));                  /* the input was sent: OK is a key */
}

/* Letters by multi-tap on a masked screen: the pending letter shows as itself, an entered one
 * as 'X'; a second without keys enters the last.  '2' twice is the row's second character,
 * '3' enters it and is pending in turn. */
TEST(PanodKeysProcess, LettersOnAMaskedScreen)
{
    keys_run run;
    ASSERT_EQ(0, run.start()) << proc_output(&run.panod);
    unsigned f = run.frames();
    ASSERT_TRUE(run.send(packet('p', "disp\n<MPassword\n<i1\n<M\n") + packet('S', "ALPHABET")));
    ASSERT_TRUE(run.wait_frames(f + 1));

    /* However long the tool takes between keys, no time passes for panod. */
    ASSERT_EQ(0, run.keys({ "2", "2", "3" }));
    EXPECT_EQ("K00012K00012K00013", run.events(18));
    ASSERT_NE(0u, run.wait_screen("masked_pending"));
    ASSERT_EQ(0, proc_advance(&run.panod, 999));        /* not yet a second */
    ASSERT_EQ(0, proc_advance(&run.panod, 1));
    ASSERT_NE(0u, run.wait_screen("masked_entered"));
    ASSERT_EQ(0, run.keys({ "press", "ok" }));
    EXPECT_EQ("I0002a3", run.events(7));
}

/* A tap of a second too little on the masked screen: the pending letter stays pending. */
TEST(PanodKeysProcess, MultiTapWaitsItsFullSecond)
{
    keys_run run;
    ASSERT_EQ(0, run.start()) << proc_output(&run.panod);
    unsigned f = run.frames();
    ASSERT_TRUE(run.send(packet('p', "disp\n<MPassword\n<i1\n<M\n") + packet('S', "ALPHABET")));
    ASSERT_TRUE(run.wait_frames(f + 1));
    ASSERT_EQ(0, run.keys({ "2", "2", "3" }));
    EXPECT_EQ("K00012K00012K00013", run.events(18));
    ASSERT_NE(0u, run.wait_screen("masked_pending"));
    ASSERT_EQ(0, proc_advance(&run.panod, 999));
    ASSERT_EQ(0, run.keys({ "3" }));                    /* the same key: '3' becomes 'd' */
    EXPECT_EQ("K00013", run.events(6));
    ASSERT_EQ(0, proc_advance(&run.panod, 1000));
    ASSERT_EQ(0, run.keys({ "press", "ok" }));
    EXPECT_EQ("I0002ad", run.events(7));
}

/* The reset key held 11 s: the partitions are erased, the three screens follow each other and
 * the service controller stand-in gets "start reboot".  A hold a second shorter is not enough. */
TEST(PanodKeysProcess, FactoryReset)
{
    keys_run run;
    for (const char *p : { "dev/fla5", "dev/fla6", "dev/fla7" })
        std::ofstream(run.dir.sub(p)) << std::string(20000, '\xff');
    proc_harness svcctl;
    ASSERT_EQ(0, proc_start(&svcctl, { SVCCTL_BIN }, run.dir.path));
    ASSERT_EQ(0, proc_wait_path(&svcctl, run.dir.path + "/tmp/svcctl"));
    ASSERT_EQ(0, run.start()) << proc_output(&run.panod);

    ASSERT_EQ(0, run.keys({ "press", "reset" }));
    EXPECT_EQ("K0001h", run.events(6));
    ASSERT_EQ(0, proc_advance(&run.panod, 10000));
    ASSERT_EQ(0, run.keys({ "release", "reset" }));
    ASSERT_EQ(0, proc_wait_output(&run.panod, "time is not enough")) << proc_output(&run.panod);

    ASSERT_EQ(0, run.keys({ "press", "reset" }));
    EXPECT_EQ("K0001h", run.events(6));
    ASSERT_EQ(0, proc_advance(&run.panod, 11000));
    ASSERT_EQ(0, run.keys({ "release", "reset" }));
    ASSERT_EQ(0, proc_wait_output(&run.panod, "Reset success")) << proc_output(&run.panod);
    EXPECT_EQ(std::string::npos, slurp(run.dir.path + "/tmp/svcctl.log").find("reboot"))
        << "the reboot waits for its timer";
    ASSERT_EQ(0, proc_advance(&run.panod, 4000));       /* the result stays up 4 s */
    std::string log;
    for (int i = 0; i < PROC_WAIT_MS / 10 && log.empty(); i++) {
        log = slurp(run.dir.path + "/tmp/svcctl.log");
        if (log.empty())
            pause_10ms();
    }
    EXPECT_EQ("start reboot\n", log) << proc_output(&run.panod);
    for (const char *p : { "/dev/fla5", "/dev/fla6", "/dev/fla7" })
        EXPECT_EQ(std::string(20000, '\0'), slurp(run.dir.path + p)) << p;
    ASSERT_NE(0u, run.wait_screen("reset_reboot"));
    unsigned n = run.frames();
    expect_kept_frame(run, n - 2, "reset_factory");
    expect_kept_frame(run, n - 1, "reset_success");
    expect_kept_frame(run, n, "reset_reboot");
    EXPECT_EQ(0, proc_stop(&svcctl)) << proc_output(&svcctl);
    EXPECT_EQ(0, proc_stop(&run.panod)) << proc_output(&run.panod);
}

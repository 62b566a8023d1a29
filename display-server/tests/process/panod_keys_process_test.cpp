/*
 * The real panod with keys pressed through the keypad FIFO by the injection tool: a client
 * reads the events, and the frames of its input screens are compared with golden pictures
 * (PANOD_UPDATE_GOLDEN=1 writes them afresh).  Every frame is kept, so a picture is taken by
 * its number and no timer can slip a later frame in between.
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
        if (proc_start(&panod, { PANOD_BIN }, dir.path, { "PANEL_KEEP_FRAMES=1" }) < 0)
            return -1;
        if (proc_wait_path(&panod, dir.path + "/tmp/panod.0", 5000) < 0)
            return -1;
        if (!wait_frames(1))                     /* it listens before it shows the start-up */
            return -1;
        if (proc_wait_path(&panod, dir.path + "/dev/kbd", 5000) < 0)   /* and opens the keypad last */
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

    /* Waits until no frame has come for 300 ms: the tests count frames from a quiet panel, so
     * a start-up redraw that a loaded machine delays cannot pass for one of theirs. */
    void settle()
    {
        unsigned last = frames();
        for (int quiet = 0, i = 0; quiet < 30 && i < 500; i++) {
            struct timespec ts = { 0, 10 * 1000 * 1000 };
            nanosleep(&ts, nullptr);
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
        for (int i = 0; i < 500 && frames() < n; i++)
            pause_10ms();
        return frames() >= n;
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

    /* Reads events until `want` bytes have come (or 5 s have passed). */
    std::string events(size_t want)
    {
        std::string got;
        char buf[512];
        for (int i = 0; i < 500 && got.size() < want; i++) {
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
    char file[64];
    snprintf(file, sizeof file, "/var/panel/frame-%04u.png", n);
    std::vector<uint8_t> got, want;
    int w, h, gw, gh;
    ASSERT_EQ(0, panel_png_read(run.dir.path + file, &got, &w, &h)) << name << " " << file;
    const char *update = getenv("PANOD_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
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
    unsigned f = run.frames();
    ASSERT_TRUE(run.send(packet('i', "disp\n<MEnter Number\n<i1\n<M\n\nnotify\n<SOK            Back\n")));
    ASSERT_TRUE(run.wait_frames(f + 1));
    expect_kept_frame(run, f + 1, "input");

    ASSERT_EQ(0, run.keys({ "1", "wait", "150ms", "2", "wait", "150ms", "3" }));
    EXPECT_EQ("K00011K00012K00013", run.events(18));
    ASSERT_TRUE(run.wait_frames(f + 4));                 /* one redraw per digit */
    expect_kept_frame(run, f + 4, "input_typed");

    ASSERT_EQ(0, run.keys({ "#" }));
    EXPECT_EQ("I0003123", run.events(8));
    ASSERT_EQ(0, run.keys({ "press", "ok" }));
    EXPECT_EQ("K0001S", run.events(6));                  /* the input was sent: OK is a key */
}

/* Letters by multi-tap on a masked screen: the pending letter shows as itself, an entered one
 * as 'X'; a second without keys enters the last. */
TEST(PanodKeysProcess, LettersOnAMaskedScreen)
{
    keys_run run;
    ASSERT_EQ(0, run.start()) << proc_output(&run.panod);
    unsigned f = run.frames();
    ASSERT_TRUE(run.send(packet('p', "disp\n<MPassword\n<i1\n<M\n") + packet('S', "ALPHABET")));
    ASSERT_TRUE(run.wait_frames(f + 1));

    /* Paced, so each key's redraw is its own frame whatever the machine's load. */
    ASSERT_EQ(0, run.keys({ "2", "wait", "150ms", "2", "wait", "150ms", "3" }));
    EXPECT_EQ("K00012K00012K00013", run.events(18));
    /* After the screen (1): '2' drawn pending and redrawn (3); '2' again drawn once (4); '3':
     * the 'a' entered, the '3' drawn pending, redrawn (7); a second later the '3' entered (8). */
    ASSERT_TRUE(run.wait_frames(f + 8));
    expect_kept_frame(run, f + 7, "masked_pending");
    expect_kept_frame(run, f + 8, "masked_entered");
    ASSERT_EQ(0, run.keys({ "press", "ok" }));
    EXPECT_EQ("I0002a3", run.events(7));
}

/* The reset key held 11 s: the partitions are erased, the three screens follow each other and
 * the service controller stand-in gets "start reboot". */
TEST(PanodKeysProcess, FactoryReset)
{
    keys_run run;
    for (const char *p : { "dev/fla5", "dev/fla6", "dev/fla7" })
        std::ofstream(run.dir.sub(p)) << std::string(20000, '\xff');
    proc_harness svcctl;
    ASSERT_EQ(0, proc_start(&svcctl, { SVCCTL_BIN }, run.dir.path));
    ASSERT_EQ(0, proc_wait_path(&svcctl, run.dir.path + "/tmp/svcctl", 5000));
    ASSERT_EQ(0, run.start()) << proc_output(&run.panod);
    unsigned f = run.frames();

    ASSERT_EQ(0, run.keys({ "hold", "reset", "11s" }));
    EXPECT_EQ("K0001h", run.events(6));
    std::string log;
    for (int i = 0; i < 1000 && log.empty(); i++) {
        log = slurp(run.dir.path + "/tmp/svcctl.log");
        if (log.empty())
            pause_10ms();
    }
    EXPECT_EQ("start reboot\n", log) << proc_output(&run.panod);
    for (const char *p : { "/dev/fla5", "/dev/fla6", "/dev/fla7" })
        EXPECT_EQ(std::string(20000, '\0'), slurp(run.dir.path + p)) << p;
    ASSERT_EQ(f + 3, run.frames());
    expect_kept_frame(run, f + 1, "reset_factory");
    expect_kept_frame(run, f + 2, "reset_success");
    expect_kept_frame(run, f + 3, "reset_reboot");
    EXPECT_EQ(0, proc_stop(&svcctl)) << proc_output(&svcctl);
    EXPECT_EQ(0, proc_stop(&run.panod)) << proc_output(&run.panod);
}

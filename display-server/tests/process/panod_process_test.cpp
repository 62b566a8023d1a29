/*
 * The real panod in a private device root: a client connects over the Unix socket, sends
 * screens, and the frames the panel stand-in writes are compared with the golden pictures kept
 * beside this file.  PANOD_UPDATE_GOLDEN=1 writes the pictures afresh (look at them before
 * committing); a mismatch leaves the frame seen next to the build for a look.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "panel/panel.h"
#include "testing/proc_harness.h"

PROCESS_TESTS(PanodProcess);

static const std::string GOLDEN = PHONE_SOURCE_DIR "/display-server/tests/process/golden/";

static std::string packet(char type, const std::string &payload)
{
    char head[6];
    snprintf(head, sizeof head, "%c%04zu", type, payload.size());
    return head + payload;
}

struct panod_run {
    test_dir    dir;
    proc_harness p;

    int start(const std::vector<std::string> &env = {}, bool number = true)
    {
        std::string icons = dir.sub("usr/etc/icon/");
        dir.sub("tmp/");
        if (system(("cp " PANOD_ICON_DIR "/*.bmp " + icons).c_str()) != 0)
            return -1;
        if (number)
            std::ofstream(dir.sub("etc/syscfg.conf")) << "SIP_LOCAL_PHONE_NUM=1001\n";
        if (proc_start(&p, { PANOD_BIN }, dir.path, env) < 0)
            return -1;
        if (proc_wait_path(&p, dir.path + "/tmp/panod.0", PROC_WAIT_MS) < 0)
            return -1;
        /* panod listens before it draws its start-up picture: a frame counted before that
         * picture would be taken for the test's own. */
        for (const auto &e : env)
            if (e.rfind("PANEL_FAULTS=", 0) == 0)
                return 0;
        return wait_frames(1) ? 0 : -1;
    }

    unsigned frames()
    {
        std::ifstream in(dir.path + "/var/panel/state");
        std::string word;
        unsigned n = 0;
        while (in >> word)
            if (word == "frames")
                in >> n;
        return n;
    }

    /* Waits (real time, with a deadline) until the panel has had `n` frames. */
    bool wait_frames(unsigned n)
    {
        for (int i = 0; i < PROC_WAIT_MS / 10; i++) {
            if (frames() >= n)
                return true;
            struct timespec ts = { 0, 10 * 1000 * 1000 };
            nanosleep(&ts, nullptr);
        }
        return false;
    }

    int connect_client()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::string path = dir.path + "/tmp/panod.0";
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        if (connect(fd, (sockaddr *)&sa, sizeof sa) < 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    /* Sends a screen and waits for the frame it pushes. */
    bool show(int fd, const std::string &bytes, unsigned pushes = 1)
    {
        unsigned before = frames();
        if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
            return false;
        return wait_frames(before + pushes);
    }

    ~panod_run() { proc_stop(&p); }
};

/* The panel's latest frame against a golden picture of the same name. */
static void expect_frame(panod_run &run, const std::string &name)
{
    std::string frame = run.dir.path + "/var/panel/frame.png";
    std::vector<uint8_t> got, want;
    int w, h, gw, gh;
    ASSERT_EQ(0, panel_png_read(frame, &got, &w, &h)) << name;
    const char *update = getenv("PANOD_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        ASSERT_EQ(0, panel_png_write(GOLDEN + name + ".png", got.data(), w, h));
        return;
    }
    ASSERT_EQ(0, panel_png_read(GOLDEN + name + ".png", &want, &gw, &gh)) << "no golden " << name;
    if (got != want) {
        std::string seen = PHONE_BINARY_DIR "/panod-" + name + "-seen.png";
        panel_png_write(seen, got.data(), w, h);
        ADD_FAILURE() << name << ": the frame differs from the golden picture; seen: " << seen;
    }
}

/* Every kind of screen, drawn by the real program as a client sends it. */
TEST(PanodProcess, ScreensMatchGoldenPictures)
{
    panod_run run;
    ASSERT_EQ(0, run.start()) << proc_output(&run.p);
    ASSERT_TRUE(run.wait_frames(1));
    expect_frame(run, "startup");

    int fd = run.connect_client();
    ASSERT_GE(fd, 0);
    static const struct { const char *name; char type; const char *payload; } screens[] = {
        { "text", 'T', "disp\n<MIncoming Call\n<S1001 Alice\n\nnotify\n<SAnswer      Reject\n" },
        { "full_text", 'w', "disp\n<LWelcome\n<SPlease wait\n" },
        { "menu", 'M', "<ZPhone Book\n<R<ZCall History\n<ZSettings\n<ZNetwork\n" },
        { "input", 'i', "disp\n<MEnter Number\n<i1\n<M\n\nnotify\n<SOK            Back\n" },
        { "masked_full_input", 'P', "disp\n<MPassword\n<i1\n<M\n" },
    };
    for (const auto &s : screens) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(run.show(fd, packet(s.type, s.payload))) << proc_output(&run.p);
        expect_frame(run, s.name);
    }
    /* The input as the client sets it, on the masked full-screen input. */
    ASSERT_TRUE(run.show(fd, packet('m', "XXXX")));
    expect_frame(run, "input_set");
    /* The wallpaper is drawn but not pushed: the next screen shows it.  Icons go on top of the
     * screen (a text screen's title bar covers them again). */
    std::string w = packet('W', "");
    ASSERT_EQ((ssize_t)w.size(), write(fd, w.data(), w.size()));
    ASSERT_TRUE(run.show(fd, packet('T', "disp\n<MOn wallpaper\n")));
    ASSERT_TRUE(run.show(fd, packet('B', std::string("\x03\x03", 2))));
    ASSERT_TRUE(run.show(fd, packet('B', std::string("\x02\x01", 2))));
    ASSERT_TRUE(run.show(fd, packet('B', std::string("\x04\x01", 2))));
    expect_frame(run, "wallpaper_icons");
    close(fd);
}

/* The newest client is shown; when it goes, the older one's screen comes back. */
TEST(PanodProcess, ClosingUncoversTheOlderClient)
{
    panod_run run;
    ASSERT_EQ(0, run.start()) << proc_output(&run.p);
    int a = run.connect_client();
    ASSERT_TRUE(run.show(a, packet('T', "disp\n<MIncoming Call\n<S1001 Alice\n\nnotify\n<SAnswer      Reject\n")));
    int b = run.connect_client();
    ASSERT_TRUE(run.show(b, packet('M', "<ZPhone Book\n<R<ZCall History\n<ZSettings\n<ZNetwork\n")));
    unsigned before = run.frames();
    close(b);
    ASSERT_TRUE(run.wait_frames(before + 1));
    expect_frame(run, "text");
    close(a);
}

/* SIGTERM ends panod cleanly: status 0, its socket gone. */
TEST(PanodProcess, StopsCleanlyOnSigterm)
{
    panod_run run;
    ASSERT_EQ(0, run.start()) << proc_output(&run.p);
    int fd = run.connect_client();
    ASSERT_TRUE(run.show(fd, packet('T', "disp\n<MBye\n")));
    EXPECT_EQ(0, proc_stop(&run.p)) << proc_output(&run.p);
    EXPECT_NE(0, access((run.dir.path + "/tmp/panod.0").c_str(), F_OK));
    close(fd);
}

/* Without a panel there is nothing to serve: exit 1.  Without a keypad the screens still work. */
TEST(PanodProcess, MissingDevices)
{
    {
        panod_run run;
        run.start({ "PANEL_FAULTS=open" });      /* it may listen a moment before it leaves */
        EXPECT_EQ(1, proc_wait_exit(&run.p, PROC_WAIT_MS)) << proc_output(&run.p);
    }
    panod_run run;
    ASSERT_EQ(0, run.start({ "KEYPAD_FAULTS=open" })) << proc_output(&run.p);
    int fd = run.connect_client();
    ASSERT_TRUE(run.show(fd, packet('T', "disp\n<MIncoming Call\n<S1001 Alice\n\nnotify\n<SAnswer      Reject\n")));
    expect_frame(run, "text");
    EXPECT_EQ(0, proc_wait_output(&run.p, "UI sever initialize failed!", PROC_WAIT_MS)) << proc_output(&run.p);
    close(fd);
}

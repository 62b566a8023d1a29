/*
 * The real panod against clients that misbehave: one that stops inside a packet, more clients
 * than descriptors, and what the log shows of typed keys.  Each time a normal client must still
 * get its screens and keys, and SIGTERM must still end panod with status 0.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "testing/proc_harness.h"

PROCESS_TESTS(PanodPeersProcess);

namespace {

std::string packet(char type, const std::string &payload)
{
    char head[6];
    snprintf(head, sizeof head, "%c%04zu", type, payload.size());
    return head + payload;
}

void pause_10ms(void)
{
    struct timespec ts = { 0, 10 * 1000 * 1000 };
    nanosleep(&ts, nullptr);
}

size_t count_of(const std::string &text, const std::string &word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        n++;
    return n;
}

struct peers_run {
    test_dir         dir;
    proc_harness     p;
    std::vector<int> clients;

    /* panod on a store that holds `store` lines, its keypad ready. */
    int start(const std::string &store = "")
    {
        std::string icons = dir.sub("usr/etc/icon/");
        dir.sub("tmp/");
        if (system(("cp " PANOD_ICON_DIR "/*.bmp " + icons).c_str()) != 0)
            return -1;
        std::ofstream(dir.sub("etc/syscfg.conf")) << "SIP_LOCAL_PHONE_NUM=1001\n" << store;
        if (proc_start(&p, { PANOD_BIN }, dir.path) < 0)
            return -1;
        if (proc_wait_path(&p, dir.path + "/tmp/panod.0", PROC_WAIT_MS) < 0)
            return -1;
        if (!wait_frames(1))                         /* the start-up picture */
            return -1;
        return proc_wait_path(&p, dir.path + "/dev/kbd", PROC_WAIT_MS);   /* opened last */
    }

    unsigned frames()
    {
        std::ifstream in(dir.path + "/var/panel/state");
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

    int connect_client()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s/tmp/panod.0", dir.path.c_str());
        if (connect(fd, (sockaddr *)&sa, sizeof sa) < 0) {
            close(fd);
            return -1;
        }
        clients.push_back(fd);
        return fd;
    }

    bool send(int fd, const std::string &bytes)
    {
        return write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    }

    /* Sends a screen and waits for the frame it pushes. */
    bool show(int fd, const std::string &bytes)
    {
        unsigned before = frames();
        return send(fd, bytes) && wait_frames(before + 1);
    }

    /* Waits until panod has closed the client's connection: end of stream, nothing sent. */
    bool wait_closed(int fd, int timeout_ms)
    {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            pollfd pf{ fd, POLLIN, 0 };
            if (poll(&pf, 1, 10) == 1) {
                char b;
                return recv(fd, &b, 1, MSG_DONTWAIT) == 0;
            }
        }
        return false;
    }

    /* Reads events until `want` bytes have come (or the wait has run out). */
    std::string events(int fd, size_t want)
    {
        std::string got;
        char buf[512];
        for (int i = 0; i < PROC_WAIT_MS / 10 && got.size() < want; i++) {
            pollfd pf{ fd, POLLIN, 0 };
            if (poll(&pf, 1, 10) == 1) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, (size_t)n);
            }
        }
        return got;
    }

    /* Presses keys with the injection tool; 0 when it ran and exited 0. */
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

    /* The descriptor limit that leaves panod `room` more descriptors than it holds now.  A new
     * descriptor takes the lowest free number, and the limit bounds numbers, not counts: the
     * limit goes just past the room-th number panod leaves free.  -1 when /proc cannot tell. */
    int limit_with_room(int room)
    {
        std::string path = "/proc/" + std::to_string(p.pid) + "/fd";
        DIR *d = opendir(path.c_str());
        if (!d)
            return -1;
        std::vector<bool> used;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            size_t n = std::stoul(e->d_name);
            if (n >= used.size())
                used.resize(n + 1);
            used[n] = true;
        }
        closedir(d);
        for (size_t n = 0;; n++)
            if ((n >= used.size() || !used[n]) && --room == 0)
                return (int)n + 1;
    }

    void close_client(int fd)
    {
        close(fd);
        for (int &c : clients)
            if (c == fd)
                c = -1;
    }

    ~peers_run()
    {
        for (int fd : clients)
            if (fd >= 0)
                close(fd);
        proc_stop(&p);
    }
};

}  // namespace

/* A client that stops three bytes into a packet holds nobody up: another client's screens are
 * drawn and keys reach it, the silent one is closed once its packet is overdue, and SIGTERM ends
 * panod while yet another client sits inside a packet. */
TEST(PanodPeersProcess, SilentClientStopsNobody)
{
    peers_run run;
    ASSERT_EQ(0, run.start()) << proc_output(&run.p);
    int silent = run.connect_client();
    ASSERT_TRUE(run.send(silent, "T00"));
    int other = run.connect_client();
    ASSERT_TRUE(run.show(other, packet('T', "disp\n<MServed\n"))) << proc_output(&run.p);
    ASSERT_EQ(0, run.keys({ "press", "1" }));
    EXPECT_EQ("K00011", run.events(other, 6));

    EXPECT_TRUE(run.wait_closed(silent, PROC_WAIT_MS)) << proc_output(&run.p);
    ASSERT_TRUE(run.show(other, packet('T', "disp\n<MStill served\n")));

    int stalled = run.connect_client();
    ASSERT_TRUE(run.send(stalled, "M0040<ZPhone"));
    EXPECT_EQ(0, proc_stop(&run.p)) << proc_output(&run.p);
}

/* Out of descriptors, a newcomer is taken and closed at once (panod keeps one descriptor spare
 * for that), the condition is logged once however many come, and the clients already connected
 * are served.  Once descriptors are free again, new clients are served too. */
TEST(PanodPeersProcess, OutOfDescriptorsCostsOneLogLine)
{
    peers_run run;
    ASSERT_EQ(0, run.start()) << proc_output(&run.p);
    /* Room for two clients; the panel stand-in's files need one more for a moment at each frame,
     * so frames are counted only while a client's descriptor is free. */
    int room = run.limit_with_room(2);
    ASSERT_GT(room, 0);
    proc_harness limit;
    std::string n = std::to_string(room);
    ASSERT_EQ(0, proc_start(&limit, { "prlimit", "--pid", std::to_string(run.p.pid),
                                      "--nofile=" + n + ":" + n }, ""));
    ASSERT_EQ(0, proc_wait_exit(&limit, PROC_WAIT_MS)) << proc_output(&limit);

    int a = run.connect_client();
    ASSERT_TRUE(run.show(a, packet('T', "disp\n<MFirst\n"))) << proc_output(&run.p);
    int b = run.connect_client();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        int extra = run.connect_client();
        ASSERT_GE(extra, 0);
        EXPECT_TRUE(run.wait_closed(extra, PROC_WAIT_MS)) << proc_output(&run.p);
        run.close_client(extra);
    }
    EXPECT_EQ(1u, count_of(proc_output(&run.p), "Too many open files")) << proc_output(&run.p);

    unsigned before = run.frames();
    run.close_client(a);                             /* a descriptor free: b is redrawn */
    ASSERT_TRUE(run.wait_frames(before + 1)) << proc_output(&run.p);
    ASSERT_TRUE(run.show(b, packet('T', "disp\n<MSecond\n")));
    run.close_client(b);
    int c = run.connect_client();
    ASSERT_TRUE(run.show(c, packet('T', "disp\n<MThird\n"))) << proc_output(&run.p);
    EXPECT_EQ(0, proc_stop(&run.p)) << proc_output(&run.p);
}

/* Keys typed on the keypad are passwords and unlock codes as often as not: the log shows none
 * of them, unless the store's PANOD_LOG_KEYS is "1". */
TEST(PanodPeersProcess, TypedKeysStayOutOfTheLog)
{
    static const struct { const char *store; bool logged; } cases[] = {
        { "", false }, { "PANOD_LOG_KEYS=0\n", false }, { "PANOD_LOG_KEYS=1\n", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.store);
        peers_run run;
        ASSERT_EQ(0, run.start(c.store)) << proc_output(&run.p);
        int fd = run.connect_client();
        ASSERT_TRUE(run.show(fd, packet('p', "disp\n<MPassword\n<i1\n<M\n") + packet('S', "ALPHABET")));
        ASSERT_EQ(0, run.keys({ "7", "3", "press", "ok" }));
        EXPECT_EQ("K00017K00013I000273", run.events(fd, 19));
        ASSERT_TRUE(run.show(fd, packet('i', "disp\n<MUnlock code\n<i1\n<M\n")));
        ASSERT_EQ(0, run.keys({ "4", "2", "#" }));
        EXPECT_EQ("K00014K00012I000242", run.events(fd, 19));
        EXPECT_EQ(0, proc_stop(&run.p));
        std::string log = proc_output(&run.p);
        EXPECT_EQ(c.logged, log.find("key event 0x") != std::string::npos) << log;
        EXPECT_EQ(c.logged, log.find("key='7'") != std::string::npos) << log;
        EXPECT_EQ(c.logged, log.find("key event 0x52") != std::string::npos) << log; /* the '2' */
    }
}

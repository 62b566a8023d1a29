/*
 * Key to frame in a call, through the whole phone (the e2e fixture: the stand-ins, kamailio,
 * panod, webadmin, vopui and voxua in a private device root and network namespace): a sipp
 * caller rings 1001 through the registrar and SND answers, so the call screen is vopui's own
 * from voxua's words.  Then, as bench/vopui-call-keys.sh measures beside a scripted daemon, two
 * kinds of key, ROUNDS times each (200 by default), timed from the key byte written into the
 * keypad FIFO to the panel stand-in's next frame (frame.png, so its picture encoding is in the
 * figure):
 * - the mute key (FCN, then 6): vopui toggles the mute, sends the icon and redraws the call
 *   screen;
 * - a digit on an input screen: the bench opens a display connection of its own, which panod
 *   then shows, and asks for digits on it; panod draws each digit itself and only reports it.
 * After each key the screen is left to settle (no new frame for 50 ms) before the next one.
 * At the end the display connection is closed and END hangs up; the caller's scenario passes
 * when the BYE came.  Prints one line per key kind: median, 99th percentile and maximum in ms.
 * bench/phone-call-keys.sh runs it and writes bench/results/phone-call-keys.md.
 */
#include "phone_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

PROCESS_TESTS(PhoneCallKeysBench);

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int FCN = 115, SIX = 65, FIVE = 66, RELEASE = 128;
constexpr double QUIET_MS = 50;
constexpr double LIMIT_MS = 30000;

double ms_since(clock_type::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

int rounds()
{
    const char *v = getenv("ROUNDS");
    int n = v ? atoi(v) : 0;
    return n > 0 ? n : 200;
}

std::string packet(char kind, const std::string &text)
{
    char head[8];
    snprintf(head, sizeof head, "%c%04zu", kind, text.size());
    return head + text;
}

class PhoneCallKeysBench : public PhoneE2E {
protected:
    int kbd = -1;
    int display = -1;   /* the bench's own connection to panod */

    void TearDown() override
    {
        if (kbd >= 0)
            close(kbd);
        if (display >= 0)
            close(display);
        PhoneE2E::TearDown();
    }

    std::string frame_path() { return dir.path + "/var/panel/frame.png"; }

    /* The latest frame's file (the panel stand-in renames each new one over it); empty when
     * there is none for LIMIT_MS. */
    std::string frame()
    {
        auto start = clock_type::now();
        while (ms_since(start) < LIMIT_MS) {
            std::ifstream f(frame_path(), std::ios::binary);
            if (f) {
                std::stringstream ss;
                ss << f.rdbuf();
                return ss.str();
            }
            usleep(200);
        }
        return "";
    }

    /* The frame once no new one has come for QUIET_MS; empty when it never settles. */
    std::string settle()
    {
        auto start = clock_type::now();
        std::string last = frame();
        auto since = clock_type::now();
        while (!last.empty() && ms_since(start) < LIMIT_MS) {
            std::string f = frame();
            if (f.empty())
                return "";
            if (f != last) {
                last = f;
                since = clock_type::now();
            } else if (ms_since(since) >= QUIET_MS) {
                return last;
            }
            usleep(500);
        }
        return "";
    }

    /* Milliseconds from t0 to the first frame unlike `before`; -1 at the deadline. */
    double next_frame(const std::string &before, clock_type::time_point t0)
    {
        while (ms_since(t0) < LIMIT_MS) {
            std::string f = frame();
            if (f.empty())
                return -1;
            if (f != before)
                return ms_since(t0);
            usleep(200);
        }
        return -1;
    }

    bool press(int code)
    {
        unsigned char b = (unsigned char)code;
        return write(kbd, &b, 1) == 1;
    }

    void drain_display()
    {
        char buf[4096];
        while (recv(display, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

    bool open_display()
    {
        display = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::string path = panod_peer_socket(&panod);
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        return display >= 0 && connect(display, (sockaddr *)&a, sizeof a) == 0;
    }

    bool prompt()
    {
        std::string p = packet('i', "<i1\ndisp\n<MDigits\n<M                    \n") +
                        packet('S', "DTMF");
        return send(display, p.data(), p.size(), MSG_NOSIGNAL) == (ssize_t)p.size();
    }
};

std::string stats(std::vector<double> took)
{
    std::sort(took.begin(), took.end());
    size_t n = took.size();
    size_t p99 = n >= 100 ? (size_t)(n * 0.99) - 1 : n - 1;
    char line[96];
    snprintf(line, sizeof line, "%.2f %.2f %.2f", took[n / 2], took[p99], took.back());
    return line;
}

TEST_F(PhoneCallKeysBench, MuteKeyAndInputDigitInACall)
{
    const int n = rounds();
    ASSERT_NO_FATAL_FAILURE(start_registered());
    std::string why;
    ASSERT_EQ(0, sip_peers_start_sipp(&peer, peers_dir, PHONE_SOURCE_DIR
                                      "/bench/data/phone-call-keys/caller_until_bye.xml",
                                      PEER_PORT, { "-m", "1", "-timeout", "1800s",
                                      "127.0.0.1:" + std::to_string(REGISTRAR_PORT) }, &why))
        << why;
    ASSERT_TRUE(in_state("IN RINGING STATE")) << out();
    ASSERT_TRUE(keys({ "ok" }));
    ASSERT_TRUE(in_state("IN CALLING STATE")) << out();
    ASSERT_EQ(0, proc_wait_output(&voxua, "CSeq: 1 ACK", 60000)) << out();

    kbd = open((dir.path + "/dev/kbd").c_str(), O_WRONLY);
    ASSERT_GE(kbd, 0);
    std::string before = settle();
    ASSERT_FALSE(before.empty());

    std::vector<double> mute;
    int mutes0 = proc_count_output(&vopui, "emit event: OnMuteKeyPress");
    for (int i = 0; i < n; i++) {
        ASSERT_TRUE(press(FCN) && press(FCN + RELEASE));
        before = settle();
        auto t0 = clock_type::now();
        ASSERT_TRUE(press(SIX));
        double took = next_frame(before, t0);
        ASSERT_GE(took, 0) << "no frame after mute key " << i << "\n" << out();
        mute.push_back(took);
        ASSERT_TRUE(press(SIX + RELEASE));
        before = settle();
        ASSERT_FALSE(before.empty());
    }
    /* every key was vopui's mute key, not some other frame's */
    int mutes = proc_count_output(&vopui, "emit event: OnMuteKeyPress") - mutes0;

    ASSERT_TRUE(open_display());
    std::vector<double> digit;
    for (int i = 0; i < n; i++) {
        if (i % 10 == 0) {   /* a fresh prompt before the field fills up */
            ASSERT_TRUE(prompt());
            before = settle();
        }
        auto t0 = clock_type::now();
        ASSERT_TRUE(press(FIVE));
        double took = next_frame(before, t0);
        ASSERT_GE(took, 0) << "no frame after digit " << i;
        digit.push_back(took);
        ASSERT_TRUE(press(FIVE + RELEASE));
        before = settle();
        drain_display();
    }
    close(display);
    display = -1;

    printf("mute %s\n", stats(mute).c_str());
    printf("digit %s\n", stats(digit).c_str());
    printf("mute keys seen by vopui: %d of %d\n", mutes, n);

    EXPECT_EQ(n, mutes) << out();

    /* back on vopui's connection once panod has seen ours close: END hangs up and the caller
     * gets its BYE (an END that panod still gave the closed connection is pressed again) */
    int exit_code = -1;
    for (int i = 0; i < 10 && exit_code < 0; i++) {
        ASSERT_TRUE(keys({ "esc" }));
        exit_code = proc_wait_exit(&peer, 6000);
    }
    EXPECT_EQ(0, exit_code) << out();
}

}  // namespace

/*
 * keyinject - presses keys on the keypad stand-in: writes their driver codes into the keypad
 * FIFO under DEVICE_ROOT, at the times a script of words gives.
 *     keyinject 1 2 3 ok
 *     keyinject hold reset 11s
 *     keyinject press fcn '#' release fcn
 *     keyinject --dry-run 2 2 wait 1s 3       prints the steps instead of pressing
 * The words are those of keypad_script.h.  Someone must be reading the keypad (panod): the FIFO
 * is opened without waiting, and a keypad nobody reads is an error, not a wait.
 * SIGTERM or SIGINT during a hold or a wait lets go of the keys held down and exits 0.  The
 * two signals are blocked but while the tool waits or writes, so one that comes just before a
 * wait begins cuts the wait short instead of being missed for its whole length.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/devpath.h"
#include "keypad/keypad_script.h"

static volatile sig_atomic_t stopping;
static sigset_t waiting_mask;               /* the mask while waiting or writing: signals open */

static void on_signal(int sig);
static int  open_keypad(void);
static int  put(int fd, int byte);
static void pause_ms(int ms);
static int  run(int fd, const std::vector<keypad_step> &steps);
static void usage(void);

static void on_signal(int sig)
{
    (void)sig;
    stopping = 1;
}

static void usage(void)
{
    fprintf(stderr,
            "usage: keyinject [--dry-run] WORD...\n"
            "  KEY                 press and release\n"
            "  press KEY, release KEY\n"
            "  hold KEY TIME       press, wait, release (TIME: 500ms, 11s, 1.5s)\n"
            "  wait TIME\n"
            "keys: %s code=N\n",
            keypad_names().c_str());
}

static int open_keypad(void)
{
    std::string path = devpath("/dev/kbd");
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO)
            fprintf(stderr, "keyinject: nobody reads the keypad %s (is panod running?)\n",
                    path.c_str());
        else
            fprintf(stderr, "keyinject: %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    fcntl(fd, F_SETFL, 0);                  /* found a reader: now writes may wait for room */
    return fd;
}

static int put(int fd, int byte)
{
    unsigned char b = (unsigned char)byte;
    ssize_t n;
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, &waiting_mask, &blocked);
    do
        n = write(fd, &b, 1);
    while (n < 0 && errno == EINTR && !stopping);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (n != 1) {
        fprintf(stderr, "keyinject: write: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

/* Sleeps, cut short by a stop signal: ppoll opens the signals only for the wait itself, so a
 * signal that came before it (blocked, hence pending) ends it at once. */
static void pause_ms(int ms)
{
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += ms / 1000;
    end.tv_nsec += (long)(ms % 1000) * 1000000;
    if (end.tv_nsec >= 1000000000) {
        end.tv_sec++;
        end.tv_nsec -= 1000000000;
    }
    while (!stopping) {
        struct timespec now, left;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = end.tv_sec - now.tv_sec;
        left.tv_nsec = end.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_sec--;
            left.tv_nsec += 1000000000;
        }
        if (left.tv_sec < 0)
            break;
        if (ppoll(nullptr, 0, &left, &waiting_mask) == 0)
            break;                          /* the time is up */
    }
}

static int run(int fd, const std::vector<keypad_step> &steps)
{
    std::set<int> held;                     /* press codes not yet released */
    int rc = 0;
    for (size_t i = 0; i < steps.size() && !stopping && rc == 0; i++) {
        const keypad_step &s = steps[i];
        if (s.kind == KEYPAD_WAIT) {
            pause_ms(s.value);
            continue;
        }
        rc = put(fd, s.value);
        if (s.kind == KEYPAD_PRESS)
            held.insert(s.value);
        else
            held.erase(s.value - KEYPAD_RELEASE_BIT);
    }
    for (int code : held)                   /* stopped early: no key stays down */
        if (stopping)
            put(fd, code + KEYPAD_RELEASE_BIT);
    return rc;
}

int main(int argc, char **argv)
{
    bool dry = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--dry-run") == 0)
            dry = true;
        else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
            return usage(), 0;
        else
            words.push_back(argv[i]);
    }
    std::vector<keypad_step> steps;
    std::string error;
    if (words.empty() || keypad_parse(words, &steps, &error) < 0) {
        if (!words.empty())
            fprintf(stderr, "keyinject: %s\n", error.c_str());
        usage();
        return 2;
    }
    if (dry) {
        static const char *kinds[] = { "", "press", "release", "wait" };
        for (const keypad_step &s : steps)
            printf("%s %d\n", kinds[s.kind], s.value);
        return 0;
    }
    if (!devpath_root()[0]) {
        fprintf(stderr, "keyinject: DEVICE_ROOT is not set; on the device the keypad is real\n");
        return 2;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, &waiting_mask);
    sigdelset(&waiting_mask, SIGTERM);
    sigdelset(&waiting_mask, SIGINT);
    int fd = open_keypad();
    if (fd < 0)
        return 1;
    int rc = run(fd, steps);
    close(fd);
    return rc < 0 ? 1 : 0;
}

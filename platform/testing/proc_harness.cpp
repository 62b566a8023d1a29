/*
 * proc_harness - start, watch and stop programs under test.
 * Readiness is polled every 10 ms against the real clock: the test's waits are real, whatever
 * clock the program runs on; every wait has a deadline so a hung program fails the test
 * instead of hanging the suite.  A driven clock is a FIFO beside the program's output, named
 * to the program in PTIME_CONTROL; a move has been taken in once the FIFO is empty again.
 */
#include "testing/proc_harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <climits>
#include <algorithm>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int64_t real_ms(void);
static bool    still_running(proc_harness *p);
static int     exit_code(int status);
static int     rm_entry(const char *path, const struct stat *, int, struct FTW *);
static bool    port_in_proc_net(const char *table, int port);
static int     write_file(const char *path, const char *text);
static bool    is_own_program(const std::string &path);
static std::string sanitizer_report(const std::string &out);
static void    check_report(proc_harness *p);
static void    check_term_exit(proc_harness *p, bool killed, int timeout_ms);
static void    release_clock(proc_harness *p);

static int64_t real_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* ---------------------------------------------------------------- private directory */

test_dir::test_dir()
{
    char tmpl[] = "/tmp/phone-test-XXXXXX";
    if (mkdtemp(tmpl))
        path = tmpl;
}

static int rm_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

test_dir::~test_dir()
{
    if (!path.empty())
        nftw(path.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string test_dir::sub(const char *rel) const
{
    std::string full = path + "/" + rel;
    for (size_t i = path.size() + 1; i < full.size(); i++) {
        if (full[i] == '/')
            mkdir(full.substr(0, i).c_str(), 0755);
    }
    return full;
}

/* ---------------------------------------------------------------- the process label */

static std::vector<std::string> &marked_suites(void)
{
    static std::vector<std::string> suites;
    return suites;
}

bool proc_mark_suite(const char *suite)
{
    marked_suites().push_back(suite);
    return true;
}

/* The running test's suite ("Prefix/Suite" for a parameterised one, "Suite/0" for a typed
 * one) must be marked; outside a test (a suite's set-up, a tool) nothing is checked. */
static void check_marked(void)
{
    const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
    if (!t)
        return;
    std::string name = t->test_suite_name();
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        size_t slash = name.find('/', at);
        parts.push_back(name.substr(at, slash == std::string::npos ? slash : slash - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    for (const std::string &m : marked_suites())
        if (std::find(parts.begin(), parts.end(), m) != parts.end())
            return;
    std::string suite = parts[0];                 /* the part that is not a typed index */
    for (const std::string &part : parts)
        if (!part.empty() && !isdigit((unsigned char)part[0]))
            suite = part;
    ADD_FAILURE() << name << "." << t->name() << " starts programs, but its suite is not marked: "
                  << "write PROCESS_TESTS(" << suite
                  << ") beside its tests, so that CTest labels them \"process\" (marked here:"
                  << [] {
                         std::string all;
                         for (const std::string &m : marked_suites())
                             all += " " + m;
                         return all.empty() ? std::string(" none") : all;
                     }() << ")";
}

/* ---------------------------------------------------------------- start and stop */

int proc_start(proc_harness *p, const std::vector<std::string> &argv,
               const std::string &device_root, const std::vector<std::string> &env)
{
    if (argv.empty())
        return -1;
    check_marked();
    p->name = argv[0];
    p->device_root = device_root;
    std::string base = device_root.empty() ? std::string("/tmp") : device_root;
    std::string leaf = p->name.substr(p->name.find_last_of('/') + 1);
    static unsigned started;                 /* two runs of one program keep apart outputs */
    p->out_path = base + "/" + leaf + "." + std::to_string(getpid()) + "." +
                  std::to_string(++started) + ".out";

    int out = open(p->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    release_clock(p);
    std::vector<std::string> all_env = env;
    if (p->driven_clock) {
        /* The test holds the FIFO open for reading and writing too: a move written before the
         * program opens it waits there, and writing never fails for want of a reader. */
        p->clock_path = p->out_path.substr(0, p->out_path.size() - 4) + ".clock";
        unlink(p->clock_path.c_str());
        if (mkfifo(p->clock_path.c_str(), 0600) < 0 ||
            (p->clock_fd = open(p->clock_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
            close(out);
            return -1;
        }
        all_env.push_back("PTIME_CONTROL=" + p->clock_path);
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(out);
        release_clock(p);
        return -1;
    }
    if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        setpgid(0, 0);   /* its own group: a shell wrapper and what it runs stop together */
        if (!device_root.empty())
            setenv("DEVICE_ROOT", device_root.c_str(), 1);
        for (const auto &e : all_env)
            putenv(strdup(e.c_str()));
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    close(out);
    p->pid = pid;
    p->own = is_own_program(p->name);
    p->checked = false;
    return 0;
}

/* A program given by a path inside this build tree; one found on PATH is a peer. */
static bool is_own_program(const std::string &path)
{
    if (path.find('/') == std::string::npos)
        return false;
    char prog[PATH_MAX], tree[PATH_MAX];
    if (!realpath(path.c_str(), prog) || !realpath(PHONE_BINARY_DIR, tree))
        return false;
    std::string root = std::string(tree) + "/";
    return strncmp(prog, root.c_str(), root.size()) == 0;
}

/* ---------------------------------------------------------------- what a program left behind */

/* The report's first lines when the output holds one, else "".  A sanitizer writes its report on
 * standard error and then (with halt_on_error, as CI runs them) ends the program, so one found
 * anywhere in the output is a finding, however the program ended. */
static std::string sanitizer_report(const std::string &out)
{
    static const char *const markers[] = {
        "ERROR: AddressSanitizer",  "ERROR: LeakSanitizer",   ": runtime error: ",
        "SUMMARY: UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer",
    };
    size_t at = std::string::npos;
    for (const char *m : markers)
        at = std::min(at, out.find(m));
    if (at == std::string::npos)
        return "";
    size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return out.substr(start, 4000);
}

static void check_report(proc_harness *p)
{
    if (p->checked)
        return;
    p->checked = true;
    std::string report = sanitizer_report(proc_output(p));
    if (!report.empty())
        ADD_FAILURE() << p->name << " reported a sanitizer finding:\n" << report;
}

static void check_term_exit(proc_harness *p, bool killed, int timeout_ms)
{
    if (!p->own)
        return;
    if (killed)
        ADD_FAILURE() << p->name << " did not leave within " << timeout_ms
                      << " ms of SIGTERM\n" << proc_output(p);
    else if (!WIFEXITED(p->status) || WEXITSTATUS(p->status) != 0)
        ADD_FAILURE() << p->name << " left with "
                      << (WIFEXITED(p->status) ? "exit status " : "signal ")
                      << (WIFEXITED(p->status) ? WEXITSTATUS(p->status) : WTERMSIG(p->status))
                      << " on SIGTERM instead of 0\n" << proc_output(p);
}

static void release_clock(proc_harness *p)
{
    if (p->clock_fd >= 0)
        close(p->clock_fd);
    p->clock_fd = -1;
}

static bool still_running(proc_harness *p)
{
    if (p->pid < 0)
        return false;
    pid_t r = waitpid(p->pid, &p->status, WNOHANG);
    if (r == p->pid) {
        p->pid = -1;
        release_clock(p);
        return false;
    }
    return true;
}

static int exit_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int proc_wait_exit(proc_harness *p, int timeout_ms)
{
    int64_t end = real_ms() + timeout_ms;
    while (still_running(p)) {
        if (real_ms() >= end)
            return -1;
        usleep(10000);
    }
    check_report(p);
    return WIFEXITED(p->status) ? WEXITSTATUS(p->status) : -1;
}

int proc_stop(proc_harness *p, int sig, int timeout_ms)
{
    if (!still_running(p))
        return -1;
    pid_t pid = p->pid;
    /* One signal, to the group when the program leads one: sending it to the group and again
     * to the program would deliver it twice, the second time perhaps while the program is
     * already tearing down what its handler touches. */
    kill(getpgid(pid) == pid ? -pid : pid, sig);
    int64_t end = real_ms() + timeout_ms;
    while (still_running(p) && real_ms() < end)
        usleep(10000);
    bool killed = still_running(p);
    if (killed) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &p->status, 0);
        p->pid = -1;
        release_clock(p);
    }
    check_report(p);
    if (sig == SIGTERM)
        check_term_exit(p, killed, timeout_ms);
    return exit_code(p->status);
}

std::string proc_output(const proc_harness *p)
{
    std::ifstream in(p->out_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* ---------------------------------------------------------------- readiness */

int proc_wait_path(proc_harness *p, const std::string &path, int timeout_ms)
{
    int64_t end = real_ms() + timeout_ms;
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        if (!still_running(p) || real_ms() >= end)
            return -1;
        usleep(10000);
    }
    return 0;
}

/* Looks for a socket bound to the port in /proc/net/{tcp,udp}: asking this way does not
 * disturb the program (a probing connect would count as a client). */
static bool port_in_proc_net(const char *table, int port)
{
    FILE *f = fopen(table, "r");
    if (!f)
        return false;
    char line[512];
    bool found = false;
    char want[8];
    snprintf(want, sizeof want, ":%04X", port);
    while (!found && fgets(line, sizeof line, f)) {
        char local[64] = "";
        if (sscanf(line, "%*d: %63s", local) == 1 && strstr(local, want) &&
            strlen(strstr(local, want)) == strlen(want))
            found = true;
    }
    fclose(f);
    return found;
}

static int wait_port(proc_harness *p, const char *t4, const char *t6, int port, int timeout_ms)
{
    int64_t end = real_ms() + timeout_ms;
    while (!port_in_proc_net(t4, port) && !port_in_proc_net(t6, port)) {
        if (!still_running(p) || real_ms() >= end)
            return -1;
        usleep(10000);
    }
    return 0;
}

int proc_count_output(const proc_harness *p, const std::string &text)
{
    std::string out = proc_output(p);
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        n++;
    return n;
}

int proc_wait_output(proc_harness *p, const std::string &text, int timeout_ms, int times)
{
    int64_t end = real_ms() + timeout_ms;
    while (proc_count_output(p, text) < times) {
        if (!still_running(p) || real_ms() >= end)
            return proc_count_output(p, text) < times ? -1 : 0;
        usleep(10000);
    }
    return 0;
}

/* ---------------------------------------------------------------- answers */

static sockaddr_in loopback(int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

/* What comes on fd within ms, or "" (also when the peer closed or refused). */
static std::string answer_within(int fd, int ms)
{
    pollfd pfd{ fd, POLLIN, 0 };
    if (poll(&pfd, 1, ms) != 1)
        return "";
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

int proc_wait_udp_answer(proc_harness *p, int port, const std::string &probe,
                         const proc_answer_check &good, int timeout_ms)
{
    /* One socket for every try: a late answer to an earlier probe counts as well. */
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to = loopback(port);
    int64_t end = real_ms() + timeout_ms;
    int rc = -1;
    while (rc < 0 && still_running(p) && real_ms() < end) {
        sendto(fd, probe.data(), probe.size(), 0, (sockaddr *)&to, sizeof to);
        std::string got = answer_within(fd, 200);
        if (!got.empty() && (!good || good(got)))
            rc = 0;
    }
    close(fd);
    return rc;
}

int proc_wait_tcp_answer(proc_harness *p, int port, const std::string &probe,
                         const proc_answer_check &good, int timeout_ms)
{
    int64_t end = real_ms() + timeout_ms;
    while (still_running(p) && real_ms() < end) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in to = loopback(port);
        bool ok = connect(fd, (sockaddr *)&to, sizeof to) == 0;
        if (ok && !probe.empty()) {
            std::string got;
            ok = write(fd, probe.data(), probe.size()) == (ssize_t)probe.size() &&
                 !(got = answer_within(fd, 1000)).empty() && (!good || good(got));
        }
        close(fd);
        if (ok)
            return 0;
        usleep(200 * 1000);
    }
    return -1;
}

/* ---------------------------------------------------------------- the driven clock */

int proc_advance(proc_harness *p, int64_t ms, int timeout_ms)
{
    if (p->clock_fd < 0 || ms < 0)
        return -1;
    std::string move = "+" + std::to_string(ms) + "\n";
    if (write(p->clock_fd, move.data(), move.size()) != (ssize_t)move.size())
        return -1;
    int64_t end = real_ms() + timeout_ms;
    for (;;) {
        int unread = 0;
        if (ioctl(p->clock_fd, FIONREAD, &unread) < 0)
            return -1;
        if (unread == 0)
            return 0;
        if (!still_running(p) || real_ms() >= end)
            return -1;
        usleep(1000);
    }
}

int proc_wait_tcp_port(proc_harness *p, int port, int timeout_ms)
{
    return wait_port(p, "/proc/net/tcp", "/proc/net/tcp6", port, timeout_ms);
}

int proc_wait_udp_port(proc_harness *p, int port, int timeout_ms)
{
    return wait_port(p, "/proc/net/udp", "/proc/net/udp6", port, timeout_ms);
}

/* ---------------------------------------------------------------- private network */

static int write_file(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return -1;
    ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text) ? 0 : -1;
}

int proc_private_netns(void)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return -1;
    char map[64];
    snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
    write_file("/proc/self/uid_map", map);
    write_file("/proc/self/setgroups", "deny");
    snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
    write_file("/proc/self/gid_map", map);

    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    int rc = ioctl(s, SIOCGIFFLAGS, &ifr);
    if (rc == 0) {
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        rc = ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    close(s);
    return rc == 0 ? 0 : -1;
}

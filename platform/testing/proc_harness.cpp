/*
 * proc_harness - start, watch and stop programs under test.
 * Readiness is polled every 10 ms against the real clock: these tests run real programs, so
 * the fake clock cannot help; every wait has a deadline so a hung program fails the test
 * instead of hanging the suite.
 */
#include "testing/proc_harness.h"

#include <gtest/gtest.h>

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

/* ---------------------------------------------------------------- start and stop */

int proc_start(proc_harness *p, const std::vector<std::string> &argv,
               const std::string &device_root, const std::vector<std::string> &env)
{
    if (argv.empty())
        return -1;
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
    pid_t pid = fork();
    if (pid < 0) {
        close(out);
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
        for (const auto &e : env)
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

static bool still_running(proc_harness *p)
{
    if (p->pid < 0)
        return false;
    pid_t r = waitpid(p->pid, &p->status, WNOHANG);
    if (r == p->pid) {
        p->pid = -1;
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

int proc_wait_output(proc_harness *p, const std::string &text, int timeout_ms)
{
    int64_t end = real_ms() + timeout_ms;
    while (proc_output(p).find(text) == std::string::npos) {
        if (!still_running(p) || real_ms() >= end)
            return proc_output(p).find(text) == std::string::npos ? -1 : 0;
        usleep(10000);
    }
    return 0;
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

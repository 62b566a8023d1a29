/*
 * proc_harness - process-level tests: run a program (ours or a real peer such as sipp) the way
 * the device would, in a private directory, and stop it again.
 * Each program gets its own DEVICE_ROOT, so its fixed device paths ("/tmp/panod.0", "/etc/ipin")
 * land in the test's directory.  Waiting for readiness polls with a deadline and gives up on its
 * own; a program that is still running at the end is stopped by its pid, never by name.  What it
 * printed is kept in a file and is part of every failure message.
 *
 * What the harness holds every program to, failing the running test otherwise:
 * - A sanitizer report (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer) in what it
 *   printed, checked once it has ended, through proc_stop or proc_wait_exit.  Programs must keep
 *   their standard error, where the sanitizers write.
 * - One of ours (started from this build tree, or marked `own`) stopped with SIGTERM must leave
 *   by itself with exit status 0 within the stop time-out: that is when the leak checker runs,
 *   and a program killed by the signal, or by SIGKILL after the time-out, hides its leaks.
 *
 * On a busy machine a program may take seconds to get going: a test waits for what it can see
 * (a path, a port that answers, a line of output) with PROC_WAIT_MS, one generous deadline that
 * costs nothing when the machine is idle.  A test never waits for the program's own timers in
 * real time: it sets `driven_clock` before proc_start, and the program's clock then stands
 * still until proc_advance moves it (base/ptime.h), so a time-out fires exactly when the test
 * says and never because the machine was slow.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

/* The deadline of a wait for something that must come: long enough for a loaded machine. */
constexpr int PROC_WAIT_MS = 30000;

/* Marks a test suite whose tests start programs, one line at file scope of its tests:
 *     PROCESS_TESTS(LineProcess);
 * CTest labels the suite's tests "process" (ctest -L process runs them, ctest -LE process the
 * rest), and proc_start fails a test whose suite is not marked, so no process test goes
 * unlabelled. */
#define PROCESS_TESTS(suite) \
    [[maybe_unused]] static const bool proc_marked_##suite = proc_mark_suite(#suite)
bool proc_mark_suite(const char *suite);

/* A private directory, removed with everything in it when the record goes. */
struct test_dir {
    std::string path;
    test_dir();
    ~test_dir();
    test_dir(const test_dir &) = delete;
    test_dir &operator=(const test_dir &) = delete;
    std::string sub(const char *rel) const;   /* path + "/" + rel, parent folders created */
};

struct proc_harness {
    pid_t       pid = -1;          /* -1 before start and after stop */
    std::string name;              /* argv[0], for messages */
    std::string device_root;       /* DEVICE_ROOT given to the program */
    std::string out_path;          /* its standard output and error */
    int         status = 0;        /* wait status once it has ended */
    bool        own = false;       /* ours: must leave with 0 on SIGTERM; proc_start sets it for
                                      programs of this build tree, a test may change it after */
    bool        checked = false;   /* its output has been searched for sanitizer reports */
    bool        driven_clock = false;   /* set before proc_start: its clock moves only by
                                           proc_advance (fit for programs on the event loop,
                                           whose timers fire once their deadline is reached;
                                           voxua's fire only once it is passed, so a timer due
                                           at once waits there for the next move) */
    std::string clock_path;        /* the clock's FIFO, when driven */
    int         clock_fd = -1;     /* the test's end of it */
};

/* Starts argv (argv[0] found on PATH or given as a path) with DEVICE_ROOT = device_root (when
 * not empty), extra "NAME=value" environment entries and its output in a file under
 * device_root (or /tmp when empty).  0, or -1 when it cannot be started. */
int proc_start(proc_harness *p, const std::vector<std::string> &argv,
               const std::string &device_root, const std::vector<std::string> &env = {});

/* Waits until a Unix socket, a TCP listener or a UDP socket on 127.0.0.1 port exists, or the
 * program has ended, or timeout_ms has passed.  0 when ready, -1 otherwise. */
int proc_wait_path(proc_harness *p, const std::string &path, int timeout_ms = PROC_WAIT_MS);
int proc_wait_tcp_port(proc_harness *p, int port, int timeout_ms = PROC_WAIT_MS);
int proc_wait_udp_port(proc_harness *p, int port, int timeout_ms = PROC_WAIT_MS);

/* A peer is ready when it answers, not when it has bound its port (a server may bind, then
 * read its configuration or start its helpers).  These ask 127.0.0.1:port again every 200 ms
 * until an answer passes `good` (any answer when empty), the program ends or timeout_ms has
 * passed.  UDP: probe is sent as one datagram and the answer is the first datagram back.
 * TCP: the connection must be taken; with a probe, it is sent and the answer is what comes
 * back first.  0 when it answered, -1 otherwise. */
using proc_answer_check = std::function<bool(const std::string &answer)>;
int proc_wait_udp_answer(proc_harness *p, int port, const std::string &probe,
                         const proc_answer_check &good = {}, int timeout_ms = PROC_WAIT_MS);
int proc_wait_tcp_answer(proc_harness *p, int port, const std::string &probe = "",
                         const proc_answer_check &good = {}, int timeout_ms = PROC_WAIT_MS);

/* Waits until what the program printed holds text (times times).  0, or -1 when it ended or
 * timeout_ms passed first. */
int proc_wait_output(proc_harness *p, const std::string &text, int timeout_ms = PROC_WAIT_MS,
                     int times = 1);
/* How many times text occurs in what the program printed so far. */
int proc_count_output(const proc_harness *p, const std::string &text);

/* Moves the clock of a program started with driven_clock by ms, and waits until the program
 * has taken the move in (its timers that fall due then fire at once, or on its next turn).
 * 0, or -1 when its clock is not driven, it ended, or it did not read the move in
 * timeout_ms. */
int proc_advance(proc_harness *p, int64_t ms, int timeout_ms = PROC_WAIT_MS);

/* Waits for the program to end by itself; its exit code, or -1 on time-out or when killed by a
 * signal.  A sanitizer report in its output fails the test. */
int proc_wait_exit(proc_harness *p, int timeout_ms);

/* Sends sig (SIGTERM by default), waits up to timeout_ms, then SIGKILL.  Returns the exit code,
 * 128 + signal when a signal ended it, or -1 when it was not running.  A sanitizer report in
 * its output fails the test, and so does one of ours that does not leave with status 0 on
 * SIGTERM. */
int proc_stop(proc_harness *p, int sig = 15, int timeout_ms = PROC_WAIT_MS);

/* What the program printed so far. */
std::string proc_output(const proc_harness *p);

/* Moves the calling test process into a private user and network namespace with loopback up,
 * so fixed ports (5060, 80) cannot clash with anything else on the machine; programs started
 * afterwards share it.  0, or -1 when namespaces are not available (the test should skip).
 * Call it before any thread is started. */
int proc_private_netns(void);

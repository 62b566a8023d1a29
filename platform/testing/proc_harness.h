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
 */
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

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
};

/* Starts argv (argv[0] found on PATH or given as a path) with DEVICE_ROOT = device_root (when
 * not empty), extra "NAME=value" environment entries and its output in a file under
 * device_root (or /tmp when empty).  0, or -1 when it cannot be started. */
int proc_start(proc_harness *p, const std::vector<std::string> &argv,
               const std::string &device_root, const std::vector<std::string> &env = {});

/* Waits until a Unix socket, a TCP listener or a UDP socket on 127.0.0.1 port exists, or the
 * program has ended, or timeout_ms has passed.  0 when ready, -1 otherwise. */
int proc_wait_path(proc_harness *p, const std::string &path, int timeout_ms);
int proc_wait_tcp_port(proc_harness *p, int port, int timeout_ms);
int proc_wait_udp_port(proc_harness *p, int port, int timeout_ms);

/* Waits until what the program printed holds text.  0, or -1 when it ended or timeout_ms
 * passed first. */
int proc_wait_output(proc_harness *p, const std::string &text, int timeout_ms = 5000);

/* Waits for the program to end by itself; its exit code, or -1 on time-out or when killed by a
 * signal.  A sanitizer report in its output fails the test. */
int proc_wait_exit(proc_harness *p, int timeout_ms);

/* Sends sig (SIGTERM by default), waits up to timeout_ms, then SIGKILL.  Returns the exit code,
 * 128 + signal when a signal ended it, or -1 when it was not running.  A sanitizer report in
 * its output fails the test, and so does one of ours that does not leave with status 0 on
 * SIGTERM. */
int proc_stop(proc_harness *p, int sig = 15, int timeout_ms = 10000);

/* What the program printed so far. */
std::string proc_output(const proc_harness *p);

/* Moves the calling test process into a private user and network namespace with loopback up,
 * so fixed ports (5060, 80) cannot clash with anything else on the machine; programs started
 * afterwards share it.  0, or -1 when namespaces are not available (the test should skip).
 * Call it before any thread is started. */
int proc_private_netns(void);

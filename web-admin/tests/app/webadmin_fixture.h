/*
 * webadmin_fixture - webadmin as a program for the process tests: the real binary in a private
 * device root on a free loopback port, curl and raw sockets as its clients.  Each test writes
 * the web root it needs; the server is stopped by its pid with SIGTERM at the end and must
 * leave with status 0.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/proc_harness.h"

/* The program under test: the build's, or another one named by WEBADMIN_UNDER_TEST (an older
 * build, to see a test fail where a fault is still there). */
std::string webadmin_binary(void);
int         free_port(void);
std::string slurp(const std::string &path);
bool        exists(const std::string &path);
std::string run_command(const std::string &cmd);

struct http_reply {
    int          code = 0;     /* 0: no answer at all */
    std::string  head;         /* status line and headers, as curl saw them */
    std::string  body;
    std::string  curl_err;

    /* The value of the first header of that name, or "<none>". */
    std::string header(const char *name) const;
};

class WebadminTest : public ::testing::Test {
protected:
    test_dir      dir;               /* DEVICE_ROOT; the web root is www/ in it */
    std::string   root = dir.path + "/www";
    proc_harness  srv;
    int           port = free_port();

    void SetUp() override;
    void TearDown() override;

    /* Writes a file under the device root; its path. */
    std::string put(const std::string &rel, const std::string &text);

    /* Starts webadmin on 127.0.0.1 and the test's port with its own web root, then args. */
    void start(const std::vector<std::string> &args = {});
    void start_argv(const std::vector<std::string> &argv, int listen_port);

    /* The next start takes another port: the readiness wait would take the closed
     * connections the last server leaves on its port (TIME_WAIT) for a listener. */
    void stop();

    http_reply curl(const std::string &path, const std::string &args = "", int at_port = 0);

    /* A raw connection to the server (blocking), or -1. */
    int connect_raw(int rcvbuf = 0);

    /* Sends req on a new connection and reads the answer to its end (at most 20 s). */
    std::string raw_exchange(const std::string &req);
};

/* Sends everything on fd; false when the peer went away. */
bool send_all(int fd, const std::string &data);

/* Reads fd to its end, at most timeout_ms (real time) in all. */
std::string read_to_end(int fd, int timeout_ms = 20000);

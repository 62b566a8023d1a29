/*
 * httpd_fixture - a server on a loopback port and a raw client socket, both in the test's one
 * thread.  The client sends its whole request and shuts its sending side, so the server's reads
 * end at once instead of waiting for silence; the response is read back after the request ended.
 * The fake clock fixes the Date header, and SIGPIPE is ignored as the program does.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "httpd/httpd_private.h"
#include "testing/proc_harness.h"

class HttpdTest : public ::testing::Test {
protected:
    httpd_server *server = nullptr;
    int           port = 0;
    int           client = -1;
    test_dir      dir;
    std::string   access_text, error_text;   /* what the logs got, after end() */

    void SetUp() override;
    void TearDown() override;

    /* Connects, sends req, and reads it: httpdReadRequest's result. */
    int read_only(const std::string &req);
    /* Ends the request and returns everything the client received. */
    std::string end();
    /* The whole exchange: read, process when the read succeeded, end. */
    std::string serve(const std::string &req);

    /* Another client connected to the server (the caller closes it), or -1. */
    int connect_to();
    /* One pass of httpdGetConnection that does not wait. */
    int get_now();
    /* access_text and error_text as the logs stand now. */
    void refresh_logs();

    /* The values of a variable, first to last; empty when it is missing. */
    std::vector<std::string> values(const char *name);

    /* Writes a file under dir with the given modification time (seconds, UTC). */
    std::string put_file(const char *rel, const std::string &data, time_t mtime = 981173106);

private:
    char  *access_buf = nullptr, *error_buf = nullptr;
    size_t access_len = 0, error_len = 0;
};

/* A GET of path with optional extra header lines (each ending in "\r\n"). */
std::string get_request(const std::string &path, const std::string &headers = "");

/* The head the server writes before a body, with the fake clock's Date. */
std::string expected_head(const std::string &status, const std::string &type,
                          const std::string &extra = "", const std::string &length_lines = "");

/* Sends everything on fd; false when the peer went away. */
bool send_all(int fd, const std::string &data);
/* Reads fd to its end. */
std::string read_all(int fd);

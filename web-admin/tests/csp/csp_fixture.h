/*
 * csp_fixture - server pages run inside the test process.
 * A page is a file in a private directory, which is also DEVICE_ROOT, so the configuration
 * store and the DSP control devices the page touches are the test's own.  The page answers a
 * server whose client connection is one end of a socketpair; after the page the request is
 * ended and the other end read to its close, so the test sees exactly the bytes a browser
 * would.  Bytes the client sends (client_data) are in the socket before the page starts, so a
 * page's reads get them in the sizes it asks for.  Standard error and output are captured while the page runs.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "csp/csp_page.h"
#include "httpd/httpd.h"
#include "testing/proc_harness.h"

struct page_result {
    int          rc = 0;      /* csp_page_exec's result */
    std::string  head;        /* the response head, up to its empty line; "" when none went */
    std::string  body;
    std::string  err;         /* standard error during the run */
    std::string  out;         /* standard output during the run */
};

class CspPageTest : public ::testing::Test {
protected:
    test_dir                   dir;
    httpd_server              *server = nullptr;
    std::unique_ptr<csp_page>  page;        /* the last page run, for its locals */
    std::string                client_data; /* what the client sends before the next run (a
                                               request body); its sending side is then shut */
    std::string                buffered;    /* bytes already in the server's input buffer when
                                               the page starts, as the head's read leaves them */

    void SetUp() override;
    void TearDown() override;

    /* Writes text to dir/rel and returns its path. */
    std::string put(const char *rel, const std::string &text);

    /* Writes text as dir/page.csp and runs it. */
    page_result run(const std::string &text);

    /* Runs the page source at path (a file, or a member of an archive). */
    page_result run_path(const std::string &path);

    /* A request variable for the next run. */
    void request_var(const char *name, const char *value);

    /* The value of the last page's local, or "<none>". */
    std::string local(const char *name);
};

/* Captures standard error and output of this process between start and stop. */
struct stdio_capture {
    FILE   *saved_err = nullptr, *saved_out = nullptr;
    char   *err_buf = nullptr, *out_buf = nullptr;
    size_t  err_len = 0, out_len = 0;
    void start();
    void stop(std::string *err, std::string *out);
};

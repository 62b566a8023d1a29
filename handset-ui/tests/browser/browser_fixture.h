/*
 * The browser's tests: a browser record made as the browser's creation makes it (its own
 * client for 127.0.0.1 on the scripted server's port, a ring of 16 slots of 1,024 bytes, the
 * command module registered), in a private device root.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/browser.h"
#include "testing/fake_display.h"
#include "testing/http_script.h"
#include "testing/proc_harness.h"

/* The names of the elements of a container by the visiting rule, joined by ','. */
std::string visited_names(mxml_node_t *container);

/* "HTTP/1.0 200 OK" with a Content-Length and body, closed after. */
http_script_reply page_reply(const std::string &body);

/* The request line of a recorded request ("GET /x HTTP/1.0"). */
std::string request_line(const http_seen_request &r);

/* Frees a browser made by browser_fixture_make, its documents and events. */
void browser_fixture_free(browser *b);

/* A browser whose client goes to 127.0.0.1 on port. */
browser *browser_fixture_make(int port);

class BrowserTest : public ::testing::Test {
protected:
    test_dir           dir;
    http_script_server srv;
    browser           *b = nullptr;

    void SetUp() override;
    void TearDown() override;

    /* Starts the scripted server on 127.0.0.1 and makes the browser for its port. */
    void serve(const std::vector<http_script_reply> &replies);
};

/* A browser shown on the recording display server, its loop on the fake clock. */
class NavTest : public BrowserTest {
protected:
    fake_display disp;
    size_t       conn = 0;                  /* the browser's connection to the display */
    size_t       conns = 0;

    void SetUp() override;
    void TearDown() override;

    /* Serves replies, then shows the first page, "/pages/x/a.xml", on a new connection. */
    void show_first(const std::vector<http_script_reply> &replies);

    /* Waits until the browser's connection has sent a packet of that type and payload. */
    bool wait_packet(char type, const std::string &payload);
    bool wait_text(const std::string &text) { return wait_packet('T', text); }

    /* Whether the browser's connection has sent it (of what has arrived so far). */
    bool sent(char type, const std::string &payload);

    /* The payloads of the browser's connection's packets of that type from packet `from` on. */
    std::vector<std::string> payloads(char type, size_t from = 0);
};

/*
 * The engine's tests: a context connected to the recording display server in a private device
 * root, the loop on the fake clock, and handlers that write what they saw into one log.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/ptime.h"
#include "evloop/evloop.h"
#include "testing/fake_display.h"
#include "testing/proc_harness.h"
#include "uiengine/ui_client.h"
#include "uiengine/ui_client_private.h"

/* What the handlers saw, "state:event:data" per line ("-" for no data). */
extern std::vector<std::string> ui_seen;

/* A handler that records and returns 0. */
int ui_record(ui_client *ctx, const char *event, const char *data);

class UiClientTest : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    ui_client    ctx;

    void SetUp() override;
    void TearDown() override;

    /* Runs the loop until the log has n lines; false at the limit. */
    bool run_until_seen(size_t n, int64_t limit_ms = 30000);

    /* Packets of the main connection from index from on, as on the wire. */
    std::vector<std::string> sent(size_t from = 0) { return fake_display_texts(&disp, 0, from); }

    /* Sends a marker on the main connection and waits for it: everything sent before it has
     * come.  The packets before the marker, from index from on, marker dropped. */
    std::vector<std::string> sent_before_mark(size_t from);
};

/*
 * The handset against the web root the phone is given: the build's staged pages and catalogues
 * installed in a private device root as the device has them (/www, /usr/share/locale), the
 * record-database stand-in holding the call records, and the real webadmin serving the root on
 * a free loopback port that stands for the device's port 80.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "browser/browser.h"
#include "testing/proc_harness.h"

/* A call record as the pages read the "calls" table: number, name, start (0: never answered),
 * duration, direction ("O" dialled, "I" received). */
struct call_record {
    const char *number, *name, *start, *duration, *direction;
};

/* Appends the record to the table through the stand-in's socket.  0, or -1. */
int content_add_call(const call_record &c);

/* Frees a browser made by browser_create with filter_exit, its documents and events. */
void content_browser_free(browser *b);

class ContentTest : public ::testing::Test {
protected:
    test_dir     dir;                 /* DEVICE_ROOT */
    proc_harness web, mdbd;
    int          port = -1;

    void SetUp() override;
    void TearDown() override;

    /* Sets the keys in the store and saves it. */
    void store(const std::vector<std::pair<const char *, const char *>> &values);

    /* webadmin on the installed root; DEVICE_PORTS maps the device's port 80 to it. */
    void start_webadmin();
};

/*
 * The memory dial's tests: the main record on the recording display server in a private
 * device root, the loop on the fake clock, a socket standing for voxua that receives "hd" and
 * "hu", a recording dial and a recording audio record.  Keys and typed input go in as panod's
 * packets and are dispatched by the record's own loop.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "testing/fake_display.h"
#include "testing/proc_harness.h"
#include "vop/vopui.h"

/* What the recorders saw, in order: "hd" and "hu" as voxua got them, "dial 1002",
 * "tone 6", "port 48 5". */
extern std::vector<std::string> mem_seen;

class MemoryTest : public ::testing::Test {
public:
    /* Takes in what voxua's socket received so far, into mem_seen. */
    void drain_voxua();

protected:
    test_dir     dir;
    fake_display disp;
    vopui_struct r;
    audio        fake_audio;
    int          voxua_fd = -1;      /* bound at tmp/voxua.sock; vopui's replies go there */
    int          reply_fd = -1;      /* vopui's end for them */
    size_t       mark = 0;           /* packets of the display looked at so far */

    void SetUp() override;
    void TearDown() override;

    void with_audio();
    /* A key as panod sends it ('K'), dispatched before this returns. */
    void key(const std::string &k);
    /* Typed input as panod sends it ('I'), dispatched before this returns. */
    void input(const std::string &text);
    /* Moves the fake clock by ms and runs what falls due. */
    void wait_ms(int ms);
    /* The display packets sent since the last call, as "<type><payload>" ("Tdisp\n...",
     * "M<R<Z 01:..."). */
    std::vector<std::string> screens();
    /* The current state's name ("" before any). */
    std::string state() const;
    /* A location's store values. */
    void set_location(int l, const std::string &number, const std::string &name = "");
    std::string store(const std::string &key) const;
};

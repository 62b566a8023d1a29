/*
 * The admin tests: the main record on the recording display server in a private device root,
 * the loop on the fake clock, panod's packets handed straight to the engine's dispatcher, and
 * a recording idle screen in the table of calls, so that what the states hand to the idle
 * screen can be seen in `admin_seen` ("IDLE .enter", "IDLE OnIncomingCall:12,Alice)").
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "testing/fake_display.h"
#include "testing/proc_harness.h"
#include "vop/vopui.h"

extern std::vector<std::string> admin_seen;
bool admin_seen_has(const std::string &line);

class AdminTest : public ::testing::Test {
protected:
    test_dir     dir;
    fake_display disp;
    vopui_struct r;
    audio        fake_audio;         /* with_audio() puts it in the record */
    size_t       mark = 0;           /* packets already handed out by sent() */

    void SetUp() override;
    void TearDown() override;

    void with_audio();
    /* A key as panod sends it ('K' with the key byte): 'S' SND, 'B' END, 'C' CLR, 'Y' STO,
     * 'V' RCL, 'l'/'r', digits. */
    void key(char k);
    void keys(const std::string &ks);
    /* Typed input at SND ('I'), and a menu line chosen ('C'). */
    void input(const std::string &text);
    void choice(const std::string &line);
    /* Runs the loop for ms of the fake clock. */
    void advance(int ms);
    /* The packets sent to the display since the last call, as on the wire ("T0005hello"). */
    std::vector<std::string> sent();
    /* The payloads of the new packets of one type. */
    std::vector<std::string> sent_of(char type);
    /* The last screen text ('T' or 'w') among the new packets, "" when none. */
    std::string last_screen();
    std::string state() const;
    /* setsyscfg, in this process's view. */
    void set(const char *key, const char *value);
    /* The store file replaced by text ("KEY=value" lines) and read again: a key it does not
     * hold is absent, factory values included. */
    void store(const std::string &text);
    /* The text of the store file under the device root. */
    std::string saved() const;
    /* A file under the device root. */
    void file(const std::string &rel, const std::string &text);
    /* The interface layer's host file of an interface (flags, and the address and mask when
     * given), and its removal: the interface is then unknown. */
    void iface(const char *name, unsigned flags, const char *addr, const char *mask);
    void no_iface(const char *name);
};

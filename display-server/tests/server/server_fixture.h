/*
 * server_fixture - panod's server in this process, on the fake clock, in a private device root,
 * drawing with the block faces; clients connect to it over its real Unix socket.  Every helper
 * runs the loop until nothing more is ready, so a test reads as: the client sends, the server
 * has acted.
 */
#pragma once

#include <string>

#include "server/panod.h"
#include "testing/proc_harness.h"

struct server_env {
    test_dir      dir;
    int           init_rc;
    panod_server *s;
    int           keypad = -1;                      /* the test's end of the keypad FIFO */

    explicit server_env(const char *keypad_faults = nullptr);
    ~server_env();

    int          connect_client();                  /* accepted by the time it returns */
    void         send(int fd, const std::string &bytes);
    void         close_client(int fd);
    std::string  events(int fd);                    /* everything the server wrote so far */
    void         keys(const std::string &script);   /* key words (keypad_script.h) through the
                                                       keypad FIFO; waits move the fake clock */
    unsigned     frames();                          /* pushed to the panel stand-in so far */
    std::string  trace();                           /* the panel stand-in's trace so far */
};

/* A packet as the client writes it: type, four digits, payload. */
std::string packet(char type, const std::string &payload);

/* Where black pixels lie on the panel, as "x0..x1 y0..y1 n": enough to tell one screen of block
 * glyphs from another. */
std::string black_box(void);

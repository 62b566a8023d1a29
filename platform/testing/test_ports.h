/*
 * Free loopback ports for the programs a test starts.  A port the kernel hands out for bind(0)
 * is free when asked for, but between that moment and the program's own bind a test running
 * beside this one may be handed the same port, or a connection may take it as its local port.
 * These come from below the kernel's ephemeral range (which connections and bind(0) draw from),
 * and each is held by a lock file for the life of the test process, so no other test process on
 * the machine is given it while this one may still use it.
 */
#pragma once

/* A port free for both UDP and TCP on 127.0.0.1; -1 when none is left. */
int test_free_port(void);

/* An even port that is free, with its odd neighbour free too (an RTP/RTCP pair); -1 if none. */
int test_free_port_pair(void);

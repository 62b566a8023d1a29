/*
 * peers_fixture - Debian's servers on loopback for the transport's tests: the STUN server
 * (stund, answering on 127.0.0.1 with 127.0.0.2 as its second address) and the SOCKS5 relay
 * (danted, with a test user in a private mount namespace).  Each start returns the port it
 * listens on, or 0 with *why set when the server cannot run here (the test then skips).
 */
#pragma once

#include <string>

#include "testing/proc_harness.h"

int start_stund(proc_harness *srv, const test_dir &dir, std::string *why);
/* The relay's user "relayuser" has the password "secretpw". */
int start_danted(proc_harness *srv, const test_dir &dir, std::string *why);

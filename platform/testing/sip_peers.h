/*
 * sip_peers - the real SIP servers the signalling tests talk to: sipp running a scenario the
 * test suite wrote, and kamailio from a configuration template.  Each runs in the test's own
 * folder on a loopback port the caller picked (sip_peers_free_port), is started through the
 * process harness and stopped by the caller with proc_stop on its pid.  A server that is not
 * installed fails the start with a reason naming the package script.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/proc_harness.h"

/* A UDP port on 127.0.0.1 that nothing holds right now. */
int sip_peers_free_port(void);

/* Waits until a SIP server on 127.0.0.1:port answers an OPTIONS with any response: bound is
 * not ready, a server may take requests (and signals) only once its workers run.  0 or -1. */
int sip_peers_wait_answer(proc_harness *p, int port);

/* sipp with the scenario file on 127.0.0.1:port, with -nostdin and the extra arguments
 * (say "-m", "1", or the address of the far end); waits until the port is bound.  0, or -1
 * with *why set. */
int sip_peers_start_sipp(proc_harness *p, const test_dir &dir, const std::string &scenario, int port,
                         const std::vector<std::string> &extra, std::string *why);

/* kamailio with the configuration template (every "@DIR@" becomes dir, every "@PORT@" the
 * port) and db_text tables copied into dir/db (name, path of the source file); waits until
 * it answers (sip_peers_wait_answer).  0, or -1 with *why set. */
int sip_peers_start_kamailio(proc_harness *p, const test_dir &dir, const std::string &cfg_template,
                             int port, const std::vector<std::pair<std::string, std::string>> &tables,
                             std::string *why);

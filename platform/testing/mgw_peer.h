/*
 * mgw_peer - the stand-in media gateway (platform/mgw) as a test's peer: started in the test's
 * device root on a free TCP port, steered through its control FIFO, read through its
 * JSON-lines log.  Every wait has a deadline.
 * A switch is applied when the gateway has logged it, so mgw_peer_switch returns only then:
 * a request sent afterwards meets the fault.
 */
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/proc_harness.h"

/* One line of the log: a flat object, every value kept as its text (strings unquoted). */
struct json_line {
    std::map<std::string, std::string> fields;
    std::string get(const std::string &key) const;       /* "" when absent */
    long        num(const std::string &key) const;       /* -1 when absent */
    bool        is(const std::string &ev) const { return get("ev") == ev; }
};

/* The objects of a JSON-lines text; lines that are not flat objects are skipped. */
std::vector<json_line> json_lines_parse(const std::string &text);

struct mgw_peer {
    proc_harness proc;
    std::string  bin;                  /* the mgw program */
    std::string  root;                 /* DEVICE_ROOT */
    std::string  log_path;             /* under root */
    std::string  control_path;
    int          tcp_port = 0;
    int          lines = 1;
};

/* A free TCP port on 127.0.0.1 at the time of asking. */
int mgw_free_tcp_port(void);

/* Starts bin in root with `lines` Unix listeners ("/tmp/mg%d"), a free TCP port and extra
 * arguments; waits until it has logged its start.  0 or -1. */
int mgw_peer_start(mgw_peer *g, const std::string &bin, const std::string &root, int lines = 1,
                   const std::vector<std::string> &args = {});
/* Starts it again with the settings of the last start (after mgw_peer_stop). */
int mgw_peer_restart_process(mgw_peer *g, const std::vector<std::string> &args = {});
/* SIGTERM; the exit code (0 for a clean stop) or -1. */
int mgw_peer_stop(mgw_peer *g);
/* Writes one control line and waits until the gateway has logged it; 0 or -1. */
int mgw_peer_switch(mgw_peer *g, const std::string &line, int timeout_ms = PROC_WAIT_MS);
/* The log so far. */
std::vector<json_line> mgw_peer_log(const mgw_peer *g);
/* Waits until `until` holds for the log; 0, or -1 after timeout_ms. */
int mgw_peer_wait(const mgw_peer *g, const std::function<bool(const std::vector<json_line> &)> &until,
                  int timeout_ms = PROC_WAIT_MS);
/* The log lines of one event, in order. */
std::vector<json_line> mgw_peer_events(const mgw_peer *g, const std::string &ev);

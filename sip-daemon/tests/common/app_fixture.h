/*
 * app_fixture - what the start-up tests need around voxua: a private device root with the
 * resolver's files, line sockets in it, free loopback ports, and waiting for a process's log.
 */
#pragma once

#include <string>

#include "testing/proc_harness.h"

/* Writes etc/hosts and etc/resolv.conf under the root and makes its tmp folder. */
void app_device_files(const test_dir &root);
/* A socket file at the device path under the root (as a line's UI or gateway socket). */
void app_socket_file(const test_dir &root, const std::string &device_path);
/* A UDP port on 127.0.0.1 that nothing holds right now. */
int  app_free_udp_port(void);
/* Waits until the program's output holds `text` `times` times (or it ends, or timeout_ms);
 * true when it does. */
bool app_wait_output(proc_harness *p, const std::string &text, int timeout_ms, int times = 1);
/* How many times text occurs in the program's output so far. */
int  app_count_output(const proc_harness *p, const std::string &text);

/*
 * dns_fixture - real and scripted DNS servers for the resolver and SRV tests.
 * The resolver always asks port 53, so these tests move the whole test process into a private
 * user and network namespace first (dns_enter_netns): only its own loopback exists there, so
 * nothing can reach a real network and port 53 is free.  The real server is dnsmasq, on
 * 127.0.0.1; a scripted server is a plain socket the test drives itself, on another loopback
 * address.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/proc_harness.h"

/* Enters the private namespace once per process; 0, or -1 when namespaces are not available. */
int dns_enter_netns(void);

/* dnsmasq on 127.0.0.1:53, authoritative for the records given as its configuration lines. */
struct dns_server {
    test_dir     dir;
    proc_harness proc;
};
/* 0 once it answers on port 53, else -1 with *why filled. */
int  dns_server_start(dns_server *s, const std::vector<std::string> &records, std::string *why);
void dns_server_stop(dns_server *s);

/* Points DEVICE_ROOT at dir and writes its etc/resolv.conf and etc/hosts. */
void dns_device_files(const test_dir &dir, const std::string &resolv_conf, const std::string &hosts);

/* A UDP socket bound to addr:port on loopback, or -1. */
int dns_udp_bind(const char *addr, int port);

/* The name asked by a query, "" when it does not parse. */
std::string dns_query_name(const uint8_t *q, int len);
/* An answer of the given id to a question for qname, with one A record owned by `owner`. */
std::vector<uint8_t> dns_a_answer(uint16_t id, const std::string &qname, const std::string &owner,
                                  const char *ip);

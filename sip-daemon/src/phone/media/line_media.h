/*
 * line_media - a line's watch connection to the media gateway and its gateway client.
 */
#pragma once

#include "runtime/ktimer.h"

struct line;

/* Gateway connection: arms line_connect_mg_timer in LINE_MG_RETRY_MS; 0. */
int line_connect_mg(line *l, ktimer *timer);
/* 0 once connected, 1 to try again after its interval. */
int line_connect_mg_timer(void *l);
/* A socket of `type` connected to a dotted address[:port] or to a Unix socket path; -1 on
 * failure (logged). */
int create_mg_socket(const char *addr, int type);

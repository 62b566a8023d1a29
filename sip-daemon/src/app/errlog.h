/*
 * errlog - voxua's standard error while the main loop runs: buffered, so that the lines of a
 * pass leave in one write instead of one or more writes each, and capped, so that a flood of
 * datagrams cannot fill the device's console or its small log file.
 *
 * The main loop empties the buffer once per pass, before it waits in poll; whatever else waits
 * (a blocking look-up, the gateway's reply) empties it first as well, and so does the end of
 * the process.  The text of every line stays as it was written.
 *
 * The cap counts the bytes written in each minute (on the monotonic clock).  A line that
 * begins once the minute's bytes have reached the cap is dropped and counted; the first write
 * of a later minute, and the stop, begin with one line that says how many were dropped.  A cap
 * of 0 keeps every line.  The cap comes from the store's "SIP_LOG_CAP" (kB a minute, decimal;
 * absent, empty or not a number: ERRLOG_CAP_DEFAULT_KB).
 */
#pragma once

#include <cstddef>

constexpr long ERRLOG_CAP_DEFAULT_KB = 4096;
constexpr long ERRLOG_WINDOW_MS      = 60000;
constexpr size_t ERRLOG_BUFFER       = 32768;

/* The cap in bytes a minute from the store (0: none). */
long errlog_cap_setting(void);

/* Puts the buffered, capped stream in place of stderr (writing to descriptor 2).  0, or -1
 * when it cannot be made (stderr then stays as it was).  A second call only changes the cap. */
int  errlog_start(long cap_bytes);
/* Writes out what is buffered. */
void errlog_flush(void);
/* Writes out what is buffered and the summary of dropped lines, and puts the program's
 * stderr back in place. */
void errlog_stop(void);

/* Lines dropped since the last summary (for tests). */
unsigned long errlog_dropped(void);

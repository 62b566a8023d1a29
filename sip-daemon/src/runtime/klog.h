/*
 * klog - voxua's log lines on standard error: "\e[1;32mfile:line:function():\e[m message".
 * KLOG_SYS appends the system's error text, so call it where errno is still fresh.  KLOG_RED
 * marks important events.  Never pass passwords, credentials or keys to these.  The lines are
 * written by plog (base/plog.h), which also holds the other fixed forms.
 */
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/plog.h"

#define KLOG(fmt, ...) plog(stderr, PLOG_MARKED, PLOG_HERE, fmt "\n", ##__VA_ARGS__)

#define KLOG_SYS(fmt, ...)                                                                  \
    do {                                                                                    \
        int klog_errno_ = errno;   /* before the arguments run: they may touch it */       \
        plog(stderr, PLOG_MARKED, PLOG_HERE, fmt ": %s\n", ##__VA_ARGS__, strerror(klog_errno_)); \
        errno = klog_errno_;                                                                \
    } while (0)

#define KLOG_RED(fmt, ...) \
    plog(stderr, PLOG_MARKED, PLOG_HERE, "\033[1;31m" fmt "\033[m\n", ##__VA_ARGS__)

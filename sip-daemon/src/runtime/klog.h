/*
 * klog - voxua's log lines on standard error: "\e[1;32mfile:line:function():\e[m message".
 * KLOG_SYS appends the system's error text, so call it where errno is still fresh.  KLOG_RED
 * marks important events.  Never pass passwords, credentials or keys to these.
 */
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

#define KLOG(fmt, ...) \
    fprintf(stderr, "\033[1;32m%s:%d:%s():\033[m " fmt "\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

#define KLOG_SYS(fmt, ...)                                                                  \
    do {                                                                                    \
        int klog_errno_ = errno;                                                            \
        fprintf(stderr, "\033[1;32m%s:%d:%s():\033[m " fmt ": %s\n", __FILE__, __LINE__,   \
                __func__, ##__VA_ARGS__, strerror(klog_errno_));                            \
        errno = klog_errno_;                                                                \
    } while (0)

#define KLOG_RED(fmt, ...) \
    fprintf(stderr, "\033[1;32m%s:%d:%s():\033[m \033[1;31m" fmt "\033[m\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

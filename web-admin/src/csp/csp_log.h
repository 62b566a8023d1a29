/*
 * csp_log - the page engine's own messages on standard error: "csp:<function>():<line>: "
 * and the text, which ends with a line feed only where it has one.
 */
#pragma once

#include <cstdio>

#define CSP_LOG(func, fmt, ...) \
    fprintf(stderr, "csp:%s():%d: " fmt, func, __LINE__ __VA_OPT__(,) __VA_ARGS__)

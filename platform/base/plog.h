/*
 * plog - every log and trace line of voxua in one of its fixed forms.
 * A line begins with where it was written: the source file's name (never its path on the
 * machine that built it), the line and the function, in the form the caller names.  The
 * text follows as the caller formats it, line end included, so a trace can be written in
 * pieces.  errno is the same after a call as before it.  Never pass passwords, credentials or
 * keys.  voxua's own modules write through the KLOG macros (runtime/klog.h); the SIP stack,
 * which sits below them, writes its traces here directly.
 */
#pragma once

#include <cstdio>

enum plog_form {
    PLOG_MARKED,     /* "\033[1;32mfile:line:function():\033[m text": the daemon's log line */
    PLOG_TRACE,      /* "file:line:function():text": the stack's traces, without colour */
    PLOG_PLACE,      /* "file:function:line: text": the relay client's and ciphers' failures */
    PLOG_NUMBERED,   /* "file line: text": the parser's and event code's failure prints */
    PLOG_PLAIN,      /* the text alone */
};

struct plog_site {
    const char *file;   /* the source file's name, no folders */
    int         line;   /* or the fixed number a print is known by */
    const char *func;
};

/* Where the macro stands. */
#define PLOG_HERE (plog_site{ __FILE_NAME__, __LINE__, __func__ })

/* Plain prints: trace output, tables, messages without a site. */
#define PLOG_OUT(...) plog(stdout, PLOG_PLAIN, PLOG_HERE, __VA_ARGS__)
#define PLOG_ERR(...) plog(stderr, PLOG_PLAIN, PLOG_HERE, __VA_ARGS__)

/* Writes the site in the form, then the formatted text, to `to`.  Cannot fail (a write that
 * fails is lost, as any log write). */
void plog(FILE *to, plog_form form, plog_site site, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

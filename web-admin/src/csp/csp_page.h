/*
 * csp_page - a running server page: its context, the line scanner and the page output.
 * A page is read one line at a time; '$(expression)' marks are replaced by their values and
 * '<%tag ...>' marks steer the lines (csp_tags.cpp).  A mark ends at the first ')' or '>' of
 * its line, so expressions hold no parentheses and tags no '>'.
 *
 * The trap: values handed out by the filters and the expression evaluator live in static
 * buffers that the next call overwrites.  Copy a value before computing the next one.
 * Everything a page needs lives in the fixed buffers below; nothing is allocated per line.
 */
#pragma once

#include "csp/csp_input.h"
#include "httpd/httpd.h"

constexpr int CSP_LINE_SIZE     = 1024;   /* one page line: 1023 characters with its line end */
constexpr int CSP_CTL_MAX       = 16;     /* open if and for tags at a time */
constexpr int CSP_LOCAL_SLOTS   = 128;
constexpr int CSP_LOCAL_MAX     = 127;    /* locals a page may create */
constexpr int CSP_NAME_SIZE     = 32;     /* a local's name; 32 characters fill it, no NUL */
constexpr int CSP_VALUE_SIZE    = 128;    /* every value: at most 127 characters + NUL */
constexpr int CSP_INCLUDE_MAX   = 16;     /* includes open at once; a page including itself
                                             stops here instead of exhausting the stack */
constexpr int CSP_INCLUDE_PATH  = 255;    /* a joined include path: 254 characters + NUL */
constexpr int CSP_URL_SIZE      = 256;    /* url_encode's result: 255 characters + NUL */
constexpr int CSP_ESCAPE_SIZE   = (CSP_VALUE_SIZE - 1) * 6 + 1;   /* 127 x "&quot;" + NUL */

constexpr int CSP_CTL_IF  = 1;
constexpr int CSP_CTL_FOR = 2;

struct csp_local {
    char name[CSP_NAME_SIZE];     /* compared over CSP_NAME_SIZE characters */
    char value[CSP_VALUE_SIZE];
};

/* One open if or for tag. */
struct csp_ctl {
    int         kind;       /* CSP_CTL_IF or CSP_CTL_FOR */
    int         state;      /* if: -1 inside a region not taken, 0 no branch yet, 1 taken;
                               for: the loop variable's current value */
    int         to;         /* for: the end value */
    int         step;       /* for: 0 for a loop pushed while skipping; its done pops it */
    csp_local  *var;        /* for: the loop variable, one of the page's locals */
    long        position;   /* for: source offset of the text right after the tag */
};

struct csp_page;

/* An output filter: the text to write for a value, in a buffer of the filter's own. */
typedef const char *(*csp_filter)(csp_page *page, const char *text, int length);

struct csp_page {
    csp_input     *input;            /* an include replaces it while the included page runs */
    int            nocache_sent;     /* "Cache-Control: no-cache" added to the response */
    int            skip;             /* inside a branch that is not taken */
    int            output_disabled;  /* literal text is not written; values still are */
    csp_filter     filter;           /* applied to every '$(...)' value; NULL for none */
    httpd_server  *server;           /* whose current request the page answers */
    csp_ctl        ctl_stack[CSP_CTL_MAX];
    csp_ctl       *ctl_top;          /* innermost open tag; NULL when none is open */
    char           line[CSP_LINE_SIZE];
    char          *cursor;           /* next character of line to scan */
    csp_local      locals[CSP_LOCAL_SLOTS];
    int            local_count;
    int            include_depth;    /* includes now running */
};

/* Clears page and sets its source and server; lists the request's variable names on standard
 * output.  0; cannot fail. */
int csp_page_init(csp_page *page, httpd_server *server, csp_input *input);

/* Runs the page to the end of its source: 0, 1 when a tag ended the page (exit, or a method
 * that answered the request itself), -1 on a failure, reported on standard error.  What was
 * written before a failure stays written. */
int csp_page_exec(csp_page *page);

/* Closes the page's source. */
void csp_page_release(csp_page *page);

/* Page output: the first write adds "Cache-Control: no-cache" to the response head, which goes
 * out with it.  httpdWrite's result. */
int csp_write(csp_page *page, const char *data, int length);

/* The local of that name (compared over CSP_NAME_SIZE characters), or NULL. */
csp_local *csp_local_find(csp_page *page, const char *name);

/* A new local with an empty value; name is cut at CSP_NAME_SIZE characters.  NULL when the
 * page has CSP_LOCAL_MAX locals already.  It does not look for one of the same name. */
csp_local *csp_local_add(csp_page *page, const char *name);

/* Runs one control tag, text being what stands between '<%' and '>'.  0 go on, 1 end the page
 * quietly, -1 failure (reported); a method called by the call tag may return other values,
 * which go on. */
int process_ctrl_tag(csp_page *page, const char *text);

/* Sets a gain register of the voice DSP; target is 'n.REGISTER_s' ("0.AFEGC_E"): device n,
 * register CGC, AFEGC or VGC, switch E (enable) or D (disable).  0, also for a register it does
 * not know; -1 when the device cannot be opened or set or the switch is invalid. */
int dsp_gain_setting(const char *target, const char *value);

/* The output filters.  Each result lives in a buffer of the filter's own.
 * xml_escape: at most length characters of text with & < > " ' as entities; the buffer holds
 * any 127-character value whole, and a longer text stops before the first entity or character
 * that would not fit.
 * url_encode: ' ' as '+', letters, digits and . _ - as they are, every other byte as %XX; at
 * most 255 characters, stopping at the first character that would not fit. */
const char *xml_escape(csp_page *page, const char *text, int length);
const char *url_encode(csp_page *page, const char *text);

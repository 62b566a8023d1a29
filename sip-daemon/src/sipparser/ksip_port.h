/*
 * ksip_port - text helpers, quoting and random numbers shared by the whole SIP stack.
 * Texts returned by the _dup, enquote and token operations are on the heap and belong to the
 * caller (free with free()).  The stack's random numbers come from the programs' one source
 * (base/prand.h), which nothing can reseed behind its back, so branches, tags and Call-IDs
 * never repeat because some other module reset the C library's generator.
 */
#pragma once

#include <cstddef>

char *ksip_strncpy(char *dest, const char *src, size_t length);   /* dest holds length + 1 */
char *ksip_strdup(const char *ch);
char *ksip_strdup_range(const char *begin, const char *end);   /* [begin, end) as a new text */
char *ksip_strdup_without_quote(const char *ch);
int   ksip_tolower(char *word);
int   ksip_strcasecmp(const char *s1, const char *s2);
int   ksip_strncasecmp(const char *s1, const char *s2, size_t len);
int   ksip_atoi(const char *number);   /* -1 for NULL and for INT_MIN / INT_MAX */
int   ksip_clrspace(char *word);

/* Cuts the text up to the separator into a new heap token; next points after the separator. */
int   __ksip_set_next_token(char **dest, char *buf, int end_separator, char **next);
const char *__ksip_quote_find(const char *qstring);
char *ksip_enquote(const char *s);
void  ksip_dequote(char *s);
char *__ksip_sdp_append_string(char **string, size_t *size, char *cur, const char *string_to_append);

unsigned int ksip_build_random_number(void);
void  ksip_usleep(int useconds);

/* The stack's trace interface: kept for its callers, it prints nothing. */
void  ksip_trace_initialize_syslog(int level, char *ident);
void  ksip_trace_initialize(int level, void *file);
void  ksip_trace_enable_level(int level);
void  ksip_trace_disable_level(int level);
int   ksip_is_trace_level_activate(int level);
int   ksip_trace(const char *fi, int li, int level, void *f, const char *chfr, ...);

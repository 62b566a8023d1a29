/*
 * evloop_private - what the library's own files share and callers do not see.
 */
#pragma once

/* The name that begins every log line; NULL or "" leaves only the location. */
void evloop_log_set_program(const char *name);

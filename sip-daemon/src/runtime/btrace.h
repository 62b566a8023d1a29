/*
 * btrace - a back-trace of the calling functions, for debugging by hand.
 * btrace_init loads the function symbols of the daemon's own executable (an ELF32 file, as on
 * the device); btrace / btrace_symbols walk the saved frame pointers of the calling thread.  The
 * walk only gives useful answers for code built with frame pointers; it never reads outside
 * the thread's stack.
 */
#pragma once

#include <cstdint>

struct btrace_st {
    char     *name;     /* owned; NULL in the terminating entry */
    uintptr_t start;
    uintptr_t end;      /* start + size, exclusive */
};

/* The device's saved-frame record, three words below the frame pointer. */
struct btrace_frame {
    uintptr_t fp;       /* caller's frame pointer */
    uintptr_t sp;
    uintptr_t lr;       /* return address */
};

constexpr uintptr_t BTRACE_MAX_FRAME_STEP = 1048576;   /* a saved fp further up is garbage */

int  btrace_init(void);                        /* symbols of /proc/<pid>/exe; 0 or -1 */
int  btrace_load_file(const char *path);       /* the same for a given ELF32 executable */
void btrace_free(void);
const char *addr_to_name(uintptr_t address);   /* NULL when no function holds it */

/* Walks from frame pointer `frame` while records lie in [limit, top); returns how many return
 * addresses were stored (at most max).  top 0 means no upper bound but the 1 MiB step rule. */
int __btrace_from(uintptr_t frame, uintptr_t limit, uintptr_t top, uintptr_t *addresses, int max);
int __btrace(uintptr_t *addresses, int max);
int btrace(uintptr_t *addresses, int max);
int btrace_symbols(const char **names, int max);

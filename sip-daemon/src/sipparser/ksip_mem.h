/*
 * ksip_mem - the memory of the SIP records: a message's own arena, or the heap.
 * Every message owns an arena, a few large blocks that are handed out front to back and
 * given back all at once when the message is freed.  The message record and its lists live
 * there, and so does everything a parse of that message makes: its texts, records and list
 * nodes.  Outside a parse the record operations take their memory from the heap, as before.
 *
 * The trap: what the parser stored belongs to the message as a whole.
 * - Release a stored text or record with ksip_mem_free or the record's _free operation, never
 *   with free(): ksip_mem_free knows arena memory and leaves it to the arena.
 * - Nothing taken from a parsed message outlives it: a value that must stay after the message
 *   is freed (or move into another message) is cloned, since the clone operations copy to
 *   the heap.  Values stored into a parsed message by hand (a strdup'd text, a record made
 *   with its _init) are on the heap and are freed with the message as they always were.
 * One thread: the arenas and their index are process-wide and take no lock.
 */
#pragma once

#include <cstddef>

struct ksip_arena;

/* Record memory: from the current arena while one is set (ksip_mem_enter), else the heap.
 * calloc clears; the texts are copies with a NUL added.  NULL when memory runs out. */
void *ksip_mem_malloc(size_t size);
void *ksip_mem_calloc(size_t size);
char *ksip_mem_strdup(const char *text);                  /* NULL for NULL */
char *ksip_mem_strndup(const char *text, size_t length);  /* at most length, up to a NUL */
char *ksip_mem_range(const char *begin, const char *end); /* exactly [begin, end) */

/* Frees heap memory; memory of a live arena is left to its arena.  NULL is ignored. */
void  ksip_mem_free(void *p);
/* 1 when p lies in a live arena. */
int   ksip_mem_in_arena(const void *p);

/* An arena whose first block has room for at least size bytes; NULL when memory runs out. */
ksip_arena *ksip_arena_create(size_t size);
/* Gives back every block; what was allocated in the arena is gone.  NULL is ignored. */
void  ksip_arena_destroy(ksip_arena *arena);
/* Memory from this arena (8-byte aligned); a request too large for a block goes to the heap. */
void *ksip_arena_alloc(ksip_arena *arena, size_t size);
/* Makes sure the next size bytes of requests fit without another block: a parse reserves
 * for its whole message at once.  0, or -1 when memory runs out. */
int   ksip_arena_reserve(ksip_arena *arena, size_t size);
/* Bytes held in the arena's blocks. */
size_t ksip_arena_size(const ksip_arena *arena);

/* Makes arena the current one (NULL: the heap) and returns the one it replaces, for
 * ksip_mem_leave.  Enter and leave pair up around a parse; nothing between them may keep
 * memory that must outlive the arena. */
ksip_arena *ksip_mem_enter(ksip_arena *arena);
void  ksip_mem_leave(ksip_arena *previous);

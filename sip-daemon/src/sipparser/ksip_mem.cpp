/*
 * ksip_mem - message arenas and the index that tells their memory from the heap's.
 * A block is a whole number of 1 KiB granules, aligned to one, so every granule of a block
 * belongs to it alone and no heap block shares it.  The index is a hash set of the granules
 * of every live block: ksip_mem_free looks the pointer's granule up and frees only what is
 * not there.  Freeing a message walks its records as before (a value stored by hand must
 * still go back to the heap), so the block found last is tried before the index: the records
 * of one message sit side by side.
 *
 * Under AddressSanitizer each allocation is followed by a poisoned gap and the unused rest
 * of a block stays poisoned, so a parser that overruns a text is still caught although the
 * texts share a block.
 */
#include "sipparser/ksip_mem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KSIP_MEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KSIP_MEM_ASAN 1
#endif
#endif

#ifdef KSIP_MEM_ASAN
#include <sanitizer/asan_interface.h>
constexpr size_t KSIP_MEM_REDZONE = 16;   /* poisoned gap behind every allocation */
#define KSIP_POISON(p, n)   ASAN_POISON_MEMORY_REGION(p, n)
#define KSIP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
constexpr size_t KSIP_MEM_REDZONE = 0;
#define KSIP_POISON(p, n)   ((void)(p), (void)(n))
#define KSIP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

constexpr unsigned  KSIP_MEM_GRANULE_SHIFT = 10;
constexpr size_t    KSIP_MEM_GRANULE = (size_t)1 << KSIP_MEM_GRANULE_SHIFT;
constexpr size_t    KSIP_ARENA_LARGE = 2048;        /* larger requests that do not fit: heap */
constexpr size_t    KSIP_ARENA_MIN_BLOCK = 2048;    /* a block added while allocating */
constexpr size_t    KSIP_ARENA_MAX_BLOCK = 65536;   /* growth stops doubling here */
constexpr size_t    KSIP_INDEX_START = 64;          /* slots of a new index; a power of two */

struct arena_block {
    arena_block *next;   /* the block made before this one; NULL for the first */
    size_t       size;   /* bytes, header included; a multiple of the granule */
};

struct ksip_arena {
    char        *pos;      /* next free byte of the newest block */
    char        *end;      /* end of the newest block */
    arena_block *blocks;   /* newest first; the last one holds this record */
    size_t       held;     /* bytes of all blocks */
};

static size_t    round_up(size_t n, size_t to);
static uintptr_t granule_of(const void *p);
static size_t    index_slot(uintptr_t key);
static int       index_grow(void);
static int       index_add_block(const arena_block *b);
static void      index_remove(uintptr_t key);
static void      index_remove_block(const arena_block *b);
static bool      lookup(const void *p);
static inline bool owned(const void *p);
static arena_block *block_new(size_t size);
static void      block_free(arena_block *b);
static int       arena_add_block(ksip_arena *a, size_t room);
static void     *arena_alloc_slow(ksip_arena *a, size_t size);

/* ---------------------------------------------------------------- the granule index */

struct index_slot_t {
    uintptr_t          granule;   /* 0 marks a free slot */
    const arena_block *block;     /* the block the granule belongs to */
};

static index_slot_t *index_slots;
static size_t        index_mask;      /* slots - 1 */
static size_t        index_used;
static uintptr_t     last_start;      /* the block found last: [last_start, + last_size) */
static size_t        last_size;       /* 0: none */
static ksip_arena   *current;         /* where ksip_mem_* allocate; NULL: the heap */

static size_t round_up(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

/* Never 0 for a real address: the first granule of the address space is never mapped. */
static uintptr_t granule_of(const void *p)
{
    return (uintptr_t)p >> KSIP_MEM_GRANULE_SHIFT;
}

static size_t index_slot(uintptr_t key)
{
    return (size_t)((key * UINT64_C(0x9E3779B97F4A7C15)) >> 20) & index_mask;
}

/* Doubles the index (or makes the first one) and puts every key back.  0 or -1. */
static int index_grow(void)
{
    size_t old_slots = index_slots ? index_mask + 1 : 0;
    size_t slots = old_slots ? old_slots * 2 : KSIP_INDEX_START;
    auto *fresh = static_cast<index_slot_t *>(calloc(slots, sizeof(index_slot_t)));
    if (!fresh)
        return -1;
    index_slot_t *old = index_slots;
    index_slots = fresh;
    index_mask = slots - 1;
    for (size_t i = 0; i < old_slots; i++) {
        if (!old[i].granule)
            continue;
        size_t s = index_slot(old[i].granule);
        while (index_slots[s].granule)
            s = (s + 1) & index_mask;
        index_slots[s] = old[i];
    }
    free(old);
    return 0;
}

/* Every granule of the block; -1 (nothing added) when the index cannot grow. */
static int index_add_block(const arena_block *b)
{
    size_t granules = b->size >> KSIP_MEM_GRANULE_SHIFT;
    while (!index_slots || (index_used + granules) * 2 > index_mask + 1)
        if (index_grow() < 0)
            return -1;
    uintptr_t first = granule_of(b);
    for (size_t g = 0; g < granules; g++) {
        size_t s = index_slot(first + g);
        while (index_slots[s].granule)
            s = (s + 1) & index_mask;
        index_slots[s] = { first + g, b };
    }
    index_used += granules;
    return 0;
}

/* Linear probing without tombstones: the keys behind the gap move up into it when their
 * home slot lies at or before the gap, so every lookup still ends at the first free slot. */
static void index_remove(uintptr_t key)
{
    size_t s = index_slot(key);
    while (index_slots[s].granule != key)
        s = (s + 1) & index_mask;
    size_t gap = s;
    for (size_t next = (gap + 1) & index_mask; index_slots[next].granule;
         next = (next + 1) & index_mask) {
        size_t home = index_slot(index_slots[next].granule);
        /* Movable when home is not within (gap, next], cyclically. */
        bool between = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
        if (!between) {
            index_slots[gap] = index_slots[next];
            gap = next;
        }
    }
    index_slots[gap] = { 0, nullptr };
    index_used--;
}

static void index_remove_block(const arena_block *b)
{
    if (last_start == (uintptr_t)b)
        last_size = 0;
    uintptr_t first = granule_of(b);
    for (size_t g = 0; g < b->size >> KSIP_MEM_GRANULE_SHIFT; g++)
        index_remove(first + g);
}

/* The block found last is tried first: the values of one record, and the records of one
 * message, are mostly in the same block. */
static inline bool owned(const void *p)
{
    return (uintptr_t)p - last_start < last_size || (p && index_used && lookup(p));
}

int ksip_mem_in_arena(const void *p)
{
    return owned(p) ? 1 : 0;
}

static bool lookup(const void *p)
{
    uintptr_t key = granule_of(p);
    for (size_t s = index_slot(key); index_slots[s].granule; s = (s + 1) & index_mask) {
        if (index_slots[s].granule == key) {
            last_start = (uintptr_t)index_slots[s].block;
            last_size = index_slots[s].block->size;
            return true;
        }
    }
    return false;
}

/* ---------------------------------------------------------------- blocks and arenas */

/* The path of almost every allocation: the newest block has room. */
static inline void *take(ksip_arena *a, size_t size)
{
    size_t need = round_up(size ? size : 1, 8) + KSIP_MEM_REDZONE;
    if ((size_t)(a->end - a->pos) < need)
        return arena_alloc_slow(a, size);
    char *p = a->pos;
    a->pos += need;
    KSIP_UNPOISON(p, size);
    return p;
}

/* A block of size bytes (a multiple of the granule), indexed; NULL when memory runs out. */
static arena_block *block_new(size_t size)
{
    auto *b = static_cast<arena_block *>(aligned_alloc(KSIP_MEM_GRANULE, size));
    if (!b)
        return nullptr;
    b->size = size;
    b->next = nullptr;
    if (index_add_block(b) < 0) {
        free(b);
        return nullptr;
    }
    KSIP_POISON(reinterpret_cast<char *>(b + 1), size - sizeof *b);
    return b;
}

static void block_free(arena_block *b)
{
    index_remove_block(b);
    KSIP_UNPOISON(b, b->size);
    free(b);
}

ksip_arena *ksip_arena_create(size_t size)
{
    size_t head = round_up(sizeof(arena_block) + sizeof(ksip_arena), 16);
    arena_block *b = block_new(round_up(head + size + KSIP_MEM_REDZONE, KSIP_MEM_GRANULE));
    if (!b)
        return nullptr;
    char *base = reinterpret_cast<char *>(b);
    KSIP_UNPOISON(base + sizeof *b, sizeof(ksip_arena));
    auto *a = reinterpret_cast<ksip_arena *>(base + sizeof *b);
    a->blocks = b;
    a->pos = base + head;
    a->end = base + b->size;
    a->held = b->size;
    return a;
}

void ksip_arena_destroy(ksip_arena *arena)
{
    if (!arena)
        return;
    if (current == arena)
        current = nullptr;
    arena_block *b = arena->blocks;   /* the record lives in the last block: read it first */
    while (b) {
        arena_block *next = b->next;
        block_free(b);
        b = next;
    }
}

/* A new newest block with at least room free bytes; what the old one had left is given up. */
static int arena_add_block(ksip_arena *a, size_t room)
{
    arena_block *b = block_new(round_up(sizeof(arena_block) + room, KSIP_MEM_GRANULE));
    if (!b)
        return -1;
    b->next = a->blocks;
    a->blocks = b;
    a->pos = reinterpret_cast<char *>(b + 1);
    a->end = reinterpret_cast<char *>(b) + b->size;
    a->held += b->size;
    return 0;
}

/* The request that does not fit the newest block: a larger one, or the heap. */
static void *arena_alloc_slow(ksip_arena *a, size_t size)
{
    if (size > KSIP_ARENA_LARGE)
        return malloc(size);
    size_t need = round_up(size ? size : 1, 8) + KSIP_MEM_REDZONE;
    size_t room = a->held / 2;
    room = room < KSIP_ARENA_MIN_BLOCK ? KSIP_ARENA_MIN_BLOCK : room;
    room = room > KSIP_ARENA_MAX_BLOCK ? KSIP_ARENA_MAX_BLOCK : room;
    if (arena_add_block(a, room < need ? need : room) < 0)
        return nullptr;
    return take(a, size);
}

void *ksip_arena_alloc(ksip_arena *a, size_t size)
{
    return take(a, size);
}

int ksip_arena_reserve(ksip_arena *a, size_t size)
{
    if ((size_t)(a->end - a->pos) >= size)
        return 0;
    return arena_add_block(a, size);
}

size_t ksip_arena_size(const ksip_arena *a)
{
    return a ? a->held : 0;
}

ksip_arena *ksip_mem_enter(ksip_arena *arena)
{
    ksip_arena *previous = current;
    current = arena;
    return previous;
}

void ksip_mem_leave(ksip_arena *previous)
{
    current = previous;
}

/* ---------------------------------------------------------------- record memory */

void *ksip_mem_malloc(size_t size)
{
    return current ? take(current, size) : malloc(size);
}

void *ksip_mem_calloc(size_t size)
{
    if (!current)
        return calloc(1, size);
    void *p = take(current, size);
    if (p)
        memset(p, 0, size);
    return p;
}

char *ksip_mem_range(const char *begin, const char *end)
{
    size_t length = (size_t)(end - begin);
    auto *s = static_cast<char *>(current ? take(current, length + 1) : malloc(length + 1));
    if (!s)
        return nullptr;
    memcpy(s, begin, length);
    s[length] = '\0';
    return s;
}

char *ksip_mem_strndup(const char *text, size_t length)
{
    return ksip_mem_range(text, text + strnlen(text, length));
}

char *ksip_mem_strdup(const char *text)
{
    return text ? ksip_mem_range(text, text + strlen(text)) : nullptr;
}

void ksip_mem_free(void *p)
{
    if (!owned(p))
        free(p);
}

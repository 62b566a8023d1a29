/*
 * phbook - the handset's phone book file: fixed 256-byte records, record 0 the header and
 * records 1 to 200 the entries, chained into two singly linked lists inside the file (the
 * entries in use, newest first, and the free records).  Every operation opens and closes the
 * file itself; nothing of it stays in memory between calls.
 *
 * What a caller can get wrong:
 * - Paths are device paths: they go through devpath(), so a host keeps the file under its
 *   DEVICE_ROOT.
 * - The file lies in the directory of another daemon, which writes it too, so its chains may
 *   be damaged: every walk stops after PHBOOK_MAX_ENTRIES steps, and a record number outside
 *   1..200 (the header is record 0) is never taken as an entry.
 * - Text fields of exactly their width carry no NUL: read them with phbook_text().
 * Results: 0 done, -1 failed (logged "SYS ERROR: %m" where a system call failed).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t      PHBOOK_RECORD      = 256;   /* every record, the header included */
constexpr int         PHBOOK_MAX_ENTRIES = 200;   /* records 1..200; also the longest walk */
constexpr size_t      PHBOOK_TEXT        = 32;    /* name, number, extra1, extra2 */
constexpr size_t      PHBOOK_NOTE        = 120;
constexpr const char *PHBOOK_MAGIC       = "PHNBOOK";   /* with its NUL: 8 bytes */
constexpr const char *PHBOOK_PATH        = "/var/lib/vop/phonebook.db";

/* Record 0.  16-bit numbers are kept as two bytes, least significant first. */
struct phbook_header {
    char    magic[8];            /* "PHNBOOK" and its NUL */
    uint8_t count[2];            /* entries in use */
    uint8_t first_used[2];       /* first entry in use; 0 when none */
    uint8_t first_free[2];       /* first free record; 0 when none */
    uint8_t zero[242];
};

/* Records 1..count. */
struct phbook_entry {
    uint8_t in_use;              /* 1 in use, 0 free */
    uint8_t zero[3];
    uint8_t no[2];               /* the record's own number */
    uint8_t next[2];             /* next record of the same list; 0 ends it */
    char    name[PHBOOK_TEXT];
    char    number[PHBOOK_TEXT];
    char    extra1[PHBOOK_TEXT];
    char    extra2[PHBOOK_TEXT];
    char    note[PHBOOK_NOTE];
};

static_assert(sizeof(phbook_header) == PHBOOK_RECORD, "the header is one record");
static_assert(sizeof(phbook_entry) == PHBOOK_RECORD, "an entry is one record");

/* A match for enum_phonebook: 0 accepts the entry, -1 refuses it. */
typedef int (*phbook_match)(const phbook_entry *entry, const void *key);

/* Makes the file with `entries` free records (at most 200), or checks it: a header with the
 * magic and a first entry in use of at most 200 leaves it as it is; anything else formats it
 * anew (every entry lost). */
int init_phonebook(const char *path, int entries);

/* Record n (0..200) into buf (PHBOOK_RECORD bytes).  A short read is accepted; what is missing
 * reads as zero bytes. */
int get_item(const char *path, void *buf, int n);

/* A new entry at the front of the list in use, in the first free record.  number is required;
 * the other texts may be NULL (no name: the name is the number).  Texts over their width fail
 * before the file is opened. */
int add_item(const char *path, const char *number, const char *name, const char *extra1,
             const char *extra2, const char *note);

/* Changes the texts of entry n (1..200, in use); NULL texts stay as they are.  The lists do
 * not change. */
int edit_item(const char *path, int n, const char *number, const char *name, const char *extra1,
              const char *extra2, const char *note);

/* Frees entry n (1..200): out of the list in use, to the front of the free list.  An entry
 * that is free, or not reachable in the list in use, fails and nothing is written. */
int delete_by_no(const char *path, int n);

/* The first entry in use, in list order, that match accepts, into buf (PHBOOK_RECORD bytes). */
int enum_phonebook(const char *path, void *buf, phbook_match match, const void *key);

/* The entry at position (1-based, at most 200) of the list in use, into buf. */
int find_by_index(const char *path, void *buf, int position);

/* The number of the entry at position of the phone book at PHBOOK_PATH, copied into out
 * without a terminator (the caller passes a zeroed buffer of at least 33 bytes; the dialling
 * screen passes 64).  Logged "phone number:%s index=%d". */
int get_number_by_index(int position, char *out);

/* Matches.  find_by_name: the name begins with the text; find_by_number: the number equals the
 * text; find_by_no: the own number equals *(const uint16_t *)key.  All refuse NULLs. */
int find_by_name(const phbook_entry *entry, const void *key);
int find_by_number(const phbook_entry *entry, const void *key);
int find_by_no(const phbook_entry *entry, const void *key);

/* A text field as a string: up to its width, or its first NUL. */
std::string phbook_text(const char *field, size_t width);

/* The 16-bit numbers of a record. */
inline unsigned phbook_u16(const uint8_t b[2]) { return (unsigned)b[0] | ((unsigned)b[1] << 8); }
inline void     phbook_put_u16(uint8_t b[2], unsigned v)
{
    b[0] = (uint8_t)(v & 0xff);
    b[1] = (uint8_t)((v >> 8) & 0xff);
}

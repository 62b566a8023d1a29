/*
 * csp_input - a page source: the lines of a page, an included page or the rules file.
 * A path 'dir/name' is the file of that name when it is readable, otherwise the member 'name'
 * of the page archive 'dir.hta'.  Callers go through the record's ops only.
 * A member's seek always counts from the start of the archive file and its tell gives archive
 * offsets, so a position told inside a member can be sought again; a member ends at its '%%'
 * line, or at the end of the archive when it has none.
 */
#pragma once

#include <cstdio>

struct csp_input;

struct csp_input_ops {
    /* 0 when a line (at most size - 1 characters with its line end) was read into buf;
     * non-zero at the end of the source */
    int  (*read_line)(csp_input *in, char *buf, int size);
    long (*tell)(csp_input *in);
    int  (*seek)(csp_input *in, long offset, int origin);   /* fseek's result */
    void (*close)(csp_input *in);                           /* frees the record */
};

struct csp_input {
    const csp_input_ops *ops;
    char                *name;   /* file name without its directory, or the member name */
    char                *dir;    /* where relative includes are resolved; NULL for none */
    int                  line;   /* lines read so far; for a member, the archive's numbering */
    FILE                *file;   /* the file, or the archive file */
};

constexpr int CSP_ARCHIVE_PATH = 1023;   /* archive name buffer, "%s.hta" and its NUL */

extern const csp_input_ops csp_file_input_ops;
extern const csp_input_ops archive_input_ops;

/* The file at path, else the archive member it names.  The source, or NULL. */
csp_input *csp_input_open(const char *path);

/* The plain file at path.  NULL when it is not readable or memory is short. */
csp_input *file_input_open(const char *path);

/* The member 'name' of 'dir.hta' for path 'dir/name'.  NULL when path has no '/', the archive
 * cannot be opened, the member is not in it ("%s not found in archive" on standard error) or
 * memory is short. */
csp_input *archive_input_open(const char *path);

/*
 * csp_input - page sources: plain files and members of ".hta" page archives.
 * Sections: opening; plain files; archive members and their index.
 *
 * An archive may start with an index ('.:base:lines', then 'name:offset:line' entries, ended by
 * a line beginning with '%').  The index is only a shortcut: an entry that does not lead to the
 * member's header line is reported and the archive is searched from its start instead, so a
 * stale index slows a page down but never hides it.
 */
#include "csp/csp_input.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static int        file_input(csp_input *in, char *buf, int size);
static long       file_input_tell(csp_input *in);
static int        file_input_seek(csp_input *in, long offset, int origin);
static void       file_input_close(csp_input *in);
static int        archive_read_line(csp_input *in, char *buf, int size);
static long       archive_tell(csp_input *in);
static int        archive_seek(csp_input *in, long offset, int origin);
static void       archive_close(csp_input *in);

static csp_input *input_create(const csp_input_ops *ops, FILE *file, const char *path,
                               const char *slash, int line);
static void       input_destroy(csp_input *in);
static int        archive_index(FILE *f, const char *name, int *line);
static int        archive_index_entry(FILE *f, const char *entry, size_t name_len,
                                      const char *name, long base, long lines, int *line);
static int        archive_scan(FILE *f, const char *name, int *line);
static int        parse_number(const char *s, int base, long *out, const char **end);

const csp_input_ops csp_file_input_ops = {
    .read_line = file_input,
    .tell      = file_input_tell,
    .seek      = file_input_seek,
    .close     = file_input_close,
};

const csp_input_ops archive_input_ops = {
    .read_line = archive_read_line,
    .tell      = archive_tell,
    .seek      = archive_seek,
    .close     = archive_close,
};

/* ---------------------------------------------------------------------------------------------
 * Opening
 */

csp_input *csp_input_open(const char *path)
{
    csp_input *in = file_input_open(path);
    return in ? in : archive_input_open(path);
}

/* The record for an open file.  name is the text after slash (the whole path when slash is
 * NULL), dir the text before it.  NULL when memory is short; the file is then closed. */
static csp_input *input_create(const csp_input_ops *ops, FILE *file, const char *path,
                               const char *slash, int line)
{
    csp_input *in = static_cast<csp_input *>(calloc(1, sizeof *in));
    if (in) {
        in->ops = ops;
        in->file = file;
        in->line = line;
        in->name = strdup(slash ? slash + 1 : path);
        in->dir = slash ? strndup(path, static_cast<size_t>(slash - path)) : nullptr;
        if (in->name && (in->dir || !slash))
            return in;
        in->file = nullptr;
        input_destroy(in);
    }
    fclose(file);
    return nullptr;
}

static void input_destroy(csp_input *in)
{
    if (in->file)
        fclose(in->file);
    free(in->name);
    free(in->dir);
    free(in);
}

/* ---------------------------------------------------------------------------------------------
 * Plain files
 */

csp_input *file_input_open(const char *path)
{
    if (!path || access(path, R_OK) != 0)
        return nullptr;
    FILE *f = fopen(path, "r");
    if (!f)
        return nullptr;
    return input_create(&csp_file_input_ops, f, path, strrchr(path, '/'), 0);
}

static int file_input(csp_input *in, char *buf, int size)
{
    if (!fgets(buf, size, in->file))
        return -1;
    in->line++;
    return 0;
}

static long file_input_tell(csp_input *in)
{
    return ftell(in->file);
}

static int file_input_seek(csp_input *in, long offset, int origin)
{
    return fseek(in->file, offset, origin);
}

static void file_input_close(csp_input *in)
{
    input_destroy(in);
}

/* ---------------------------------------------------------------------------------------------
 * Archive members and their index
 */

csp_input *archive_input_open(const char *path)
{
    const char *slash = path ? strrchr(path, '/') : nullptr;
    if (!slash)
        return nullptr;

    /* A name that does not fit is refused rather than cut: a cut name is another file. */
    char archive[CSP_ARCHIVE_PATH];
    int n = snprintf(archive, sizeof archive, "%.*s.hta", static_cast<int>(slash - path), path);
    if (n < 0 || n >= static_cast<int>(sizeof archive))
        return nullptr;

    FILE *f = fopen(archive, "r");
    if (!f)
        return nullptr;

    const char *name = slash + 1;
    int line = 0;
    if (archive_index(f, name, &line) < 0 && archive_scan(f, name, &line) < 0) {
        fprintf(stderr, "%s not found in archive", name);
        fclose(f);
        return nullptr;
    }
    return input_create(&archive_input_ops, f, path, slash, line);
}

/* Looks the member up in the archive's index, when it has one.  0 with f just after the
 * member's header line and *line that line's number; -1 when there is no index, no entry or a
 * wrong one. */
static int archive_index(FILE *f, const char *name, int *line)
{
    char *text = nullptr;
    size_t cap = 0;
    long base, lines;
    const char *p;
    int rc = -1;

    if (getline(&text, &cap, f) < 0 || text[0] != '.' || text[1] != ':' ||
        parse_number(text + 2, 0, &base, &p) < 0 || *p != ':' ||
        parse_number(p + 1, 10, &lines, &p) < 0) {
        free(text);
        return -1;
    }

    size_t name_len = strlen(name);
    while (getline(&text, &cap, f) >= 0 && text[0] != '%') {
        /* strncmp first: it stops at the end of a short line, so [name_len] is inside it */
        if (strncmp(text, name, name_len) != 0 || text[name_len] != ':')
            continue;
        rc = archive_index_entry(f, text, name_len, name, base, lines, line);
        break;                                     /* only the first entry counts */
    }
    free(text);
    return rc;
}

/* Follows one index entry 'name:offset:line' to the member's header line. */
static int archive_index_entry(FILE *f, const char *entry, size_t name_len, const char *name,
                               long base, long lines, int *line)
{
    long offset, number, at, header_line;
    const char *p;

    if (parse_number(entry + name_len + 1, 0, &offset, &p) < 0 || *p != ':' ||
        parse_number(p + 1, 10, &number, &p) < 0 || __builtin_add_overflow(base, offset, &at) ||
        __builtin_add_overflow(lines, number, &header_line) || header_line > INT_MAX ||
        fseek(f, at, SEEK_SET) != 0) {
        fputs("bad index!\n", stderr);
        return -1;
    }

    char *text = nullptr;
    size_t cap = 0;
    bool ok = getline(&text, &cap, f) >= 0 && text[0] == '%' &&
              strncmp(text + 1, name, name_len) == 0 &&
              (text[1 + name_len] == '\0' || isspace(static_cast<unsigned char>(text[1 + name_len])));
    free(text);
    if (!ok) {
        fputs("bad index!\n", stderr);
        return -1;
    }
    *line = static_cast<int>(header_line);
    return 0;
}

/* Searches the archive from its first line for the header line '%name'.  0 with f just after
 * it and *line its number (the first line of the file is 1); -1 at the end of the file. */
static int archive_scan(FILE *f, const char *name, int *line)
{
    char *text = nullptr;
    size_t cap = 0;
    int number = 0;

    if (fseek(f, 0, SEEK_SET) != 0)
        return -1;
    while (getline(&text, &cap, f) >= 0) {
        number++;
        if (text[0] != '%')
            continue;
        char *end = strrchr(text, '\r');
        if (!end)
            end = strrchr(text, '\n');
        if (end)
            *end = '\0';
        if (strcmp(text + 1, name) == 0) {
            free(text);
            *line = number;
            return 0;
        }
    }
    free(text);
    return -1;
}

/* A number that must begin with a digit: strtol alone would also take signs and white space.
 * base 0 reads decimal, "0x" hexadecimal and leading-0 octal. */
static int parse_number(const char *s, int base, long *out, const char **end)
{
    if (!isdigit(static_cast<unsigned char>(*s)))
        return -1;
    char *e;
    errno = 0;
    *out = strtol(s, &e, base);
    if (errno == ERANGE)
        return -1;
    *end = e;
    return 0;
}

static int archive_read_line(csp_input *in, char *buf, int size)
{
    if (!fgets(buf, size, in->file))
        return -1;
    in->line++;
    if (strcmp(buf, "%%\n") == 0 || strcmp(buf, "%%\r\n") == 0)
        return 1;                                  /* the member's end line */
    return 0;
}

static long archive_tell(csp_input *in)
{
    return ftell(in->file);
}

/* Always from the start of the archive: the offsets a caller holds came from archive_tell. */
static int archive_seek(csp_input *in, long offset, int origin)
{
    (void)origin;
    return fseek(in->file, offset, SEEK_SET);
}

static void archive_close(csp_input *in)
{
    input_destroy(in);
}

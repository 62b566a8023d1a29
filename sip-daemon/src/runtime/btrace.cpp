/*
 * btrace - function symbols from the executable and the frame-pointer walk.
 * The symbol table is loaded once and kept; the walk reads only words that lie between the
 * given lower limit and the top of the thread's stack, so a broken chain ends the trace
 * instead of the process.
 */
#include "runtime/btrace.h"

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/plog.h"
#include "base/nothrow.h"

static int load_symbols(const unsigned char *map, size_t size);
static int check_header(const Elf32_Ehdr *eh, size_t size);
static uintptr_t stack_top(void);

static btrace_st *symbols;          /* NULL until a load succeeds */

// Reads errno, so it has to run before a call such as close that may change it.
static void sys_error(const char *call)
{
    PLOG_ERR("%s: %s\n", call, strerror(errno));
}

/* ---------------------------------------------------------------- symbols */

static int check_header(const Elf32_Ehdr *eh, size_t size)
{
    const char *why = nullptr;
    // The size test comes first because load_symbols passes a zeroed header when the file is
    // shorter than one. ET_EXEC matters for the lookups: such a file runs at the addresses it was
    // linked for, so symbol values compare with return addresses without a load offset. The
    // section table test divides instead of multiplying, so it cannot overflow: with size 1000 and
    // e_shoff 800, 200 / 40 leaves room for 5 headers.
    if (size < sizeof(Elf32_Ehdr) || memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0)
        why = "not a valid ELF file";
    else if (eh->e_ident[EI_CLASS] != ELFCLASS32)
        why = "file class not supported";
    else if (eh->e_ident[EI_DATA] == ELFDATANONE)
        why = "invalid data encoding";
    else if (eh->e_ident[EI_VERSION] == EV_NONE)
        why = "invalid ELF file version";
    else if (eh->e_type != ET_EXEC)
        why = "not an executable ELF file";
    else if (eh->e_version == EV_NONE)
        why = "wrong version number in ELF file";
    else if (eh->e_phoff == 0)
        why = "program header not found";
    else if (eh->e_shoff == 0 || eh->e_shentsize != sizeof(Elf32_Shdr) ||
             eh->e_shoff > size || (size - eh->e_shoff) / sizeof(Elf32_Shdr) < eh->e_shnum)
        why = "section header not found";
    if (why) {
        PLOG_ERR("%s\n", why);
        return -1;
    }
    return 0;
}

/* Records of the file are copied out before use: the file decides their alignment. */
template <class T> static T record_at(const unsigned char *map, size_t off)
{
    // The caller must already have checked that a whole T fits at off.
    T rec;
    memcpy(&rec, map + off, sizeof rec);
    return rec;
}

/* The file is outside input as far as this code knows: every offset is checked against its
 * size before it is followed. */
static int load_symbols(const unsigned char *map, size_t size)
{
    Elf32_Ehdr ehdr{};
    if (size >= sizeof ehdr)
        ehdr = record_at<Elf32_Ehdr>(map, 0);
    const Elf32_Ehdr *eh = &ehdr;
    if (check_header(eh, size) < 0)
        return -1;
    std::vector<Elf32_Shdr> sh(eh->e_shnum);
    for (int i = 0; i < eh->e_shnum; i++)
        sh[i] = record_at<Elf32_Shdr>(map, eh->e_shoff + i * sizeof(Elf32_Shdr));
    const Elf32_Shdr *symtab = nullptr;
    for (int i = 0; i < eh->e_shnum && !symtab; i++) {
        if (sh[i].sh_type == SHT_SYMTAB)
            symtab = &sh[i];
    }
    if (!symtab) {
        PLOG_ERR("no symbols were associated to this file\n");
        return -1;
    }
    // sh_link holds the section index of the string table; index 0 is the reserved empty section,
    // so it means none.
    if (symtab->sh_link == 0 || symtab->sh_link >= eh->e_shnum) {
        PLOG_ERR("the symbol table didn't have an associated string table, wtf??\n");
        return -1;
    }
    const Elf32_Shdr *strtab = &sh[symtab->sh_link];
    // The offset is compared with size first, so that the subtraction after it cannot wrap around.
    if (strtab->sh_type != SHT_STRTAB || strtab->sh_offset > size || strtab->sh_size > size - strtab->sh_offset) {
        PLOG_ERR("the associated string table for the symbol table is not valid!\n");
        return -1;
    }
    size_t count = symtab->sh_entsize ? symtab->sh_size / symtab->sh_entsize : 0;
    if (count == 0 || symtab->sh_entsize != sizeof(Elf32_Sym) || symtab->sh_offset > size ||
        count > (size - symtab->sh_offset) / sizeof(Elf32_Sym)) {
        PLOG_ERR("there were no symbols in the symbol table!\n");
        return -1;
    }
    std::vector<Elf32_Sym> sym(count);
    for (size_t i = 0; i < count; i++)
        sym[i] = record_at<Elf32_Sym>(map, symtab->sh_offset + i * sizeof(Elf32_Sym));
    const char *names = reinterpret_cast<const char *>(map + strtab->sh_offset);

    size_t functions = 0;
    // Entry 0 of an ELF symbol table is the reserved null symbol, hence the start at 1 here and
    // below.
    for (size_t i = 1; i < count; i++) {
        if (ELF32_ST_TYPE(sym[i].st_info) == STT_FUNC)
            functions++;
    }
    // The extra zeroed entry ends the table by its NULL name. Undefined functions are counted here
    // but skipped when filling: with 5 functions of which 2 are undefined, 6 entries are
    // allocated, 3 are filled and entry 3 is the terminator.
    auto *table = static_cast<btrace_st *>(calloc(functions + 1, sizeof(btrace_st)));
    if (!table) {
        sys_error("calloc");
        abort();
    }
    size_t n = 0;
    for (size_t i = 1; i < count; i++) {
        if (ELF32_ST_TYPE(sym[i].st_info) != STT_FUNC || sym[i].st_shndx == SHN_UNDEF)
            continue;
        size_t at = sym[i].st_name;
        // A name is used if it starts inside the string table and its NUL lies there too.
        // Otherwise it becomes an empty text, not NULL, because a NULL name would end the table
        // early.
        const char *name = at < strtab->sh_size && memchr(names + at, 0, strtab->sh_size - at)
                           ? names + at : "";
        table[n].name = strdup(name);
        if (!table[n].name) {
            sys_error("strdup");
            abort();
        }
        table[n].start = sym[i].st_value;
        table[n].end = (uintptr_t)sym[i].st_value + sym[i].st_size;
        n++;
    }
    // The old table goes once the new one is complete, so a load that fails before this point
    // leaves the earlier symbols in use.
    btrace_free();
    symbols = table;
    return 0;
}

int btrace_load_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PLOG_ERR(" couldn't open \"%s\"\n", path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) < 0) {
        sys_error("fstat");
        close(fd);
        return -1;
    }
    void *map = st.st_size > 0 ? mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0)
                               : MAP_FAILED;
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (map == MAP_FAILED) {
        sys_error("mmap");
        return -1;
    }
    int rc = nothrow_call(-1, [&] {   /* the section tables are copied into vectors */
        return load_symbols(static_cast<const unsigned char *>(map), (size_t)st.st_size);
    });
    // The table holds duplicated names and no pointers into the mapping, so it outlives the file's
    // pages.
    if (munmap(map, (size_t)st.st_size) < 0) {
        sys_error("munmap");
        return -1;
    }
    return rc;
}

int btrace_init(void)
{
    char link[64], exe[256];
    snprintf(link, sizeof link, "/proc/%u/exe", (unsigned)getpid());
    // readlink writes no NUL; one byte is held back for the terminator added below.
    ssize_t n = readlink(link, exe, sizeof exe - 1);
    if (n < 0) {
        sys_error("readlink");
        return -1;
    }
    exe[n] = '\0';
    return btrace_load_file(exe);
}

void btrace_free(void)
{
    if (!symbols)
        return;
    for (btrace_st *s = symbols; s->name; s++)
        free(s->name);
    free(symbols);
    symbols = nullptr;
}

// Scans in table order and returns the first function whose range holds the address. A symbol of
// size 0 has start equal to end and never matches. The name belongs to the table and dies with
// btrace_free or the next successful load.
const char *addr_to_name(uintptr_t address)
{
    if (!symbols)
        return nullptr;
    for (btrace_st *s = symbols; s->name; s++) {
        if (s->start <= address && address < s->end)
            return s->name;
    }
    return nullptr;
}

/* ---------------------------------------------------------------- the walk */

/* Reads raw stack words, redzones included: not for the address sanitizer to judge. */
__attribute__((no_sanitize("address")))
static uintptr_t read_word(uintptr_t at)
{
    return *reinterpret_cast<const volatile uintptr_t *>(at);
}

__attribute__((no_sanitize("address")))
int __btrace_from(uintptr_t frame, uintptr_t limit, uintptr_t top, uintptr_t *addresses, int max)
{
    int n = 0;
    // The record lies directly below the frame pointer: with 4-byte words, frame 0x1000 puts it at
    // 0xFF4 to 0xFFF. For a frame smaller than a record this subtraction wraps, which the loop
    // condition catches before anything is read.
    uintptr_t p = frame - sizeof(btrace_frame);
    while (n < max && frame >= sizeof(btrace_frame) && p >= limit &&
           (top == 0 || p + sizeof(btrace_frame) <= top)) {
        btrace_frame rec;
        rec.fp = read_word(p + offsetof(btrace_frame, fp));
        rec.lr = read_word(p + offsetof(btrace_frame, lr));
        addresses[n++] = rec.lr;
        // The return address is stored before the saved frame pointer is judged, so the outermost
        // frame still counts. The next frame must not lie below this record, nor more than the
        // step limit above it; max bounds the loop in any case.
        if (rec.fp == 0 || rec.fp < p || rec.fp - p > BTRACE_MAX_FRAME_STEP)
            break;
        frame = rec.fp;
        p = frame - sizeof(btrace_frame);
    }
    return n;
}

/* The top of the calling thread's stack, so the walk cannot run off its end; 0 if unknown. */
static uintptr_t stack_top(void)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    // Starting from zeros makes the sum 0, the value for unknown, if pthread_getattr_np succeeds
    // but the stack query leaves them unset.
    void *base = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    return reinterpret_cast<uintptr_t>(base) + size;
}

int __btrace(uintptr_t *addresses, int max)
{
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The address of a local serves as the lower limit in place of the stack pointer. If it is not
    // below the frame address, the limit becomes the start of the first record, so the walk can
    // still begin.
    uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
    uintptr_t top = stack_top();
    if (top == 0)
        return 0;                 /* no bound known: refuse rather than risk the process */
    return __btrace_from(here, sp < here ? sp : here - sizeof(btrace_frame), top, addresses, max);
}

int btrace(uintptr_t *addresses, int max)
{
    return __btrace(addresses, max);
}

int btrace_symbols(const char **names, int max)
{
    // A zero or negative max comes back unchanged with names untouched; larger requests are cut to
    // the 64 addresses held on the stack.
    if (max <= 0)
        return max;
    uintptr_t stack[64];
    if (max > 64)
        max = 64;
    int n = __btrace(stack, max);
    for (int i = 0; i < n; i++) {
        const char *name = addr_to_name(stack[i]);
        names[i] = name ? name : "????";
    }
    return n;
}

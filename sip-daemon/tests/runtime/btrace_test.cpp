/*
 * Checks symbol loading, address lookup and the frame walk against input built in memory. A small
 * 32-bit ELF image goes through write_file into a scratch directory, is loaded from there, and
 * lookups then run against the loaded table. No handle is passed around, so that table is shared
 * by the whole process, and tests that rely on its being empty call btrace_free first. The frame
 * walk needs no table: it is given a local array laid out as stack records, together with explicit
 * bounds.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/btrace.h"
#include "testing/proc_harness.h"

/* A minimal ELF32 executable: header, one program header, and a symbol table with two
 * functions, a data object and an undefined function. */
static std::vector<char> elf32_fixture(uint16_t type = ET_EXEC, unsigned char cls = ELFCLASS32)
{
    // Offset 0 is the empty name; alpha starts at 1, beta at 7, data at 12 and ext at 17, the name
    // offsets used in the symbols below. A change to one name's length moves all that follow it.
    const char strtab[] = "\0alpha\0beta\0data\0ext\0";
    Elf32_Sym syms[5] = {};
    syms[1] = { 1, 0x1000, 0x10, ELF32_ST_INFO(STB_GLOBAL, STT_FUNC), 0, 1 };
    syms[2] = { 7, 0x1010, 0x20, ELF32_ST_INFO(STB_GLOBAL, STT_FUNC), 0, 1 };
    // The object spans 0x1008 to 0x1047, across the end of alpha and all of beta, so taking
    // objects for functions could spoil the answers for 0x100f and 0x1030.
    syms[3] = { 12, 0x1008, 0x40, ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT), 0, 1 };
    syms[4] = { 17, 0x2000, 0x10, ELF32_ST_INFO(STB_GLOBAL, STT_FUNC), 0, SHN_UNDEF };

    size_t off_ph = sizeof(Elf32_Ehdr);
    size_t off_sym = off_ph + sizeof(Elf32_Phdr);
    size_t off_str = off_sym + sizeof syms;
    // 52 + 32 + 80 + 22 bytes put the section headers at 186, which is no multiple of four. They
    // are therefore copied with memcpy and not written through a cast pointer.
    size_t off_sh = off_str + sizeof strtab;
    Elf32_Shdr sh[3] = {};
    sh[1].sh_type = SHT_SYMTAB;
    sh[1].sh_offset = off_sym;
    sh[1].sh_size = sizeof syms;
    sh[1].sh_entsize = sizeof(Elf32_Sym);
    // For a symbol table this is the index of the section that holds its names, so it has to stay
    // below e_shnum.
    sh[1].sh_link = 2;
    sh[2].sh_type = SHT_STRTAB;
    sh[2].sh_offset = off_str;
    sh[2].sh_size = sizeof strtab;

    Elf32_Ehdr eh = {};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = cls;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = type;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = off_ph;
    eh.e_shoff = off_sh;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = 3;

    std::vector<char> out(off_sh + sizeof sh);
    Elf32_Phdr ph = {};
    memcpy(out.data(), &eh, sizeof eh);
    memcpy(out.data() + off_ph, &ph, sizeof ph);
    memcpy(out.data() + off_sym, syms, sizeof syms);
    memcpy(out.data() + off_str, strtab, sizeof strtab);
    memcpy(out.data() + off_sh, sh, sizeof sh);
    return out;
}

static std::string write_file(const test_dir &dir, const char *name, const std::vector<char> &data)
{
    std::string path = dir.path + "/" + name;
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before its path is handed out. Opening truncates, so one name can serve case after case.
    std::ofstream(path, std::ios::binary).write(data.data(), (std::streamsize)data.size());
    return path;
}

TEST(Btrace, SymbolsOfAnElf32Executable)
{
    test_dir dir;
    btrace_free();
    EXPECT_EQ(nullptr, addr_to_name(0x1000));
    ASSERT_EQ(0, btrace_load_file(write_file(dir, "fw", elf32_fixture()).c_str()));
    static const struct { uintptr_t addr; const char *name; } cases[] = {
        { 0x1000, "alpha" }, { 0x100f, "alpha" },
        { 0x1010, "beta" },                   /* alpha's end belongs to the next function */
        { 0x1030, nullptr },                  /* beta's end: nobody's */
        { 0x2000, nullptr },                  /* undefined functions are not loaded */
        { 0x0fff, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        const char *name = addr_to_name(c.addr);
        if (c.name)
            EXPECT_STREQ(c.name, name);
        else
            EXPECT_EQ(nullptr, name);
    }
    btrace_free();
}

TEST(Btrace, RefusesWhatIsNoElf32Executable)
{
    test_dir dir;
    std::vector<char> truncated = elf32_fixture();
    truncated.resize(truncated.size() - 20);             /* section headers cut short */
    std::vector<char> bad_link = elf32_fixture();
    uint32_t nine = 9;   /* section 1's sh_link; the fixture's layout leaves it unaligned */
    // The image is 306 bytes and ends with sections 1 and 2 of 40 bytes each, so section 1 starts
    // at 226.
    memcpy(bad_link.data() + bad_link.size() - 2 * sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_link),
           &nine, sizeof nine);
    // Apart from the text and the empty file, each image differs from the accepted fixture in one
    // property, so a wrong acceptance points at one check.
    const struct { const char *what; std::vector<char> data; } cases[] = {
        { "text", std::vector<char>(64, 'x') },
        { "64-bit class", elf32_fixture(ET_EXEC, ELFCLASS64) },
        { "shared object", elf32_fixture(ET_DYN) },
        { "truncated", truncated },
        { "string table link out of range", bad_link },
        { "empty", {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(-1, btrace_load_file(write_file(dir, "f", c.data).c_str()));
    }
    EXPECT_EQ(-1, btrace_load_file((dir.path + "/missing").c_str()));
    EXPECT_EQ(-1, btrace_init());                        /* this host's test program is ELF64 */
}

TEST(Btrace, FrameWalkOverSyntheticChains)
{
    /* Three records in a fake stack; each frame pointer points just above its record. */
    uintptr_t stack[64] = {};
    // For record 0 this gives &stack[3]: the next frame pointer lies three words below it and the
    // return address one word below.
    auto fp_of = [&](int record) { return (uintptr_t)&stack[record + 3]; };
    auto set = [&](int record, uintptr_t next_fp, uintptr_t lr) {
        stack[record] = next_fp;
        stack[record + 2] = lr;
    };
    set(0, fp_of(10), 0x1111);
    set(10, fp_of(20), 0x2222);
    set(20, 0, 0x3333);                                   /* end of the chain */
    uintptr_t lo = (uintptr_t)&stack[0], hi = (uintptr_t)&stack[64];
    uintptr_t out[8];
    // The last record counts too: its zero link ends the walk only after its return address is
    // stored.
    ASSERT_EQ(3, __btrace_from(fp_of(0), lo, hi, out, 8));
    EXPECT_EQ(0x1111u, out[0]);
    EXPECT_EQ(0x3333u, out[2]);
    EXPECT_EQ(2, __btrace_from(fp_of(0), lo, hi, out, 2));   /* max respected */

    set(10, fp_of(0) - 100, 0x2222);                       /* points downwards: stop */
    // Record 10 is still reported, because only its link is bad: 0x1111 and 0x2222 are stored
    // before the walk ends.
    EXPECT_EQ(2, __btrace_from(fp_of(0), lo, hi, out, 8));
    set(10, fp_of(20) + 2 * BTRACE_MAX_FRAME_STEP, 0x2222); /* a leap of 2 MiB: stop */
    EXPECT_EQ(2, __btrace_from(fp_of(0), lo, hi, out, 8));
    set(10, fp_of(20), 0x2222);
    EXPECT_EQ(0, __btrace_from(fp_of(0), lo + 8, hi, out, 8));   /* below the limit */
    // Record 10 fits under this bound, but record 20 keeps its return address in stack[22], which
    // is already outside.
    EXPECT_EQ(2, __btrace_from(fp_of(0), lo, (uintptr_t)&stack[22], out, 8));   /* past the top */
}

TEST(Btrace, SymbolsWithoutTableAreUnknown)
{
    btrace_free();
    const char *names[8];
    // How many frames come back depends on the real stack, so the loop accepts any count and
    // checks only the names returned.
    int n = btrace_symbols(names, 8);
    for (int i = 0; i < n; i++)
        EXPECT_STREQ("????", names[i]);
    EXPECT_EQ(0, btrace_symbols(names, 0));
}

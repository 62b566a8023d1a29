/*
 * phbook_file_fuzz - a phone book file as another writer may have left it, opened, walked and
 * written by the handset.
 * Input: two knob bytes, then the file's bytes (any length; 201 records are 51,456 bytes).
 * The first knob picks the write tried on the file (edit, delete, add, or none) and the second
 * its record number; then the readers walk it, and start-up's check formats it when damaged.
 * Invariants: every walk ends (libFuzzer's timeout watches), nothing reads or writes past a
 * buffer (the sanitizers watch), a number read by position fills at most its 32 bytes, and a
 * file start-up accepted or formatted reads back with the magic.
 */
#include "phone/phonebook/phbook.h"
#include "cipher_fuzz_quiet.h"   /* every failed read is logged on standard error */

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string root;
std::string host;
bool        ready;

void setup(void)
{
    /* Memory-backed when there is one: start-up's format flushes the file to its disk. */
    char dir[64];
    snprintf(dir, sizeof dir, "%s/phbook-fuzz-XXXXXX",
             std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    if (!mkdtemp(dir))
        abort();
    root = dir;
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    setenv("DEVICE_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/var/lib/vop");
    host = root + PHBOOK_PATH;
    ready = true;
}

void put_file(const uint8_t *data, size_t size)
{
    FILE *f = fopen(host.c_str(), "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!ready)
        setup();
    if (size < 2)
        return 0;
    const int op = data[0] & 3, n = data[1];
    put_file(data + 2, size - 2);
    const char *path = PHBOOK_PATH;

    switch (op) {
    case 0:
        edit_item(path, n, "5550100", "Fuzz", nullptr, "x", nullptr);
        break;
    case 1:
        delete_by_no(path, n);
        break;
    case 2:
        add_item(path, "5550101", nullptr, "e1", "e2", "note");
        break;
    default:
        break;
    }

    phbook_entry   e;
    const uint16_t no = (uint16_t)n;
    enum_phonebook(path, &e, find_by_name, "F");
    enum_phonebook(path, &e, find_by_number, "5550100");
    enum_phonebook(path, &e, find_by_no, &no);
    for (int position : { 1, 2, n, PHBOOK_MAX_ENTRIES }) {
        find_by_index(path, &e, position);
        char out[64] = {};
        get_number_by_index(position, out);
        for (size_t i = PHBOOK_TEXT; i < sizeof out; i++)
            if (out[i] != 0)
                abort();
    }

    if (init_phonebook(path, PHBOOK_MAX_ENTRIES) == 0) {
        phbook_header h;
        if (get_item(path, &h, 0) != 0 || memcmp(h.magic, PHBOOK_MAGIC, sizeof h.magic) != 0 ||
            phbook_u16(h.first_used) > (unsigned)PHBOOK_MAX_ENTRIES)
            abort();
    }
    return 0;
}

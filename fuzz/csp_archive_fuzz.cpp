/*
 * The page archive reader on arbitrary archives: the first input line names the member, the
 * rest is the archive file.  Every member found is read to its end with a small buffer, then
 * sought back to its first body line and read again.
 */
#include "csp/csp_input.h"

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

static std::string work_dir;

static void remove_work_dir()
{
    unlink((work_dir + "/p.hta").c_str());
    rmdir(work_dir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/csp_archive_fuzz.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    work_dir = tmpl;
    atexit(remove_work_dir);
    /* "bad index!" and "not found" on every run would bury the fuzzer's own output; its own
     * messages and the sanitizers' reports do not go through this stream. */
    stderr = fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string name = in.substr(0, nl == std::string::npos ? 0 : std::min<size_t>(nl, 64));
    for (char &c : name)
        if (c == '/' || c == '\0')
            c = '_';
    std::string archive = nl == std::string::npos ? in : in.substr(nl + 1);

    FILE *f = fopen((work_dir + "/p.hta").c_str(), "wb");
    if (!f)
        return 0;
    fwrite(archive.data(), 1, archive.size(), f);
    fclose(f);

    csp_input *src = archive_input_open((work_dir + "/p/" + name).c_str());
    if (!src)
        return 0;
    int bufsize = 2 + static_cast<int>(size % 40);
    char buf[64];
    long start = src->ops->tell(src);
    for (int pass = 0; pass < 2; pass++) {
        while (src->ops->read_line(src, buf, bufsize) == 0) {
        }
        src->ops->seek(src, start, SEEK_CUR);
    }
    src->ops->close(src);
    return 0;
}

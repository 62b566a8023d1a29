/*
 * The catalogue loader on arbitrary files: each input is written as the catalogue of one
 * locale, rebound so that the next lookup loads it, and searched for a few keys, among them
 * texts cut from the input itself so that found keys are reached too.
 */
#include "util/msgcat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static std::string work_dir;
static std::string mo_file;

static void remove_work_dir()
{
    unlink(mo_file.c_str());
    rmdir((work_dir + "/fz/LC_MESSAGES").c_str());
    rmdir((work_dir + "/fz").c_str());
    rmdir(work_dir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/msgcat_fuzz.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    work_dir = tmpl;
    mkdir((work_dir + "/fz").c_str(), 0700);
    mkdir((work_dir + "/fz/LC_MESSAGES").c_str(), 0700);
    mo_file = work_dir + "/fz/LC_MESSAGES/fuzz.mo";
    atexit(remove_work_dir);
    setenv("LANG", "fz", 1);
    /* the lookup's trace and load messages; the fuzzer's and the sanitizers' output stay */
    stdout = fopen("/dev/null", "w");
    stderr = fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(mo_file.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    if (!webadmin::bindtextdomain("fuzz", work_dir.c_str()))
        abort();

    std::string text(reinterpret_cast<const char *>(data), size);
    std::string keys[] = {"", "Save", "zzzz", text.substr(size > 40 ? size - 40 : 0, 8).c_str(),
                          text.substr(size / 2, 6).c_str()};
    for (const auto &k : keys)
        webadmin::dcngettext("fuzz", k.c_str(), "plural", 1, webadmin::MSGCAT_LC_MESSAGES);
    webadmin::dcngettext("fuzz", "one", keys[3].c_str(), 2, webadmin::MSGCAT_LC_MESSAGES);
    return 0;
}

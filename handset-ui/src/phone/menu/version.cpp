/*
 * version - the version texts of the version screen.  The software version is read from the
 * version file and the patch file, each looked for first under /usr/etc (the updated copy)
 * and then under /etc (the one of the image); the hardware text comes from the store.
 */
#include "phone/menu/menu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/devpath.h"
#include "syscfg/syscfg.h"

constexpr int VERSION_LINE = 1024;   /* a line of a version file: 1,023 characters and a NUL */

/* "r+" as the device opens them: a file the update left read-only counts as missing there. */
static FILE *version_open(const char *first, const char *second)
{
    FILE *f = fopen(devpath(first).c_str(), "r+");
    if (!f)
        f = fopen(devpath(second).c_str(), "r+");
    return f;
}

/* The text after tag of every line holding it, each behind lead; strip drops the line end. */
static void version_collect(FILE *f, const char *tag, const char *lead, bool strip,
                            std::string *out)
{
    char line[VERSION_LINE];
    while (fgets(line, sizeof line, f)) {
        const char *at = strstr(line, tag);
        if (!at)
            continue;
        std::string v = at + strlen(tag);
        if (strip && !v.empty() && v.back() == '\n')
            v.pop_back();
        *out += lead;
        *out += v;
    }
}

void read_version(char *out)
{
    std::string v;
    if (FILE *f = version_open("/usr/etc/VERSION", "/etc/VERSION")) {
        version_collect(f, "VERSION=", "", true, &v);
        fclose(f);
    }
    if (FILE *f = version_open("/usr/etc/PATCH", "/etc/PATCH")) {
        version_collect(f, "PATCH=", ".", false, &v);
        fclose(f);
    }
    snprintf(out, MENU_VERSION, "%s", v.c_str());
}

void read_hw_version(char *out)
{
    const char *mode = getsyscfg("MODE");
    const char *cpu = getsyscfg("CPU");
    snprintf(out, MENU_VERSION, "%s-%s-507RHX", mode ? mode : "", cpu ? cpu : "");
}

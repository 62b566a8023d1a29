/*
 * keypad - the driver on the device, a FIFO on a host (see keypad.h).
 */
#include "keypad/keypad.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"

// Hands out a keypad descriptor: with an empty device root the path is opened as given, otherwise
// host_open maps it under the root and creates the FIFO there if needed.
static int host_open(const char *path);

int keypad_open(const char *path)
{
    if (!devpath_root()[0])
        return open(path, O_RDONLY | O_CLOEXEC);
    return host_open(path);
}

static int host_open(const char *path)
{
    const char *faults = getenv("KEYPAD_FAULTS");
    if (faults && strstr(faults, "open")) {
        errno = ENOENT;
        return -1;
    }
    std::string host = devpath(path);
    // Starts at 1 so a leading slash yields no empty name. Results are ignored: directories
    // usually exist already, and a missing one makes mkfifo fail.
    for (size_t i = 1; i < host.size(); i++)
        if (host[i] == '/')
            mkdir(host.substr(0, i).c_str(), 0755);
    if (mkfifo(host.c_str(), 0600) < 0 && errno != EEXIST)
        return -1;
    struct stat st;
    if (stat(host.c_str(), &st) < 0)
        return -1;
    if (!S_ISFIFO(st.st_mode)) {
        errno = ENODEV;                     /* something else lies there: not a keypad */
        return -1;
    }
    return open(host.c_str(), O_RDWR | O_CLOEXEC);
}

/*
 * devpath - where a fixed device path lives on this machine.
 * A relative path is left alone: only absolute device paths are moved under DEVICE_ROOT.
 */
#include "base/devpath.h"

#include <cstdlib>
#include <cstring>

#include "base/nothrow.h"

const char *devpath_root(void)
{
    const char *root = getenv("DEVICE_ROOT");
    return root ? root : "";
}

/* The host path; throws std::bad_alloc, which the two public forms turn into their failure. */
static std::string host_path(const char *path)
{
    std::string root = devpath_root();
    if (path[0] != '/' || root.empty())
        return std::string(path);
    while (!root.empty() && root.back() == '/')   /* "/run/x/" + "/tmp/a" must not give "//" */
        root.pop_back();
    return root + path;
}

std::string devpath(const char *path) noexcept
{
    if (!path)
        return std::string();
    return nothrow_call(std::string(), [path] { return host_path(path); });
}

int devpath_get(const char *path, char *buf, size_t len)
{
    if (!buf || len == 0)
        return -1;
    buf[0] = '\0';
    if (!path)
        return -1;
    return nothrow_call(-1, [&] {
        std::string full = host_path(path);
        if (full.size() + 1 > len)
            return -1;
        memcpy(buf, full.c_str(), full.size() + 1);
        return 0;
    });
}

/*
 * bmp - the picture loader: 24-bit BMP files of exactly a window's size.
 * The header is trusted only as far as the file goes: the pixel data it announces must lie
 * inside the file that is there, and a window takes a picture only when the data holds all of
 * its pixels.  Anything less leaves the window as it was, so a damaged picture costs a blank
 * icon, never a read past the data or an allocation the header made up.
 *
 * Rows are taken in the order the file stores them, the first stored row at the top.  The
 * pictures panod ships are written top row first (a negative height in the header), so viewers
 * agree with the panel.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"
#include "draw/screen.h"

constexpr int BMP_HEADER_BYTES = 50;   /* through the palette count at byte 46 */

static int32_t le32(const uint8_t *p);
static ssize_t read_all(int fd, uint8_t *buf, size_t len);
static int     bmp_fail(int fd, const char *path, const char *msg);

static int32_t le32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16
                     | (uint32_t)p[3] << 24);
}

/* Reads until len bytes, end of file or an error; the count read, or -1. */
static ssize_t read_all(int fd, uint8_t *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

static int bmp_fail(int fd, const char *path, const char *msg)
{
    EVLOG(2, "%s: %s", path, msg);
    close(fd);
    return -1;
}

int getBMPdata(bmp_info *info, const char *path, int header_only)
{
    std::string host = devpath(path);
    *info = bmp_info{};
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        EVLOG(1, "open %s failed! %m", path);
        return -1;
    }
    uint8_t h[BMP_HEADER_BYTES];
    struct stat st;
    if (read_all(fd, h, sizeof h) != (ssize_t)sizeof h || fstat(fd, &st) < 0)
        return bmp_fail(fd, path, "get image info failed!");
    info->file_size = le32(h + 2);
    info->offset = le32(h + 10);
    info->width = le32(h + 18);
    info->height = le32(h + 22);
    info->colours = le32(h + 46);

    /* The data runs from the offset to the end the header gives; both must lie in the file. */
    int64_t size = (int64_t)info->file_size - info->offset;
    if (size <= 0 || info->offset < 0 || info->file_size > st.st_size)
        return bmp_fail(fd, path, "bitmap size out of range");
    info->data = static_cast<uint8_t *>(calloc(1, (size_t)size));
    if (!info->data) {
        EVLOG(1, "SYS ERROR: %m");
        close(fd);
        return -1;
    }
    info->size = (size_t)size;
    if (header_only) {
        close(fd);
        return 0;
    }
    if (lseek(fd, info->offset, SEEK_SET) < 0 || read_all(fd, info->data, info->size) != size) {
        free(info->data);
        *info = bmp_info{};
        return bmp_fail(fd, path, "read image data failed!");
    }
    close(fd);
    return 0;
}

int load_image_to_window(const char *path, window *w)
{
    if (!w)
        return -1;
    bmp_info info;
    if (getBMPdata(&info, path, 0) < 0)
        return -1;
    size_t need = (size_t)w->width * w->height * 3;
    if (info.size < need) {
        EVLOG(2, "FAILED: %s holds %zu bytes of pixels, %dx%d needs %zu", path, info.size,
              w->width, w->height, need);
        free(info.data);
        return -1;
    }
    w->picture = info.data;
    const uint8_t *p = w->picture;
    for (int i = 0; i < w->width * w->height; i++, p += 3)
        w->pixels[i] = (int32_t)p[2] << 16 | (int32_t)p[1] << 8 | p[0];
    show_window(w, screen.root);
    free(w->picture);
    w->picture = nullptr;
    return 0;
}

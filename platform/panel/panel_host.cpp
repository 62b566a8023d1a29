/*
 * panel_host - the panel of a host: what the driver would show, kept as files a person and a
 * test can read (panel.h lists them).
 * The stand-in checks what the driver would refuse: a descriptor it did not open, a request it
 * does not know, a frame of the wrong size.  Each frame is written to a temporary picture and
 * renamed over frame.png, so a reader never sees half a picture.
 */
#include "panel/panel_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"

/* A descriptor opened for writing only: the status icons of the text panels (vopui), never
 * panod's frames.  Its calls go to their own log and leave panod's trace and state alone. */
struct icon_writer {
    int fd;
    int page;                               /* the last page selected (request 82); 0 before */
};

struct host_panel {
    int                  fd = -1;           /* the descriptor handed out; -1 when closed */
    std::vector<icon_writer> icons;
    panel_host_state     st{ 0, -1, { -1, -1, -1 }, 0 };
    std::vector<uint8_t> frame;             /* latest, in the panel's form */
    std::string          faults;            /* from PANEL_FAULTS or a test */
    int                  faults_set = 0;    /* a test chose them: the environment is not read */
    int                  pictures = 1;
    int                  files = 1;         /* trace and state */
};

static host_panel hp;

static int     host_open(const char *path, int flags);
static int     host_ioctl(int fd, unsigned long req, uintptr_t arg);
static ssize_t host_write(int fd, const void *buf, size_t len);
static int     host_close(int fd);
static int     faulty(const char *call);
static void    trace(const std::string &line, int failed);
static void    save_state(void);
static void    save_picture(void);
static void    make_dirs(const std::string &path);
static icon_writer *icon_of(int fd);
static int     icon_open(const char *path);
static int     icon_ioctl(icon_writer *w, unsigned long req, uintptr_t arg);
static ssize_t icon_write(icon_writer *w, const void *buf, size_t len);
static int     icon_close(int fd);
static void    icon_log(const std::string &line, int failed);

const panel_ops panel_host_ops = {
    .open  = host_open,
    .ioctl = host_ioctl,
    .write = host_write,
    .close = host_close,
};

/* ---- the calls ------------------------------------------------------------------------------ */

static int host_open(const char *path, int flags)
{
    if ((flags & O_ACCMODE) == O_WRONLY)
        return icon_open(path);
    std::string host = devpath(path);
    make_dirs(devpath("/var/panel/trace"));
    if (faulty("open")) {
        trace(std::string("open ") + path, 1);
        errno = ENOENT;
        return -1;
    }
    /* A plain file stands for the device node, so the descriptor is a real one. */
    make_dirs(host);
    int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        int saved = errno;
        trace(std::string("open ") + path, 1);
        errno = saved;
        return -1;
    }
    if (hp.fd >= 0)
        close(hp.fd);                       /* the driver takes one user at a time */
    hp.fd = fd;
    hp.st.open = 1;
    trace(std::string("open ") + path, 0);
    save_state();
    return fd;
}

/* The words a request points to, as many as it takes, or -1 for a request the panel lacks. */
static int request_words(unsigned long req)
{
    switch (req) {
    case PANEL_IOC_POWER:      return 1;
    case PANEL_IOC_AREA:       return 5;
    case PANEL_IOC_SHOW:       return 0;
    case PANEL_IOC_BRIGHTNESS: return 3;
    case PANEL_IOC_WINDOW:     return 4;
    default:                   return -1;
    }
}

static int host_ioctl(int fd, unsigned long req, uintptr_t arg)
{
    if (icon_writer *w = icon_of(fd))
        return icon_ioctl(w, req, arg);
    std::string line = "ioctl " + std::to_string(req);
    if (fd < 0 || fd != hp.fd) {
        trace(line, 1);
        errno = EBADF;
        return -1;
    }
    int n = request_words(req);
    if (n < 0 || (n > 0 && arg == 0)) {
        trace(line, 1);
        errno = n < 0 ? ENOTTY : EFAULT;
        return -1;
    }
    const int32_t *w = reinterpret_cast<const int32_t *>(arg);
    if (n == 0)
        line += " " + std::to_string((long)arg);
    for (int i = 0; i < n; i++)
        line += " " + std::to_string(w[i]);
    if (faulty("ioctl")) {
        trace(line, 1);
        errno = EIO;
        return -1;
    }
    if (req == PANEL_IOC_POWER)
        hp.st.power = w[0] ? 1 : 0;
    if (req == PANEL_IOC_BRIGHTNESS)
        for (int i = 0; i < 3; i++)
            hp.st.brightness[i] = w[i];
    trace(line, 0);
    if (req == PANEL_IOC_POWER || req == PANEL_IOC_BRIGHTNESS)
        save_state();
    return 0;
}

static ssize_t host_write(int fd, const void *buf, size_t len)
{
    if (icon_writer *w = icon_of(fd))
        return icon_write(w, buf, len);
    std::string line = "write " + std::to_string(len);
    if (fd < 0 || fd != hp.fd) {
        trace(line, 1);
        errno = EBADF;
        return -1;
    }
    if (len != PANEL_FRAME_BYTES || !buf) {
        trace(line, 1);
        errno = EINVAL;
        return -1;
    }
    if (faulty("write")) {
        trace(line, 1);
        errno = EIO;
        return -1;
    }
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    hp.frame.assign(p, p + len);
    hp.st.frames++;
    if (hp.pictures)
        save_picture();
    trace(line + " frame " + std::to_string(hp.st.frames), 0);
    save_state();
    return (ssize_t)len;
}

static int host_close(int fd)
{
    if (icon_of(fd))
        return icon_close(fd);
    if (fd < 0 || fd != hp.fd) {
        errno = EBADF;
        return -1;
    }
    close(fd);
    hp.fd = -1;
    hp.st.open = 0;
    trace("close", 0);
    save_state();
    return 0;
}

/* ---- the status icons ------------------------------------------------------------------------ */

static icon_writer *icon_of(int fd)
{
    for (icon_writer &w : hp.icons)
        if (w.fd == fd && fd >= 0)
            return &w;
    return nullptr;
}

static int icon_open(const char *path)
{
    std::string host = devpath(path);
    std::string line = std::string("open ") + path + " for icons";
    if (faulty("open")) {
        icon_log(line, 1);
        errno = ENOENT;
        return -1;
    }
    make_dirs(host);
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        int saved = errno;
        icon_log(line, 1);
        errno = saved;
        return -1;
    }
    hp.icons.push_back(icon_writer{ fd, 0 });
    icon_log(line, 0);
    return fd;
}

/* 81 takes the value 127 and 82 a page, 1 or 2: the segment pages of the text panels. */
static int icon_ioctl(icon_writer *w, unsigned long req, uintptr_t arg)
{
    std::string line = "ioctl " + std::to_string(req) + " " + std::to_string((long)arg);
    int ok = (req == 81 && arg == 127) || (req == 82 && (arg == 1 || arg == 2));
    if (!ok || faulty("ioctl")) {
        icon_log(line, 1);
        errno = !ok ? (req == 81 || req == 82 ? EINVAL : ENOTTY) : EIO;
        return -1;
    }
    if (req == 82)
        w->page = (int)arg;
    icon_log(line, 0);
    return 0;
}

/* Two bytes: the page's masks ("page 2 00 04"). */
static ssize_t icon_write(icon_writer *w, const void *buf, size_t len)
{
    std::string line = "write " + std::to_string(len);
    if (len != 2 || !buf || faulty("write")) {
        icon_log(line, 1);
        errno = len != 2 || !buf ? EINVAL : EIO;
        return -1;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    char text[48];
    snprintf(text, sizeof text, "write page %d %02x %02x", w->page, b[0], b[1]);
    icon_log(text, 0);
    return 2;
}

static int icon_close(int fd)
{
    for (auto it = hp.icons.begin(); it != hp.icons.end(); ++it) {
        if (it->fd == fd) {
            close(fd);
            hp.icons.erase(it);
            icon_log("close icons", 0);
            return 0;
        }
    }
    errno = EBADF;
    return -1;
}

static void icon_log(const std::string &line, int failed)
{
    if (!hp.files)
        return;
    std::string path = devpath("/var/panel/icons");
    make_dirs(path);
    FILE *f = fopen(path.c_str(), "a");
    if (!f)
        return;
    fprintf(f, "%s%s\n", line.c_str(), failed ? " -> error" : "");
    fclose(f);
}

/* ---- for tests ------------------------------------------------------------------------------ */

void panel_host_set_faults(const char *faults)
{
    hp.faults = faults ? faults : "";
    hp.faults_set = 1;
}

void panel_host_set_pictures(int on)
{
    hp.pictures = on;
}

void panel_host_set_trace(int on)
{
    hp.files = on;
}

void panel_host_get_state(panel_host_state *st)
{
    *st = hp.st;
}

const std::vector<uint8_t> &panel_host_frame(void)
{
    return hp.frame;
}

std::vector<uint8_t> panel_frame_to_rgb(const uint8_t *frame)
{
    std::vector<uint8_t> rgb(PANEL_FRAME_BYTES);
    for (size_t i = 0; i < PANEL_FRAME_BYTES; i++) {
        uint8_t v = frame[i] & 0x3F;
        rgb[i] = (uint8_t)(v << 2 | v >> 4);   /* 63 becomes 255, 0 stays 0 */
    }
    return rgb;
}

/* ---- the files ------------------------------------------------------------------------------ */

static int faulty(const char *call)
{
    if (!hp.faults_set) {
        const char *env = getenv("PANEL_FAULTS");
        hp.faults = env ? env : "";
    }
    std::string list = "," + hp.faults + ",";
    return list.find(std::string(",") + call + ",") != std::string::npos;
}

static void make_dirs(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

static void trace(const std::string &line, int failed)
{
    if (!hp.files)
        return;
    FILE *f = fopen(devpath("/var/panel/trace").c_str(), "a");
    if (!f)
        return;                             /* a trace that cannot be kept must not stop the panel */
    fprintf(f, "%s%s\n", line.c_str(), failed ? " -> error" : "");
    fclose(f);
}

static void save_state(void)
{
    if (!hp.files)
        return;
    std::string path = devpath("/var/panel/state");
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return;
    fprintf(f, "open %d\npower %d\nbrightness %d %d %d\nframes %u\n", hp.st.open, hp.st.power,
            hp.st.brightness[0], hp.st.brightness[1], hp.st.brightness[2], hp.st.frames);
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

static void save_picture(void)
{
    std::vector<uint8_t> rgb = panel_frame_to_rgb(hp.frame.data());
    std::string path = devpath("/var/panel/frame.png");
    std::string tmp = path + ".tmp";
    if (panel_png_write(tmp, rgb.data(), PANEL_WIDTH, PANEL_HEIGHT) == 0)
        rename(tmp.c_str(), path.c_str());
    const char *keep = getenv("PANEL_KEEP_FRAMES");
    if (keep && strcmp(keep, "1") == 0) {
        char name[32];
        snprintf(name, sizeof name, "/var/panel/frame-%04u.png", hp.st.frames);
        panel_png_write(devpath(name), rgb.data(), PANEL_WIDTH, PANEL_HEIGHT);
    }
}

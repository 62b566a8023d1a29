/*
 * gpiodev_host - the GPIO device and the LEDs of a host, kept as files (gpiodev.h lists them).
 * The node's own file stands for the device, so the descriptors handed out are real ones; the
 * stand-in knows which it opened and refuses the others, as the driver would.
 */
#include "gpio/gpiodev_host.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <vector>

#include "base/devpath.h"
#include "standin/standin.h"

// Acts out GPIO requests and LED calls in memory and mirrors them to files, with failures that can
// be switched on. Callers arrive through the ops table: a successful open records its descriptor
// in gh, and request and close accept only recorded ones, while LED calls need none. Accepted
// changes update the maps in gh, are logged, and then cause the state file to be rewritten. Switch
// lines, from the FIFO or a direct call, alter the faults that later opens and requests consult.
static constexpr const char *NODE  = "/dev/gpio";
static constexpr const char *LOG   = "/var/gpio/log";
static constexpr const char *LEDS  = "/var/gpio/leds";
static constexpr const char *STATE = "/var/gpio/state";
static constexpr int PIN_MAX = 255;

struct gpio_host {
    std::vector<int>   fds;
    std::map<int, int> pins;      /* pin -> level last set */
    std::map<int, int> leds;      /* LED id -> 1 on, 0 off */
    standin_faults     faults;
    standin_fifo       fifo;
};

static int host_switch_line(const std::string &line);

// The initialiser stores the address of host_switch_line, hence its declaration above. It runs
// during static initialisation, so other files' static constructors must not rely on gh.
static gpio_host gh = [] {
    gpio_host h;
    h.fifo = standin_fifo{ "/tmp/gpio.ctl", LOG, host_switch_line, -1, "", "" };
    return h;
}();

static int  host_open(const char *path, int flags);
static int  host_ioctl(int fd, unsigned long req, void *arg);
static int  host_close(int fd);
static int  host_led(int id, int off);
static int  refuse(const char *log, const std::string &text, int err);
static void save_state(void);

const gpiodev_ops gpiodev_host_ops = {
    .open  = host_open,
    .ioctl = host_ioctl,
    .close = host_close,
    .led   = host_led,
};

// errno is set after the log line is written, so file work done while logging cannot replace the
// error the caller sees.
static int refuse(const char *log, const std::string &text, int err)
{
    standin_log(log, text + " -> error " + standin_errno_name(err));
    errno = err;
    return -1;
}

static int host_open(const char *path, int flags)
{
    (void)flags;
    std::string p = path ? path : "";
    standin_fifo_open(&gh.fifo);
    if (p != NODE || !standin_node_exists(path))
        return refuse(LOG, "open " + p, ENOENT);
    if (int f = standin_fault(&gh.faults, "open"))
        return refuse(LOG, "open " + p, f);
    int fd = open(devpath(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return refuse(LOG, "open " + p, errno);
    gh.fds.push_back(fd);
    standin_log(LOG, "open " + p);
    return fd;
}

static int host_close(int fd)
{
    auto it = std::find(gh.fds.begin(), gh.fds.end(), fd);
    if (fd < 0 || it == gh.fds.end()) {
        errno = EBADF;
        return -1;
    }
    // Forgotten before closing, so a second close of the same number gets EBADF unless a later
    // open has reused it.
    gh.fds.erase(it);
    close(fd);
    standin_log(LOG, "close");
    return 0;
}

static int host_ioctl(int fd, unsigned long req, void *arg)
{
    if (fd < 0 || std::find(gh.fds.begin(), gh.fds.end(), fd) == gh.fds.end()) {
        errno = EBADF;
        return -1;
    }
    if (req != GPIODEV_SET)
        return refuse(LOG, "request " + std::to_string(req), ENOTTY);
    if (!arg)
        return refuse(LOG, "request 1", EFAULT);
    const auto *r = static_cast<const gpiodev_request *>(arg);
    std::string text = "pin " + std::to_string(r->pin) + " = " + std::to_string(r->level);
    // Pins 0 to 255 pass; 256 gives EINVAL even when a fault is armed, because the range is
    // checked first.
    if (r->pin < 0 || r->pin > PIN_MAX)
        return refuse(LOG, text, EINVAL);
    // The fault for every pin is asked first, so its error wins over one set for this pin alone.
    if (int f = standin_fault(&gh.faults, "1"))
        return refuse(LOG, text, f);
    if (int f = standin_fault(&gh.faults, "pin " + std::to_string(r->pin)))
        return refuse(LOG, text, f);
    gh.pins[r->pin] = r->level;
    standin_log(LOG, text);
    save_state();
    return 0;
}

static int host_led(int id, int off)
{
    std::string text = "led " + std::to_string(id) + (off ? " off" : " on");
    if (id < 7 || id > 9)
        return refuse(LEDS, text, EINVAL);
    // The argument is inverted: off 0 stores 1, which save_state writes as "on".
    gh.leds[id] = !off;
    standin_log(LEDS, text);
    save_state();
    return 0;
}

// Rebuilds the whole file from both maps, pins first, each in ascending order: pin 19 at 1 and LED
// 8 lit give "pin 19 1", then "led 8 on".
static void save_state(void)
{
    std::string s;
    for (const auto &[pin, level] : gh.pins)
        s += "pin " + std::to_string(pin) + " " + std::to_string(level) + "\n";
    for (const auto &[id, on] : gh.leds)
        s += "led " + std::to_string(id) + (on ? " on\n" : " off\n");
    standin_save(STATE, s);
}

/* ---- switches ------------------------------------------------------------------------------- */

static int host_switch_line(const std::string &line)
{
    int rc = standin_fault_switch(&gh.faults, standin_words(line));
    // Only a positive result counts as applied; zero becomes -1 too.
    return rc > 0 ? 0 : -1;
}

int gpiodev_host_switch(const std::string &line)
{
    int rc = host_switch_line(line);
    if (rc < 0)
        standin_log(LOG, "switch \"" + line + "\" refused");
    return rc;
}

// Open descriptors and the FIFO are kept, so a device opened earlier still accepts requests. The
// state file shows the old values until the next accepted pin or LED call.
void gpiodev_host_reset(void)
{
    gh.faults.fail.clear();
    gh.pins.clear();
    gh.leds.clear();
}

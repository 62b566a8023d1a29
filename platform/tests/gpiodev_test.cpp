/*
 * Drives the host GPIO device through its open, ioctl, LED and close calls, then compares the log
 * and state files it writes under DEVICE_ROOT. Logs keep every line in call order, refused calls
 * included, while the state file holds the last accepted value of each pin or LED.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/devpath.h"
#include "gpio/gpiodev.h"
#include "testing/proc_harness.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Drops everything up to the first space, which is the time, so "120 close" becomes "close" and
// the comparison does not depend on the clock.
std::string log_lines(const char *path)
{
    std::istringstream in(read_file(devpath(path)));
    std::string line, out;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        out += (sp == std::string::npos ? line : line.substr(sp + 1)) + "\n";
    }
    return out;
}

// The destructor body runs before dir is destroyed, so the reset still finds its directory and
// DEVICE_ROOT.
struct gpio_root {
    test_dir dir;
    gpio_root()
    {
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        // Opening the device fails with ENOENT unless this file exists.
        close(open(dir.sub("dev/gpio").c_str(), O_CREAT | O_WRONLY, 0644));
        gpiodev_host_reset();
    }
    ~gpio_root()
    {
        gpiodev_host_reset();
        unsetenv("DEVICE_ROOT");
    }
};

int set_pin(int fd, int pin, int level)
{
    gpiodev_request r{ pin, (uint8_t)level };
    return gpiodev_ioctl(fd, GPIODEV_SET, &r);
}

TEST(GpioHost, PinsLoggedAndFaults)
{
    gpio_root root;
    int fd = gpiodev_open("/dev/gpio", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, set_pin(fd, 19, 1));
    EXPECT_EQ(0, set_pin(fd, 26, 0));
    // The fault hits pin 26 alone: pin 24 can still be set, and 26 keeps its earlier 0 in the
    // state file.
    EXPECT_EQ(0, gpiodev_host_switch("fail pin 26 EBUSY"));
    EXPECT_EQ(-1, set_pin(fd, 26, 1));
    EXPECT_EQ(EBUSY, errno);
    EXPECT_EQ(0, set_pin(fd, 24, 5));
    EXPECT_EQ(-1, gpiodev_ioctl(fd, 2, nullptr));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(0, gpiodev_close(fd));
    // This refusal leaves no line in the log expected below.
    EXPECT_EQ(-1, set_pin(fd, 19, 1));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0, gpiodev_host_switch("fail open"));
    EXPECT_EQ(-1, gpiodev_open("/dev/gpio", O_RDWR));
    EXPECT_EQ(0, gpiodev_host_switch("clear"));
    unlink(devpath("/dev/gpio").c_str());
    EXPECT_EQ(-1, gpiodev_open("/dev/gpio", O_RDWR));
    EXPECT_EQ(ENOENT, errno);

    EXPECT_EQ("open /dev/gpio\npin 19 = 1\npin 26 = 0\npin 26 = 1 -> error EBUSY\npin 24 = 5\n"
              "request 2 -> error ENOTTY\nclose\nopen /dev/gpio -> error EIO\n"
              "open /dev/gpio -> error ENOENT\n",
              log_lines("/var/gpio/log"));
    // State lines are sorted by pin number, not by the order of the calls (19, 26, 24).
    std::string state = read_file(devpath("/var/gpio/state"));
    EXPECT_NE(std::string::npos, state.find("pin 19 1\npin 24 5\npin 26 0\n"));
}

/* LEDs open nothing: each call is a state, logged with its time, so a cadence can be read. */
TEST(GpioHost, LedStates)
{
    gpio_root root;
    // The level is active low: 0 is logged as on and 1 as off.
    EXPECT_EQ(0, gpiodev_led(8, 0));
    EXPECT_EQ(0, gpiodev_led(9, 1));
    EXPECT_EQ(0, gpiodev_led(8, 1));
    EXPECT_EQ(-1, gpiodev_led(6, 0));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ("led 8 on\nled 9 off\nled 8 off\nled 6 on -> error EINVAL\n",
              log_lines("/var/gpio/leds"));
    EXPECT_EQ("led 8 off\nled 9 off\n", read_file(devpath("/var/gpio/state")));
}

}  // namespace

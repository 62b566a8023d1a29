/*
 * Drives the host version of the panel through its open, ioctl, write and close calls and checks
 * what it leaves behind: trace and state files, a PNG of the last frame and a separate log for
 * write-only descriptors. Those files are found through DEVICE_ROOT, so a root has to be set up
 * before the panel is opened. Faults are switched on by name and show up as errno values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/devpath.h"
#include "panel/panel.h"
#include "testing/proc_harness.h"

static std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Faults are cleared at both ends because the setting belongs to the process, not to the
// directory, and would carry over into the next test. The directory member is built before the
// constructor body uses its path.
struct panel_root {
    test_dir dir;
    panel_root()
    {
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        panel_host_set_faults("");
        panel_host_set_pictures(1);
    }
    ~panel_root() { panel_host_set_faults(""); }
};

/* The calls panod makes, as the trace and the state record them. */
TEST(PanelHost, TraceAndState)
{
    panel_root root;
    int fd = panel_open("/dev/glcd", O_RDWR);
    ASSERT_GE(fd, 0);
    // Power, brightness and window take a pointer to 32-bit values, whereas show takes its
    // argument as the value itself.
    int32_t on = 1, drive[3] = { 171, 74, 203 }, win[4] = { 0, 159, 0, 127 };
    EXPECT_EQ(0, panel_ioctl(fd, PANEL_IOC_POWER, (uintptr_t)&on));
    EXPECT_EQ(0, panel_ioctl(fd, PANEL_IOC_BRIGHTNESS, (uintptr_t)drive));
    EXPECT_EQ(0, panel_ioctl(fd, PANEL_IOC_WINDOW, (uintptr_t)win));
    EXPECT_EQ(0, panel_ioctl(fd, PANEL_IOC_SHOW, 1));
    EXPECT_EQ(-1, panel_ioctl(fd, 99, 0));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(-1, panel_ioctl(fd + 100, PANEL_IOC_SHOW, 1));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, panel_write(fd, drive, sizeof drive));
    EXPECT_EQ(EINVAL, errno);

    EXPECT_EQ("open /dev/glcd\nioctl 2 1\nioctl 14 171 74 203\nioctl 161 0 159 0 127\n"
              "ioctl 12 1\nioctl 99 -> error\nioctl 12 -> error\nwrite 12 -> error\n",
              read_file(devpath("/var/panel/trace")));
    panel_host_state st;
    panel_host_get_state(&st);
    EXPECT_EQ(1, st.power);
    EXPECT_EQ(74, st.brightness[1]);
    EXPECT_NE(std::string::npos, read_file(devpath("/var/panel/state")).find("power 1\n"));
    EXPECT_EQ(0, panel_close(fd));
}

/* A frame becomes a picture of 8-bit colours: 63 reads back as 255. */
TEST(PanelHost, FrameBecomesPicture)
{
    panel_root root;
    setenv("PANEL_KEEP_FRAMES", "1", 1);
    int fd = panel_open("/dev/glcd", O_RDWR);
    std::vector<uint8_t> frame(PANEL_FRAME_BYTES, 0);
    frame[0] = 63;                                  /* top-left red */
    frame[PANEL_FRAME_BYTES - 1] = 32;              /* bottom-right a half blue */
    // The frame counter may already hold frames from earlier tests in this process, so the kept
    // file's number is worked out from its value before the write.
    panel_host_state before;
    panel_host_get_state(&before);
    ASSERT_EQ((ssize_t)PANEL_FRAME_BYTES, panel_write(fd, frame.data(), frame.size()));
    unsetenv("PANEL_KEEP_FRAMES");

    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_EQ(0, panel_png_read(devpath("/var/panel/frame.png"), &rgb, &w, &h));
    EXPECT_EQ(PANEL_WIDTH, w);
    EXPECT_EQ(PANEL_HEIGHT, h);
    EXPECT_EQ(255, rgb[0]);
    EXPECT_EQ(0, rgb[1]);
    // 32 * 255 / 63 is 129.5, which comes out as 130. Shifting left by two would give 128, and 252
    // instead of 255 for full red.
    EXPECT_EQ(130, rgb[PANEL_FRAME_BYTES - 1]);
    // The frame held in memory keeps the 6-bit values as written; scaling applies to the picture
    // alone.
    EXPECT_EQ(frame, panel_host_frame());
    char kept[32];
    // With no frames before, this names frame-0001.png.
    snprintf(kept, sizeof kept, "/var/panel/frame-%04u.png", before.frames + 1);
    struct stat st;
    EXPECT_EQ(0, stat(devpath(kept).c_str(), &st));
    panel_close(fd);
}

TEST(PanelHost, Faults)
{
    panel_root root;
    panel_host_set_faults("open");
    EXPECT_EQ(-1, panel_open("/dev/glcd", O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    // A new list replaces the old one: the open fault is gone, so the open below succeeds and the
    // other two can be reached.
    panel_host_set_faults("ioctl,write");
    int fd = panel_open("/dev/glcd", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, panel_ioctl(fd, PANEL_IOC_SHOW, 1));
    EXPECT_EQ(EIO, errno);
    std::vector<uint8_t> frame(PANEL_FRAME_BYTES, 0);
    EXPECT_EQ(-1, panel_write(fd, frame.data(), frame.size()));
    EXPECT_EQ(EIO, errno);
    panel_close(fd);
}

TEST(PanelPng, RefusesWhatIsNotAPicture)
{
    test_dir dir;
    std::vector<uint8_t> rgb;
    int w, h;
    EXPECT_EQ(-1, panel_png_read(dir.path + "/none.png", &rgb, &w, &h));
    // A file that exists but is no PNG must fail just as the missing one does.
    std::ofstream(dir.path + "/junk.png") << "not a picture";
    EXPECT_EQ(-1, panel_png_read(dir.path + "/junk.png", &rgb, &w, &h));
}

/* vopui's icon writer on the text panels: a descriptor opened for writing only.  Its calls go
 * to a log of their own, while panod's descriptor, trace and state stay as they were. */
TEST(PanelHost, IconWriterLeavesPanodAlone)
{
    panel_root root;
    int panod = panel_open("/dev/glcd", O_RDWR);
    ASSERT_GE(panod, 0);
    // Taken after panod's own open and before the icon writer's, so any difference later comes
    // from the icon calls.
    std::string trace = read_file(devpath("/var/panel/trace"));
    std::string state = read_file(devpath("/var/panel/state"));

    int icons = panel_open("/dev/glcd", O_WRONLY);
    ASSERT_GE(icons, 0);
    const uint8_t page2[2] = { 0x80, 0x06 }, page1[2] = { 0x0c, 0 };
    EXPECT_EQ(0, panel_ioctl(icons, 81, 127));
    // Request 82 chooses the page that the following two-byte writes go to. Pages 2 and 1 are
    // accepted and 3 is refused.
    EXPECT_EQ(0, panel_ioctl(icons, 82, 2));
    EXPECT_EQ(2, panel_write(icons, page2, 2));
    EXPECT_EQ(0, panel_ioctl(icons, 82, 1));
    EXPECT_EQ(2, panel_write(icons, page1, 2));
    EXPECT_EQ(-1, panel_ioctl(icons, 82, 3));
    EXPECT_EQ(EINVAL, errno);
    // A request that works on panod's descriptor is unknown on this one, hence ENOTTY.
    EXPECT_EQ(-1, panel_ioctl(icons, PANEL_IOC_SHOW, 1));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(-1, panel_write(icons, page2, 1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(0, panel_close(icons));

    // Failed calls are logged here as well, with the byte count in place of the data for the
    // refused write.
    EXPECT_EQ("open /dev/glcd for icons\nioctl 81 127\nioctl 82 2\nwrite page 2 80 06\n"
              "ioctl 82 1\nwrite page 1 0c 00\nioctl 82 3 -> error\nioctl 12 1 -> error\n"
              "write 1 -> error\nclose icons\n",
              read_file(devpath("/var/panel/icons")));
    EXPECT_EQ(trace, read_file(devpath("/var/panel/trace")));
    EXPECT_EQ(state, read_file(devpath("/var/panel/state")));
    EXPECT_EQ(0, panel_ioctl(panod, PANEL_IOC_SHOW, 1));   /* panod's descriptor still works */
    EXPECT_EQ(0, panel_close(panod));
}

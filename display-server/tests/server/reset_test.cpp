#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/devpath.h"
#include "draw/screen.h"
#include "flash/flash.h"
#include "server/reset.h"
#include "server_fixture.h"

static std::string slurp(const char *device_path)
{
    std::ifstream in(devpath(device_path));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* The test reads the service controller's FIFO itself. */
static int controller_fifo(void)
{
    std::string path = devpath(SVCCTL_FIFO);
    if (mkfifo(path.c_str(), 0600) < 0)
        return -1;
    return open(path.c_str(), O_RDONLY | O_NONBLOCK);
}

static std::string controller_got(int fd)
{
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

/* The reset key held 11 s with "/dev/fla6" missing: fla5 is zeroed to its end, fla7 is left
 * as it was, the panel says "Factory Reset" then "Reset Failed", and 4 s later "Reboot." as the
 * controller gets exactly "start reboot". */
TEST(FactoryReset, MissingPartition)
{
    server_env env;
    ASSERT_EQ(0, flash_host_make("/dev/fla5", 10000, 0xA5));
    ASSERT_EQ(0, flash_host_make("/dev/fla7", 5000, 0x5A));
    int ctl = controller_fifo();
    ASSERT_GE(ctl, 0);
    int fd = env.connect_client();
    env.send(fd, packet('T', "disp\n<MIdle\n"));
    unsigned before = env.frames();

    env.keys("hold reset 11s");
    EXPECT_EQ(std::string(10000, '\0'), slurp("/dev/fla5"));
    EXPECT_EQ(std::string(5000, '\x5a'), slurp("/dev/fla7"));
    EXPECT_NE(0, access(devpath("/dev/fla6").c_str(), F_OK));
    EXPECT_EQ(before + 2, env.frames());             /* "Factory Reset", then the result */
    EXPECT_STREQ("Reset Failed", screen.disp_rows[0].text);
    EXPECT_STREQ(" ", screen.notify_rows[0].text);

    app_run_for(RESET_PAUSE_MS - 1);
    EXPECT_EQ(before + 2, env.frames());
    EXPECT_EQ("", controller_got(ctl));
    app_run_for(1);
    EXPECT_EQ(before + 3, env.frames());
    EXPECT_STREQ("Reboot.", screen.disp_rows[0].text);
    EXPECT_EQ("start reboot", controller_got(ctl));
    EXPECT_EQ("", controller_got(ctl));
    EXPECT_EQ(0, env.s->resetting);
    EXPECT_EQ("K0001h", env.events(fd));
    close(ctl);
}

/* All three partitions erased: "Reset Success !".  No controller: the request fails quietly
 * and panod goes on. */
TEST(FactoryReset, SuccessWithoutController)
{
    server_env env;
    for (const char *p : RESET_PARTITIONS)
        ASSERT_EQ(0, flash_host_make(p, 8192, 0xFF));
    int fd = env.connect_client();
    env.keys("hold reset 12s");
    EXPECT_STREQ("Reset Success !", screen.disp_rows[0].text);
    for (const char *p : RESET_PARTITIONS)
        EXPECT_EQ(std::string(8192, '\0'), slurp(p)) << p;
    EXPECT_EQ(-1, reboot_device());
    app_run_for(RESET_PAUSE_MS);
    EXPECT_STREQ("Reboot.", screen.disp_rows[0].text);
    env.keys("press 1");
    EXPECT_EQ("K0001hK00011", env.events(fd));
}

/* A second hold while the first reset waits for its reboot changes nothing. */
TEST(FactoryReset, OneAtATime)
{
    server_env env;
    int fd = env.connect_client();
    env.keys("hold reset 11s");
    unsigned frames = env.frames();
    reset_syscfg(env.s);
    EXPECT_EQ(frames, env.frames());
    app_run_for(RESET_PAUSE_MS);
    EXPECT_EQ(frames + 1, env.frames());             /* "Reboot." once */
    env.keys("hold reset 11s");                      /* done: a new hold starts again */
    EXPECT_EQ(frames + 3, env.frames());
    (void)fd;
}

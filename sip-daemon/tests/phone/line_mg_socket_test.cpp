/* The line's watch connection reads the gateway address in the client's forms, so it watches
 * the gateway the client talks to: "tcp:" with the client's default port, "unix:" paths under
 * the device root, a bare path, a bare dotted address. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "agent/line.h"
#include "phone/media/line_media.h"

namespace {

int tcp_listener(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&sa, sizeof sa);
    listen(fd, 4);
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr *)&sa, &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

int unix_listener(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    bind(fd, (sockaddr *)&sa, sizeof sa);
    listen(fd, 4);
    return fd;
}

}  // namespace

TEST(LineMgSocket, ConnectsInTheClientsAddressForms)
{
    char tmpl[] = "/tmp/mgsock-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string root = tmpl;
    ASSERT_EQ(0, mkdir((root + "/tmp").c_str(), 0700));
    setenv("DEVICE_ROOT", root.c_str(), 1);

    int port = 0;
    int tl = tcp_listener(&port);
    int ul = unix_listener(root + "/tmp/mg0");
    const std::string forms[] = {
        "tcp:127.0.0.1:" + std::to_string(port),
        "127.0.0.1:" + std::to_string(port),
        "unix:/tmp/mg0",
        "/tmp/mg0",
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f);
        int fd = create_mg_socket(f.c_str(), SOCK_STREAM);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            close(fd);
    }
    EXPECT_EQ(-1, create_mg_socket("tcp:not-an-address", SOCK_STREAM));
    EXPECT_EQ(-1, create_mg_socket("unix:/tmp/nobody-listens", SOCK_STREAM));
    close(tl);
    close(ul);
    unsetenv("DEVICE_ROOT");
    std::string cmd = "rm -rf " + root;
    ASSERT_EQ(0, system(cmd.c_str()));
}

/*
 * The HTTP client against the real webadmin in a private device root, on a free loopback port
 * that the port map puts in place of the device's port 80.
 */
#include <gtest/gtest.h>
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "httpc/httpc.h"
#include "testing/proc_harness.h"

PROCESS_TESTS(HttpcWebadmin);

namespace {

int free_port(void)
{
    return test_free_port();
}

}  // namespace

// Webadmin serves a generated page on whatever port was free while the client keeps asking for
// port 80. The page must come back byte for byte in both rounds through one client.
TEST(HttpcWebadmin, PortMapReachesWebadmin)
{
    test_dir dir;
    int port = free_port();
    ASSERT_GT(port, 0);
    std::ofstream(dir.sub("www/httpd.conf")) << "/pages type=static localonly=no\n";
    std::string page = "<?xml version=\"1.0\"?>\n<menu title=\"Directory\">\n";
    for (int i = 0; i < 20; i++)
        page += "  <item name=\"Entry " + std::to_string(i) + "\"/>\n";
    page += "</menu>\n";
    std::ofstream(dir.sub("www/pages/menu.xml")) << page;

    proc_harness web;
    ASSERT_EQ(0, proc_start(&web, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p", std::to_string(port),
                                    "-r", dir.path + "/www" }, dir.path));
    // A started process need not be listening yet, so connecting before the port answers would
    // race with its start.
    ASSERT_EQ(0, proc_wait_tcp_port(&web, port, PROC_WAIT_MS)) << proc_output(&web);

    // With port 40123 the variable reads "80=40123". It is set before the client is opened and
    // removed at the end, because the environment belongs to the whole test program.
    setenv("DEVICE_PORTS", ("80=" + std::to_string(port)).c_str(), 1);
    httpc_client *c = httpcOpenClient("127.0.0.1", 80);
    ASSERT_NE(nullptr, c);
    for (int round = 0; round < 2; round++) {          /* a long-lived client, reused */
        SCOPED_TRACE(round);
        ASSERT_EQ(0, httpcInitRequest(c, HTTPC_GET, "/pages/menu.xml"));
        httpcSetContentType(c, "text/xml");
        ASSERT_GT(httpcSendRequest(c), 0) << c->errText;
        EXPECT_EQ(200, httpcGetResponse(c, 1)) << proc_output(&web);
        EXPECT_EQ(80, c->urlPort);                     /* the device's port, unmapped */
        std::string body;
        char *p;
        int n;
        // Each positive n is a piece of the body at p, appended by length rather than as a C
        // string. Zero and negative results both end the loop; the check after it accepts just 0,
        // so a failed read can't pass for the end.
        while ((n = httpcRecvResponse(c, &p, 1)) > 0)
            body.append(p, (size_t)n);
        EXPECT_EQ(0, n);
        EXPECT_EQ(page, body);
    }
    httpcCloseClient(c);
    unsetenv("DEVICE_PORTS");
    EXPECT_EQ(0, proc_stop(&web)) << proc_output(&web);
}

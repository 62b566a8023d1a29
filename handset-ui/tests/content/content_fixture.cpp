/*
 * Builds a private device root for each test, fills it with the staged web pages and catalogues,
 * and runs the record database and web server as child processes on it. DEVICE_ROOT ties the parts
 * together: SetUp sets it before anything else, and content_add_call reads it to find the database
 * socket. Records can be added once SetUp has seen that socket appear. The web server starts only
 * when a test asks for it, and TearDown stops whichever processes are running.
 */
#include "content_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "browser/bstack.h"
#include "httpc/httpc.h"
#include "syscfg/syscfg.h"
#include "testing/test_ports.h"

int content_add_call(const call_record &c)
{
    std::string req = "calls a ";
    // Each field goes out as a two-byte length, low byte first, then its text: "1001" is sent as
    // 4, 0 and the four characters. The zero bytes are why the request is later written by size,
    // not as a C string.
    for (const char *f : { c.number, c.name, c.start, c.duration, c.direction }) {
        size_t n = strlen(f);
        req += static_cast<char>(n & 0xff);
        req += static_cast<char>(n >> 8);
        req += f;
    }
    req += "\n";
    const char *root = getenv("DEVICE_ROOT");
    std::string path = std::string(root ? root : "") + "/tmp/mdb.str";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    char ack = 0;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size()) &&
              read(fd, &ack, 1) == 1 && ack == '0';
    close(fd);
    return ok ? 0 : -1;
}

void content_browser_free(browser *b)
{
    if (!b)
        return;
    if (b->opened)
        ui_client_close(&b->header);
    // The event slots are filled from the front, so the first null ends the list. Each document
    // goes before the event that points to it.
    for (int i = 0; i < BROWSER_EVENTS && b->events[i]; i++) {
        mxmlDelete(b->events[i]->doc);
        free(b->events[i]);
    }
    for (int i = 0; i < BROWSER_ITEMS; i++)
        free(b->items[i]);
    if (b->doc)
        mxmlDelete(b->doc);
    if (b->prev_doc)
        mxmlDelete(b->prev_doc);
    httpcCloseClient(b->client);
    bstack_free(b->bstack);
    free(b);
}

void ContentTest::SetUp()
{
    namespace fs = std::filesystem;
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    dir.sub("tmp/");
    /* the device's web root is the packed one, as `make run` installs it */
    std::error_code ec;
    fs::copy(DEVICE_CONTENT "/www-packed", dir.path + "/www", fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(fs::exists(dir.path + "/www/httpd.conf"));
    fs::create_directories(dir.path + "/usr/share");
    fs::copy(DEVICE_CONTENT "/locale", dir.path + "/usr/share/locale", fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    syscfg_reload();
    ASSERT_EQ(0, proc_start(&mdbd, { MDBD_BIN }, dir.path));
    ASSERT_EQ(0, proc_wait_path(&mdbd, dir.path + "/tmp/mdb.str", PROC_WAIT_MS)) << proc_output(&mdbd);
}

void ContentTest::TearDown()
{
    for (proc_harness *p : { &web, &mdbd }) {
        if (p->pid > 0) {
            // Output is taken before the stop so that a bad exit status can be reported with it.
            std::string out = proc_output(p);
            EXPECT_EQ(0, proc_stop(p)) << out;
        }
    }
    syscfg_reload();                        /* forgets the keys set here */
    unsetenv("DEVICE_PORTS");
    unsetenv("DEVICE_ROOT");
}

void ContentTest::store(const std::vector<std::pair<const char *, const char *>> &values)
{
    syscfg_reload();
    // A failed assertion leaves only this helper; the calling test carries on.
    for (const auto &[k, v] : values)
        ASSERT_EQ(0, setsyscfg(k, v)) << k;
    ASSERT_EQ(0, syscfg_save());
}

void ContentTest::start_webadmin()
{
    port = test_free_port();
    ASSERT_GT(port, 0);
    ASSERT_EQ(0, proc_start(&web, { WEBADMIN_BIN, "-h", "127.0.0.1", "-p", std::to_string(port),
                                    "-r", dir.path + "/www" }, dir.path));
    ASSERT_EQ(0, proc_wait_tcp_port(&web, port, PROC_WAIT_MS)) << proc_output(&web);
    // Set once the server accepts connections; port 40123 gives "80=40123".
    setenv("DEVICE_PORTS", ("80=" + std::to_string(port)).c_str(), 1);
}

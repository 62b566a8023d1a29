/*
 * mdb_reply_fuzz - what the record database daemon answers, as the "mdb" page module reads it:
 * a record walked into variables with the duration and local-time formats (mdb.getRecord and
 * mdb.getRecordByIndex), and a number (mdb.getRecordNo).
 * A thread of the target plays the daemon on a private "/tmp/mdb.str": it answers each
 * connection with the input's reply and closes.  Input: one byte choosing the method and the
 * store's TZ, a strftime format for the 't' field up to the first NUL (at most 64 bytes), then
 * the reply.
 * Invariant: nothing reads or writes past a buffer (the sanitizers watch), whatever the
 * lengths in the reply say.
 */
#include "csp/csp_module.h"
#include "csp/csp_page.h"
#include "httpd/httpd.h"
#include "syscfg/syscfg.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t REPLY_MAX  = 1024;    /* the client reads 512 bytes of it */
constexpr size_t FORMAT_MAX = 64;

httpd_server *server;
char          work_dir[] = "/tmp/mdb-reply-fuzz-XXXXXX";
std::string   sock_path;
std::mutex    reply_lock;
std::string   reply;

void remove_work_dir()
{
    unlink(sock_path.c_str());
    unlink((std::string(work_dir) + "/etc/syscfg.conf").c_str());
    rmdir((std::string(work_dir) + "/etc").c_str());
    rmdir((std::string(work_dir) + "/tmp").c_str());
    rmdir(work_dir);
}

/* The daemon: reads the request (one read: the client sends it whole), answers, closes. */
void daemon_loop(int lfd)
{
    for (;;) {
        int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0)
            continue;
        char req[600];
        (void)!read(fd, req, sizeof req);
        std::string answer;
        {
            std::lock_guard<std::mutex> g(reply_lock);
            answer = reply;
        }
        (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(fd);
    }
}

const char *const zones[] = { nullptr, "GMT+8", "-5", "+24", "-24", "CET", "+99999999999" };

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!mkdtemp(work_dir))
        abort();
    atexit(remove_work_dir);
    setenv("DEVICE_ROOT", work_dir, 1);
    mkdir((std::string(work_dir) + "/tmp").c_str(), 0755);
    sock_path = std::string(work_dir) + "/tmp/mdb.str";
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock_path.c_str());
    if (lfd < 0 || bind(lfd, (struct sockaddr *)&sa, sizeof sa) < 0 || listen(lfd, 4) < 0)
        abort();
    std::thread(daemon_loop, lfd).detach();
    stderr = fopen("/dev/null", "w");
    stdout = fopen("/dev/null", "w");
    server = httpdCreate("127.0.0.1", 0);
    if (!server)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 + FORMAT_MAX + 1 + REPLY_MAX)
        return 0;
    int choice = data[0];
    const char *rest = reinterpret_cast<const char *>(data + 1);
    size_t left = size - 1;
    size_t flen = strnlen(rest, left < FORMAT_MAX ? left : FORMAT_MAX);
    std::string var_t = "t%t" + std::string(rest, flen);
    size_t skip = flen < left ? flen + 1 : flen;
    {
        std::lock_guard<std::mutex> g(reply_lock);
        reply.assign(rest + skip, left - skip);
    }
    const char *tz = zones[(choice >> 2) % (sizeof zones / sizeof zones[0])];
    if (tz)
        setsyscfg("TZ", tz);
    else
        syscfg_reload();

    server->clientFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    httpdSetResponse(server, "200 OK\n");
    static csp_page page;
    csp_page_init(&page, server, nullptr);
    for (const char *name : { "a", "d", "t", "n" })
        csp_local_add(&page, name);

    char *args[CSP_ARGS_MAX + 1] = {};
    char table[] = "calls", zero[] = "0", index[] = "start", a[] = "a", d[] = "d%d", n[] = "n";
    switch (choice % 3) {
    case 0:
        args[0] = table; args[1] = zero; args[2] = a; args[3] = d; args[4] = var_t.data();
        csp_call_method(&page, "mdb.getRecord", args);
        break;
    case 1:
        args[0] = table; args[1] = index; args[2] = zero; args[3] = var_t.data(); args[4] = d;
        csp_call_method(&page, "mdb.getRecordByIndex", args);
        break;
    default:
        args[0] = table; args[1] = n;
        csp_call_method(&page, "mdb.getRecordNo", args);
        break;
    }
    csp_page_release(&page);
    httpdEndRequest(server);                         /* closes the /dev/null descriptor */
    return 0;
}

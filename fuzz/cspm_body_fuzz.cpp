/*
 * cspm_body_fuzz - what the page modules read from a client: a request body as an upload
 * (multipart, saved with httpd.saveToFile), the same body line by line (httpd.readLine), and
 * the texts of utils.timecmp and utils.getLower/getUpper.
 * The first byte picks the method and how many body bytes already sit in the server's input
 * buffer, as the head's read leaves them; the rest comes over a socket pair that ends after it.
 * Invariants: the buffer counts stay inside the buffer, an upload that fails leaves nothing
 * behind, and one that succeeds holds no more bytes than the body had.
 */
#include "csp/csp_module.h"
#include "csp/csp_page.h"
#include "httpd/httpd.h"
#include "syscfg/syscfg.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t BODY_MAX = 60000;     /* below the socket pair's buffer */

httpd_server *server;
char          work_dir[] = "/tmp/cspm-body-fuzz-XXXXXX";
std::string   target;

void remove_work_dir()
{
    unlink(target.c_str());
    unlink((std::string(work_dir) + "/etc/syscfg.conf").c_str());
    rmdir((std::string(work_dir) + "/etc").c_str());
    rmdir(work_dir);
}

void check_buffer(const httpd_server *s)
{
    if (s->inCount < 0 || s->inCount > HTTPD_IN_BUF_SIZE || s->inPos < s->inBuf
        || s->inPos + s->inCount > s->inBuf + HTTPD_IN_BUF_SIZE || s->request.bodyRemain < 0)
        abort();
}

/* Nothing but the target may be in the folder: a failed upload removes its temporary file. */
void check_leftovers(int rc, size_t body)
{
    struct stat st;
    bool saved = stat(target.c_str(), &st) == 0;
    if (rc == 0 && (!saved || static_cast<size_t>(st.st_size) > body))
        abort();
    if (rc != 0 && saved)
        abort();
    unlink(target.c_str());
    if (DIR *d = opendir(work_dir)) {
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, "upload.bin", 10) == 0)
                abort();
        closedir(d);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!mkdtemp(work_dir))
        abort();
    target = std::string(work_dir) + "/upload.bin";
    atexit(remove_work_dir);
    setenv("DEVICE_ROOT", work_dir, 1);
    stderr = fopen("/dev/null", "w");
    stdout = fopen("/dev/null", "w");
    server = httpdCreate("127.0.0.1", 0);
    if (!server)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > BODY_MAX)
        return 0;
    int kind = data[0] % 4;
    size_t buffered = (data[0] >> 2) * 64u;          /* 0 to 4032 bytes behind the head */
    const char *body = reinterpret_cast<const char *>(data + 1);
    size_t len = size - 1;
    if (buffered > len)
        buffered = len;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0)
        abort();
    if (write(sv[1], body + buffered, len - buffered) != static_cast<ssize_t>(len - buffered))
        abort();
    shutdown(sv[1], SHUT_WR);

    server->clientFd = sv[0];
    memcpy(server->inBuf, body, buffered);
    server->inBuf[buffered] = '\0';
    server->inPos = server->inBuf;
    server->inCount = static_cast<int>(buffered);
    server->request.contentLength = static_cast<int>(len);
    server->request.bodyRemain = static_cast<int>(len - buffered);
    snprintf(server->request.contentType, sizeof server->request.contentType,
             "multipart/form-data; boundary=XyZ");
    httpdSetResponse(server, "200 OK\n");

    static csp_page page;
    csp_page_init(&page, server, nullptr);
    csp_local_add(&page, "a");
    csp_local_add(&page, "b");
    csp_local_add(&page, "c");

    /* the texts: the body cut into three at its first two NULs or line feeds */
    std::string text(body, len);
    size_t one = text.find_first_of(std::string("\0\n", 2));
    size_t two = one == std::string::npos ? one : text.find_first_of(std::string("\0\n", 2), one + 1);
    std::string t1 = text.substr(0, one);
    std::string t2 = one == std::string::npos ? "" : text.substr(one + 1, two - one - 1);
    char *args[CSP_ARGS_MAX + 1] = {};

    int rc = 0;
    switch (kind) {
    case 0:
        args[0] = target.data();
        rc = csp_call_method(&page, "httpd.saveToFile", args);
        check_leftovers(rc, len);
        break;
    case 1:
        args[0] = const_cast<char *>("a");
        args[1] = const_cast<char *>("b");
        args[2] = const_cast<char *>("c");
        csp_call_method(&page, "httpd.readLine", args);
        break;
    case 2:
        args[0] = t1.data();
        args[1] = t2.data();
        args[2] = const_cast<char *>("a");
        csp_call_method(&page, "utils.timecmp", args);
        break;
    default:
        args[0] = t1.data();
        args[1] = const_cast<char *>("a");
        csp_call_method(&page, "utils.getLower", args);
        csp_call_method(&page, "utils.getUpper", args);
        break;
    }
    check_buffer(server);
    csp_page_release(&page);
    httpdEndRequest(server);                         /* closes sv[0] */
    close(sv[1]);
    return 0;
}

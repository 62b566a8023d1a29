/*
 * httpd_fixture - the loopback server and client of the library's tests.
 */
#include "httpd_fixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ptime.h"

// Client and server take turns in a single thread, so the order of calls matters: read_only
// connects, sends and lets the server parse, a test may then process the request, and end closes
// the server's side before the client reads. Nothing drains a socket while the other side writes,
// so requests and answers have to fit the kernel's buffers. The logs go to memory streams that
// live as long as the server.
void HttpdTest::SetUp()
{
    signal(SIGPIPE, SIG_IGN);
    setenv("TZ", "UTC", 1);
    tzset();
    ptime_fake_install();
    server = httpdCreate("127.0.0.1", 0);
    ASSERT_NE(nullptr, server);
    struct sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(0, getsockname(server->listenFd, (struct sockaddr *)&sa, &len));
    port = ntohs(sa.sin_port);
    httpdSetFileBase(server, dir.path.c_str());
    httpdSetAccessLog(server, open_memstream(&access_buf, &access_len));
    httpdSetErrorLog(server, open_memstream(&error_buf, &error_len));
}

void HttpdTest::TearDown()
{
    if (client >= 0)
        close(client);
    if (server) {
        fclose(server->accessLog);
        fclose(server->errorLog);
        httpdDestroy(server);
    }
    // A memory stream may still touch its buffer until fclose, so the buffers are freed only after
    // both logs are closed.
    free(access_buf);
    free(error_buf);
    ptime_fake_uninstall();
}

int HttpdTest::connect_to()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake for a listening socket, so this returns before the server
    // accepts.
    if (fd >= 0 && connect(fd, (struct sockaddr *)&sa, sizeof sa) < 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

int HttpdTest::get_now()
{
    struct timeval none = { 0, 0 };
    return httpdGetConnection(server, &none);
}

void HttpdTest::refresh_logs()
{
    // open_memstream updates the pointer and the length only on a flush or close. The text covers
    // the whole test, not just the last request.
    fflush(server->accessLog);
    fflush(server->errorLog);
    access_text.assign(access_buf ? access_buf : "", access_len);
    error_text.assign(error_buf ? error_buf : "", error_len);
}

int HttpdTest::read_only(const std::string &req)
{
    client = connect_to();
    if (client < 0)
        return -100;
    send_all(client, req);
    shutdown(client, SHUT_WR);
    struct timeval tv = { 5, 0 };
    // -100 and -101 stay apart from the 0 and -1 that the tests expect of httpdReadRequest, so
    // serve can tell a lost connection from a refused request.
    if (httpdGetConnection(server, &tv) != 1)
        return -101;
    return httpdReadRequest(server);
}

std::string HttpdTest::end()
{
    // This has to come first: read_all waits for the server's side to close, and would otherwise
    // sit until its time-out.
    httpdEndRequest(server);
    std::string got = read_all(client);
    close(client);
    client = -1;
    refresh_logs();
    return got;
}

std::string HttpdTest::serve(const std::string &req)
{
    int rc = read_only(req);
    EXPECT_GE(rc, -1) << "no connection";
    if (rc >= 0)
        httpdProcessRequest(server);
    return end();
}

std::vector<std::string> HttpdTest::values(const char *name)
{
    std::vector<std::string> out;
    for (httpd_var *v = httpdGetVariableByName(server, name); v; v = v->nextValue)
        out.push_back(v->value);
    return out;
}

std::string HttpdTest::put_file(const char *rel, const std::string &data, time_t mtime)
{
    std::string path = dir.sub(rel);
    // The temporary stream closes here; a write after utimensat would replace the chosen time.
    std::ofstream(path, std::ios::binary) << data;
    struct timespec times[2] = { { mtime, 0 }, { mtime, 0 } };
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

std::string get_request(const std::string &path, const std::string &headers)
{
    return "GET " + path + " HTTP/1.0\r\nHost: phone\r\n" + headers + "\r\n";
}

std::string expected_head(const std::string &status, const std::string &type,
                          const std::string &extra, const std::string &length_lines)
{
    // extra and length_lines must bring their own line feeds; the last one here is the blank line.
    return "HTTP/1.0 " + status + "\n" + extra + "Date: Fri, 01 Jan 2027 00:00:00 GMT\n"
           "Connection: close\nContent-Type: " + type + "\n" + length_lines + "\n";
}

bool send_all(int fd, const std::string &data)
{
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += (size_t)n;
    }
    return true;
}

std::string read_all(int fd)
{
    std::string out;
    char buf[65536];
    struct timeval tv = { 10, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        out.append(buf, (size_t)n);
    return out;
}

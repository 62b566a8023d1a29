/*
 * Prepares the files and sockets a process under test expects below its private root, and watches
 * that process's captured output. Waiting is built on counting: app_wait_output calls
 * app_count_output again and again over the whole output so far.
 */
#include "app_fixture.h"
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

void app_device_files(const test_dir &root)
{
    std::ofstream(root.sub("etc/hosts")) << "127.0.0.1 localhost\n";
    std::ofstream(root.sub("etc/resolv.conf")) << "nameserver 127.0.0.1\n";
    root.sub("tmp/x");
}

void app_socket_file(const test_dir &root, const std::string &device_path)
{
    std::string path = root.path + device_path;
    struct sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof sa.sun_path);
    strcpy(sa.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    // A file left at the path would make bind fail with "address already in use".
    unlink(path.c_str());
    ASSERT_EQ(0, bind(fd, (struct sockaddr *)&sa, sizeof sa)) << path;
    close(fd);                                   /* the file stays a socket */
}

int app_free_udp_port(void)
{
    return test_free_port();
}

int app_count_output(const proc_harness *p, const std::string &text)
{
    std::string out = proc_output(p);
    int n = 0;
    // The search resumes one character after each match, so overlaps count: "aa" occurs twice in
    // "aaa".
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        n++;
    return n;
}

/* Polls the output file: the program writes it, so there is nothing to wait on but time. */
bool app_wait_output(proc_harness *p, const std::string &text, int timeout_ms, int times)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (app_count_output(p, text) >= times)
            return true;
        // Signal 0 only tests whether the process exists; once it is gone, waiting longer is
        // pointless.
        if (p->pid > 0 && kill(p->pid, 0) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last count catches text written after the loop's last look.
    return app_count_output(p, text) >= times;
}

/*
 * with_test_port VARIABLE COMMAND [ARG...]: runs COMMAND with VARIABLE set to a free loopback
 * port, held for it (test_free_port's lock) until it ends; its exit status, or 125 when no port
 * or no command could be had.  For tests written in other languages, which cannot take part in
 * the lock themselves: a port asked of the kernel and let go again may be handed to a test
 * running beside them before their server binds it.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/test_ports.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: with_test_port VARIABLE COMMAND [ARG...]\n");
        return 125;
    }
    int port = test_free_port();
    if (port < 0) {
        fprintf(stderr, "with_test_port: no free port\n");
        return 125;
    }
    if (setenv(argv[1], std::to_string(port).c_str(), 1) != 0)
        return 125;
    pid_t pid = fork();
    if (pid < 0)
        return 125;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(125);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        ;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

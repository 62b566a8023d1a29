/*
 * panod's keys and the client's commands, interleaved: the keypad's bytes edit the inputs that
 * the client's screens set up, on the fake clock, so multi-tap and the function key time out
 * as they would.  The input is a list of records:
 *     0x00-0x7F type len payload...   a client packet of that type (framed here, so the server
 *                                     never waits for the rest of a packet)
 *     0x80-0xFF code                  a keypad byte; code 0xFF lets 500 ms pass instead
 * The server runs whole on the panel stand-in kept to memory, in a private device root.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/ptime.h"
#include "draw/screen.h"
#include "evloop/evloop.h"
#include "panel/panel.h"
#include "server/panod.h"

static char root[] = "/tmp/panod-keys-fuzz-XXXXXX";

static void remove_root(void)
{
    nftw(root, [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
         16, FTW_DEPTH | FTW_PHYS);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> args;
    static char quiet[] = "-close_fd_mask=3";   /* the key and cursor logs are loud */
    args.assign(*argv, *argv + *argc);
    args.push_back(quiet);
    args.push_back(nullptr);
    *argc = (int)args.size() - 1;
    *argv = args.data();

    if (!mkdtemp(root))
        abort();
    setenv("DEVICE_ROOT", root, 1);
    atexit(remove_root);
    mkdir((std::string(root) + "/tmp").c_str(), 0755);
    panel_host_set_pictures(0);
    panel_host_set_trace(0);
    ptime_fake_install();
    app_init(0, nullptr, 0, "panod");
    panod_init();
    return 0;
}

static void drain(int fd)
{
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    panod_server *s = panod_get_server();
    if (!s || size > 4096)
        return 0;
    screen.strip_height = 0;
    screen.vol_level = -1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        abort();
    panod_new_connection(s, sv[0]);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);

    size_t i = 0;
    while (i < size && s->shown) {
        uint8_t tag = data[i++];
        if (tag & 0x80) {
            if (i >= size)
                break;
            uint8_t code = data[i++];
            if (code == 0xFF)
                app_run_for(500);
            else
                panod_process_input(s, code);
        } else {
            if (i + 2 > size)
                break;
            char type = (char)data[i];
            size_t len = data[i + 1];
            i += 2;
            len = len < size - i ? len : size - i;
            char digits[5];
            snprintf(digits, sizeof digits, "%04zu", len);
            std::string pkt = std::string(1, type) + digits
                              + std::string(reinterpret_cast<const char *>(data + i), len);
            i += len;
            if (write(sv[1], pkt.data(), pkt.size()) != (ssize_t)pkt.size())
                break;
        }
        app_run_for(0);
        drain(sv[1]);
    }
    app_run_for(3000);                          /* let the timers go off */
    if (s->shown)
        uiconn_close(s->shown);
    close(sv[1]);
    app_run_for(0);
    return 0;
}

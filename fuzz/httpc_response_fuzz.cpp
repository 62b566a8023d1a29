/*
 * vopui's HTTP client reading a response: the head (status line, kept headers, cookies,
 * redirects, which make the client connect again and get the same bytes) and then the body
 * through both readers.  The first byte picks the keep flag, the method and the sizes the
 * readers ask for; the rest is what the server sends before it closes.  Connections are
 * socket pairs handed to the client in place of TCP.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "httpc/httpc_private.h"

struct fuzz_server {
    const uint8_t   *data;
    size_t           size;
    std::vector<int> peers;                     /* our ends, closed after the input */
};

static int hand_connection(const char *, uint16_t, void *arg)
{
    auto *s = static_cast<fuzz_server *>(arg);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        return -1;
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < s->size) {
        ssize_t n = write(sv[1], s->data + sent, s->size - sent);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    shutdown(sv[1], SHUT_WR);
    s->peers.push_back(sv[1]);
    return sv[0];
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> args;
    static char quiet[] = "-close_fd_mask=2";   /* the client's error lines */
    args.assign(*argv, *argv + *argc);
    args.push_back(quiet);
    args.push_back(nullptr);
    *argc = (int)args.size() - 1;
    *argv = args.data();
    static const httpc_waits quick = { 1000, 1000, 0 };
    httpc_set_waits(&quick);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t knobs = data[0];
    fuzz_server srv = { data + 1, size - 1, {} };
    _httpc_set_connect(hand_connection, &srv);

    httpc_client *c = httpcOpenClient("127.0.0.1", 80);
    if (!c)
        abort();
    httpcPushVar(c, "name", "a b");
    httpcInitRequest(c, knobs & 1 ? HTTPC_POST : HTTPC_GET, "/pages/x.xml");
    httpcSetContentType(c, "text/xml");
    if (httpcSendRequest(c) >= 0 && httpcGetResponse(c, knobs & 2 ? 1 : 0) >= 0) {
        httpcGetHeader(c, "Location");
        httpcGetContent(c);
        int want = 1 + (knobs >> 4) * 97;
        for (int i = 0; i < 100000; i++) {
            int n;
            if ((i + (knobs >> 2)) & 1) {
                char *p;
                n = httpcRecvResponse(c, &p, want);
                if (n > 0 && (!p || p < c->rxBuf || p + n > c->rxBuf + sizeof c->rxBuf))
                    abort();
            } else {
                char buf[2048];
                n = httpcReadResponse(c, buf, want);
                if (n > want)
                    abort();
            }
            if (n <= 0)
                break;
        }
    }
    httpcCloseClient(c);
    for (int fd : srv.peers)
        close(fd);
    _httpc_set_connect(nullptr, nullptr);
    return 0;
}

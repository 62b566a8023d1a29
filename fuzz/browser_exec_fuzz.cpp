/*
 * browser_exec - page bytes as a server's body, run by browser_exec_buf as the browser runs a
 * fetched document: elements in any order, pages, plain elements, "exit" and "close" (timed or
 * at once) and commands that fetch more pages (they get the same bytes again), then the exec
 * events the document registered, the keys, choices and typed input of the page's state (menu
 * choices, edit fields), its time-out and a step back, against a recording display server.
 * "send" and "write" are renamed in the bytes before they are served: their destinations come
 * from the input, and a fuzzer must not send packets or write files where its input says.
 * UTF-16 bodies are passed over for the same reason (the renaming works on UTF-8 bytes).
 * Invariants: the sanitizers' (no use after a close or reload), items keep their NULL end, and
 * each run ends with a closed browser holding no document.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "browser/browser.h"
#include "browser/browser_xml.h"
#include "evloop/evloop.h"
#include "httpc/httpc_private.h"
#include "testing/fake_display.h"

static char              root[] = "/tmp/browser-exec-fuzz-XXXXXX";
static browser          *b;
static fake_display     *disp;
static std::string       body;
static std::vector<int>  server_ends;
static int               fetches;

static void remove_root(void)
{
    nftw(root, [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
         16, FTW_DEPTH | FTW_PHYS);
}

/* A connection whose response is the current body, already written and ended; after a few
 * fetches of one input, a 404, so that pages fetching pages end. */
static int serve_body(const char *, uint16_t, void *)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
        abort();
    int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::string response = ++fetches > 4
                               ? std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                               : "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < response.size()) {
        ssize_t n = send(sv[1], response.data() + sent, response.size() - sent, MSG_DONTWAIT);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    shutdown(sv[1], SHUT_WR);
    server_ends.push_back(sv[1]);
    return sv[0];
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> args;
    static char quiet[] = "-close_fd_mask=3";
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
    app_init(0, nullptr, 0, "vopui");
    disp = new fake_display;
    if (fake_display_listen(disp, std::string(root) + "/tmp/panod.0") < 0)
        abort();
    static const httpc_waits quick = { 100, 100, 0 };
    httpc_set_waits(&quick);
    _httpc_set_connect(serve_body, nullptr);

    b = browser_create("127.0.0.1", 80, "/pages/fuzz/index.xml");
    if (!b)
        abort();
    browser_filter_exit(b);
    return 0;
}

static void rename_all(std::string &text, const char *from, const char *to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += strlen(to))
        text.replace(at, strlen(from), to);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE)))
        return 0;
    body.assign(reinterpret_cast<const char *>(data), size);
    rename_all(body, "send", "sand");
    rename_all(body, "write", "wrote");
    fetches = 0;

    strcpy(b->query, "user=Ann");
    if (browser_show(b, "/pages/fuzz/page.xml?user=Ann") == 0) {
        for (const char *event : { "OnTimedOut", "OnKeyPress", "OnInput" })
            process_exec(b, event);
        /* what a person does on the page: keys, a choice, typed fields, OK, escape */
        static const struct { const char *event, *data; } steps[] = {
            { "OnUpDownKeyPress", "d" }, { "OnKeyPress", "2" }, { "OnMenuChoice", "1" },
            { "OnInput", "12" }, { "OnEnterKeyPress", nullptr }, { "OnESCKeyPress", "B" },
            { "OnMenuKeyPress", "M" }, { "OnTimedOut", nullptr },
        };
        for (const auto &s : steps)
            if (b->shown)
                ui_client_emit_event(&b->header, s.event, s.data);
        if (b->shown)
            browser_prev_page(b, 0);
    }
    if (b->items[BROWSER_ITEMS - 1])
        abort();
    browser_close(b);
    if (b->doc || b->prev_doc || b->page || b->shown)
        abort();
    for (int i = 0; i < BROWSER_EVENTS && b->events[i]; i++) {   /* kept until the next run */
        mxmlDelete(b->events[i]->doc);
        free(b->events[i]);
        b->events[i] = nullptr;
    }
    b->set_vars[0] = '\0';
    b->exit_code = 0;
    b->timeout = 15;
    for (int fd : server_ends)
        close(fd);
    server_ends.clear();
    fake_display_poll(disp, 0);
    std::vector<fake_display_conn> open;          /* each run connects anew */
    for (auto &c : disp->conns)
        if (c.fd >= 0)
            open.push_back(std::move(c));
    disp->conns = std::move(open);
    for (auto &c : disp->conns)
        c.packets.clear();
    return 0;
}

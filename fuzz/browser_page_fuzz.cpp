/*
 * browser_page - page bytes as a server's body: loaded with browser_load_buf (decoded,
 * parsed, recorded in the history), then walked as the browser walks a document, each
 * element's text expanded and the plain elements run against a recording display server.
 * The body comes from memory through the client's replaceable connect; pages that "exec"
 * fetches, and an element going back, get the same bytes again.
 * "send" and "write" are renamed before the walk: their destinations come from the input, and
 * a fuzzer must not send packets or write files where its input says.
 * Invariants: the texts stay inside their buffers, items keep their NULL end, and the walk
 * ends.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "browser/browser.h"
#include "browser/browser_ext.h"
#include "browser/browser_xml.h"
#include "evloop/evloop.h"
#include "httpc/httpc_private.h"
#include "testing/fake_display.h"

static char                 root[] = "/tmp/browser-fuzz-XXXXXX";
static browser             *b;
static fake_display        *disp;
static std::string          body;
static std::vector<int>     server_ends;
static int                  fetches;

static void remove_root(void)
{
    nftw(root, [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
         16, FTW_DEPTH | FTW_PHYS);
}

/* A connection whose response is the current body, already written and ended; after a few
 * fetches of one input (a page going back fetches its page again), a 404. */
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

    b = static_cast<browser *>(calloc(1, sizeof *b));
    ui_client_init(&b->header);
    if (ui_client_open(&b->header) < 0)
        abort();
    b->client = httpcOpenClient("127.0.0.1", 80);
    b->bstack = bstack_create(BROWSER_RING_SLOTS, BROWSER_RING_DATA);
    b->filter_exit = 1;                     /* an "exit" closes, as on the phone */
    browser_init_exts();
    browser_register_ext(b, &ext_command);
    return 0;
}

/* Every "send" and "write" of the tree becomes an unknown command. */
static void disarm(mxml_node_t *doc)
{
    for (const char *name : { "send", "write" }) {
        mxml_node_t *n;
        while ((n = mxmlFindElement(doc, doc, name, nullptr, nullptr, MXML_DESCEND)))
            mxmlSetElement(n, "disarmed");
    }
}

/* Ends where an element closed the browser or loaded another document (going back). */
static void walk(mxml_node_t *container, int depth)
{
    const unsigned gen = b->generation;
    mxml_node_t *n = mxmlGetFirstChild(container);
    for (n = n ? mxmlGetNextSibling(n) : nullptr; n;
         n = mxmlGetNextSibling(n), n = n ? mxmlGetNextSibling(n) : nullptr) {
        char text[BROWSER_LONG_TEXT], small[BROWSER_NAME];
        mxmltree_gettext2(b, n, text, sizeof text);
        mxmltree_gettext2(b, n, small, sizeof small);
        if (strlen(text) >= sizeof text || strlen(small) >= sizeof small)
            abort();
        switch (mxmltree_type(n)) {
        case MXT_HIDDEN: process_hidden(b, n); break;
        case MXT_EXIT: process_exit(b, n); break;
        case MXT_CLOSE: process_close(b, n); break;
        case MXT_EXT: process_ext(b, n, 1); break;
        case MXT_COMMAND: process_cmd(b, n); break;
        case MXT_MENU:
        case MXT_DISPLAY:
        case MXT_EDIT:
            mxmltree_type2(n);
            is_simple_node(n);
            if (depth == 0)
                walk(n, 1);
            if (b->generation != gen)
                return;
            break;
        default: break;
        }
        fake_display_poll(disp, 0);
        if (b->generation != gen)
            return;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    body.assign(reinterpret_cast<const char *>(data), size);
    fetches = 0;
    strcpy(b->query, "user=Ann");
    strcpy(b->action, "/pages/fuzz.xml");
    if (browser_load_buf(b, "URL:GET:/pages/fuzz.xml", 1) == 0 && b->doc) {
        disarm(b->doc);
        walk(b->doc, 0);
        mxmlDelete(b->doc);                 /* this one's, or the one going back loaded */
        b->doc = nullptr;
        mxmlDelete(b->prev_doc);
        b->prev_doc = nullptr;
        b->page = b->prev_page = nullptr;
    }
    /* The page as kept in the history, when it was kept as text. */
    const char *kept = b->bstack->count ? b->bstack->cur->data : "";
    if (kept[0] && strncmp(kept, "URL", 3) != 0 && browser_load_buf(b, kept, 0) == 0) {
        mxmlDelete(b->doc);
        b->doc = nullptr;
    }
    if (b->items[BROWSER_ITEMS - 1])
        abort();
    for (int i = 0; i < BROWSER_EVENTS && b->events[i]; i++) {
        mxmlDelete(b->events[i]->doc);
        free(b->events[i]);
        b->events[i] = nullptr;
    }
    for (char *&item : b->items) {
        free(item);
        item = nullptr;
    }
    httpcFreeVars(b->client);
    bstack_clear(b->bstack);
    b->set_vars[0] = '\0';
    for (int fd : server_ends)
        close(fd);
    server_ends.clear();
    fake_display_poll(disp, 0);
    for (auto &c : disp->conns)
        c.packets.clear();
    return 0;
}

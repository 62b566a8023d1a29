/*
 * uipeer - a handset at the other end of one voxua line, by hand: it binds the line's UI
 * address, prints every text the line sends ("+ms text", line breaks shown as \n), and sends
 * each line typed on standard input as one text, to the line's own socket or, like the
 * handset, to whoever sent the last text.  With -a it lifts the handset ("hd") whenever the
 * line rings, with -e it puts it down ("hu") when the call has ended, so the line is ready for
 * the next one (both together answer call after call unattended).  -q prints nothing.
 *
 *   uipeer [-u ui-path] [-t line-path] [-a] [-d answer-delay-ms] [-e] [-q]
 *   uipeer --help
 *
 * Paths are device paths, put under DEVICE_ROOT.  The defaults are line 1's: "/tmp/.vopui0"
 * and "/tmp/.vopui_cli0".  SIGTERM or SIGINT ends it with status 0, and so does the end of its
 * input unless it answers by itself (-a), which goes on until it is stopped.  Leaving, it
 * removes its socket file; linepeer, in a run, then takes the line's UI end back.
 */
#include "base/devpath.h"
#include "testing/ui_peer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

static volatile sig_atomic_t stopping = 0;

static void on_signal(int)
{
    stopping = 1;
}

/* Prints what came (unless quiet) and forgets it, so a long unattended run stays small. */
static void print_new(ui_peer *p, bool quiet)
{
    for (size_t shown = 0; !quiet && shown < p->got.size(); shown++) {
        std::string line = "+" + std::to_string(p->got[shown].ms) + " ";
        for (char c : p->got[shown].text)
            line += c == '\n' ? std::string("\\n") : std::string(1, c);
        printf("%s\n", line.c_str());
    }
    fflush(stdout);
    p->got.clear();
    p->cursor = 0;
}

static const char USAGE[] =
    "usage: uipeer [-u ui-path] [-t line-path] [-a] [-d answer-delay-ms] [-e] [-q]\n"
    "  a handset at one voxua line: prints what the line sends, sends each line typed\n"
    "  -u path  the line's UI address to bind (default /tmp/.vopui0, line 1; under DEVICE_ROOT)\n"
    "  -t path  the line's own socket, where texts go (default /tmp/.vopui_cli0)\n"
    "  -a       lift the handset (hd) whenever the line rings; stays until stopped\n"
    "  -d ms    with -a, wait this long before lifting\n"
    "  -e       put the handset down (hu) when a call has ended\n"
    "  -q       print nothing\n"
    "  texts: hd lifts or answers, digits then # dial, hu hangs up\n";

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
    std::string ui = "/tmp/.vopui0", target = "/tmp/.vopui_cli0";
    ui_peer p;
    bool quiet = false;
    for (int opt; (opt = getopt(argc, argv, "u:t:ad:eq")) != -1;) {
        if (opt == 'u')
            ui = optarg;
        else if (opt == 't')
            target = optarg;
        else if (opt == 'a')
            p.auto_answer = true;
        else if (opt == 'd')
            p.answer_after_ms = atoi(optarg);
        else if (opt == 'e')
            p.auto_hangup = true;
        else if (opt == 'q')
            quiet = true;
        else {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    if (ui_peer_bind_unix(&p, devpath(ui.c_str())) < 0) {
        fprintf(stderr, "uipeer: cannot bind %s\n", devpath(ui.c_str()).c_str());
        return 1;
    }
    ui_peer_target_unix(&p, devpath(target.c_str()));
    std::string typed;
    bool input = true;                /* standard input still open */
    while (!stopping) {
        ui_peer_poll(&p, 0);
        print_new(&p, quiet);
        struct pollfd fds[2] = { { input ? STDIN_FILENO : -1, POLLIN, 0 }, { p.fd, POLLIN, 0 } };
        if (poll(fds, 2, p.auto_answer ? 20 : 200) <= 0)
            continue;
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            if (!p.auto_answer)
                break;
            input = false;            /* answering by itself: on until stopped */
            continue;
        }
        if (c != '\n') {
            typed += c;
            continue;
        }
        if (ui_peer_send(&p, typed) < 0)
            fprintf(stderr, "uipeer: cannot send \"%s\"\n", typed.c_str());
        typed.clear();
    }
    ui_peer_poll(&p, 0);
    print_new(&p, quiet);
    return 0;
}

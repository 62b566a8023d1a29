/*
 * mgw_peer - the stand-in gateway as a peer of tests.  Waits poll the log every 10 ms against
 * the real clock, like proc_harness: the stand-in is a real program.
 */
#include "testing/mgw_peer.h"
#include "testing/test_ports.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Runs a gateway program, sends it control lines through a FIFO and learns what it did from its
// log. Nothing is cached: a query reads and parses the whole log file again, and the waits repeat
// that until a condition holds or time runs out. Starting picks a port and stores the settings in
// the peer, and the restart builds its command line from them. Since the log can hold lines from
// before a command, restart and switch count the matching events first and wait for one more.
static int64_t real_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::string json_line::get(const std::string &key) const
{
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

long json_line::num(const std::string &key) const
{
    auto it = fields.find(key);
    // An empty value counts as absent. Text that does not start with a number gives 0 from strtol,
    // so "true" is 0 and "503" is 503.
    return it == fields.end() || it->second.empty() ? -1 : strtol(it->second.c_str(), nullptr, 10);
}

/* A JSON string starting at s[i] == '"'; i ends behind the closing quote.  Escapes other than
 * \" \\ and \u00XX do not occur in the stand-in's log. */
static bool json_string(const std::string &s, size_t &i, std::string *out)
{
    out->clear();
    for (i++; i < s.size(); i++) {
        char c = s[i];
        if (c == '"') {
            i++;
            return true;
        }
        if (c == '\\' && i + 1 < s.size()) {
            c = s[++i];
            if (c == 'u' && i + 4 < s.size()) {
                *out += (char)strtol(s.substr(i + 1, 4).c_str(), nullptr, 16);
                i += 4;
                continue;
            }
        }
        *out += c;
    }
    // The text ended before a closing quote, as in a line that is only half written.
    return false;
}

static bool json_object(const std::string &s, json_line *out)
{
    size_t i = 0;
    if (s.empty() || s[0] != '{')
        return false;
    for (i = 1; i < s.size() && s[i] != '}';) {
        std::string key, value;
        // The tests run left to right: the key moves i behind its closing quote, and s[i++] then
        // checks the colon and steps over it.
        if (s[i] != '"' || !json_string(s, i, &key) || i >= s.size() || s[i++] != ':')
            return false;
        if (i < s.size() && s[i] == '"') {
            if (!json_string(s, i, &value))
                return false;
        } else {
            // A number or word without quotes runs to the next comma or brace. In {"n":4} the
            // value is "4" and i stops on the brace, which ends the loop.
            size_t end = s.find_first_of(",}", i);
            if (end == std::string::npos)
                return false;
            value = s.substr(i, end - i);
            i = end;
        }
        out->fields[key] = value;
        if (i < s.size() && s[i] == ',')
            i++;
    }
    // True when the loop stopped at the closing brace, false when the line ran out first. A line
    // caught while being written is thus skipped now and found whole by a later read.
    return i < s.size();
}

std::vector<json_line> json_lines_parse(const std::string &text)
{
    std::vector<json_line> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        json_line j;
        if (json_object(line, &j))
            out.push_back(std::move(j));
    }
    return out;
}

int mgw_free_tcp_port(void)
{
    return test_free_port();
}

std::vector<json_line> mgw_peer_log(const mgw_peer *g)
{
    std::ifstream in(g->log_path);
    std::stringstream text;
    // A log file that does not exist yet leaves the text empty, so the result is an empty list and
    // the waits just keep trying.
    text << in.rdbuf();
    return json_lines_parse(text.str());
}

std::vector<json_line> mgw_peer_events(const mgw_peer *g, const std::string &ev)
{
    std::vector<json_line> out;
    for (auto &j : mgw_peer_log(g))
        if (j.is(ev))
            out.push_back(j);
    return out;
}

int mgw_peer_wait(const mgw_peer *g, const std::function<bool(const std::vector<json_line> &)> &until,
                  int timeout_ms)
{
    int64_t end = real_ms() + timeout_ms;
    for (;;) {
        // The condition gets the log from its beginning, including lines older than this call. To
        // wait for something new, compare with a count taken beforehand. It is tested at least
        // once, even with a timeout of 0.
        if (until(mgw_peer_log(g)))
            return 0;
        if (real_ms() >= end)
            return -1;
        usleep(10000);
    }
}

static size_t count_of(const std::vector<json_line> &log, const std::string &ev)
{
    size_t n = 0;
    for (auto &j : log)
        n += j.is(ev);
    return n;
}

int mgw_peer_restart_process(mgw_peer *g, const std::vector<std::string> &args)
{
    // Start lines of earlier runs may be in the same log. With one there already, the loop below
    // waits for a second, so an old line is not taken for this start.
    size_t starts = mgw_peer_events(g, "start").size();
    std::vector<std::string> argv = { g->bin, "-n", std::to_string(g->lines), "-p",
                                      "127.0.0.1:" + std::to_string(g->tcp_port), "-l", g->log_path,
                                      "-c", g->control_path };
    // The extra arguments are not stored in the peer, so a restart that needs them has to pass
    // them again.
    argv.insert(argv.end(), args.begin(), args.end());
    if (proc_start(&g->proc, argv, g->root) < 0)
        return -1;
    int64_t end = real_ms() + PROC_WAIT_MS;
    while (mgw_peer_events(g, "start").size() <= starts) {
        // proc_wait_exit with 0 only looks: -1 means the program is still running. One that has
        // exited fails here at once and does not use up the deadline, which lets mgw_peer_start
        // try another port.
        if (proc_wait_exit(&g->proc, 0) != -1 || real_ms() >= end)
            return -1;
        usleep(10000);
    }
    return 0;
}

int mgw_peer_start(mgw_peer *g, const std::string &bin, const std::string &root, int lines,
                   const std::vector<std::string> &args)
{
    // Stored before the first attempt because mgw_peer_restart_process reads its settings from the
    // peer.
    g->bin = bin;
    g->root = root;
    g->lines = lines;
    g->log_path = root + "/mgw.jsonl";
    g->control_path = root + "/mgw.ctl";
    /* The port is free when chosen, but a test running beside this one may take it before the
     * gateway binds it: a gateway that left at once is started again on another port. */
    for (int attempt = 0; attempt < 5; attempt++) {
        g->tcp_port = mgw_free_tcp_port();
        if (g->tcp_port < 0)
            return -1;
        if (mgw_peer_restart_process(g, args) == 0)
            return 0;
        if (proc_wait_exit(&g->proc, 0) == -1)
            return -1;                       /* still running but not started: a real failure */
    }
    return -1;
}

int mgw_peer_stop(mgw_peer *g)
{
    // A peer whose process was not started has no pid to signal and gives -1.
    return g->proc.pid > 0 ? proc_stop(&g->proc) : -1;
}

int mgw_peer_switch(mgw_peer *g, const std::string &line, int timeout_ms)
{
    // Counted before the line is written. Counting afterwards could already include the answer,
    // and the wait would then run to its deadline.
    size_t before = count_of(mgw_peer_log(g), "switch") + count_of(mgw_peer_log(g), "switch_refused");
    // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody has it open for
    // reading; without it the open would block until a reader came.
    int fd = open(g->control_path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    std::string text = line + "\n";
    bool sent = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!sent)
        return -1;
    int rc = mgw_peer_wait(g, [&](const std::vector<json_line> &log) {
        // Either outcome ends the wait, so a refused line does not have to run into the timeout.
        return count_of(log, "switch") + count_of(log, "switch_refused") > before;
    }, timeout_ms);
    if (rc < 0)
        return -1;
    return count_of(mgw_peer_log(g), "switch_refused") > 0 &&
                   mgw_peer_events(g, "switch_refused").back().get("line") == line
               ? -1
               : 0;
}

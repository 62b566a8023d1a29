/*
 * csp_fixture - the in-process page runner of the page engine's tests.
 */
#include "csp_fixture.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

#include "csp/csp_module.h"
#include "syscfg/syscfg.h"

// Runs a server page inside the test process and splits what the client received. SetUp makes a
// server and a neutral environment; run writes the text to a file, and run_path plays one
// connection over a socketpair, with stdio_capture swapping stderr and stdout around the page.
// Page and client share one thread, so the client's bytes go in before the page starts and the
// reply is read after it ends.
void stdio_capture::start()
{
    fflush(stderr);
    fflush(stdout);
    saved_err = stderr;
    saved_out = stdout;
    stderr = open_memstream(&err_buf, &err_len);
    stdout = open_memstream(&out_buf, &out_len);
}

void stdio_capture::stop(std::string *err, std::string *out)
{
    // An open_memstream buffer and its length are settled by the close, so that comes before they
    // are read.
    fclose(stderr);
    fclose(stdout);
    stderr = saved_err;
    stdout = saved_out;
    err->assign(err_buf ? err_buf : "", err_len);
    out->assign(out_buf ? out_buf : "", out_len);
    free(err_buf);
    free(out_buf);
    err_buf = out_buf = nullptr;
}

void CspPageTest::SetUp()
{
    // A page that writes to a closed connection then gets an error instead of ending the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    unsetenv("LANG");
    unsetenv("DSPCTL_FAIL");
    setlocale(LC_ALL, "C");
    syscfg_reload();
    server = httpdCreate("127.0.0.1", 0);
    ASSERT_NE(nullptr, server);
}

void CspPageTest::TearDown()
{
    // TearDown runs even when SetUp stopped at its assertion, and then there is no server.
    if (server) {
        httpdEndRequest(server);
        httpdDestroy(server);
    }
    csp_set_module_table(nullptr);
    setlocale(LC_ALL, "C");
    syscfg_reload();
}

std::string CspPageTest::put(const char *rel, const std::string &text)
{
    std::string path = dir.sub(rel);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

page_result CspPageTest::run(const std::string &text)
{
    return run_path(put("page.csp", text));
}

void CspPageTest::request_var(const char *name, const char *value)
{
    httpdAddVariable(server, name, value);
}

page_result CspPageTest::run_path(const std::string &path)
{
    page_result r;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0) {
        ADD_FAILURE() << "socketpair";
        return r;
    }
    server->clientFd = sv[0];
    size_t kept = buffered.size() < HTTPD_IN_BUF_SIZE ? buffered.size() : HTTPD_IN_BUF_SIZE;
    memcpy(server->inBuf, buffered.data(), kept);
    server->inBuf[kept] = '\0';
    server->inPos = server->inBuf;                 /* what accepting a connection does */
    server->inCount = static_cast<int>(kept);
    if (!client_data.empty()) {
        // The write below must finish with nobody reading yet, so a send buffer larger than the
        // data is asked for; with a full one it would block for good.
        int size = static_cast<int>(client_data.size()) + 4096;
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        if (write(sv[1], client_data.data(), client_data.size())
            != static_cast<ssize_t>(client_data.size()))
            ADD_FAILURE() << "the client could not send all of its " << client_data.size()
                          << " bytes before the page";
    }
    // A page that reads past the client's bytes gets end of file instead of waiting; the reply can
    // still be read from this end.
    shutdown(sv[1], SHUT_WR);
    httpdSetResponse(server, "200 OK\n");          /* what reading a request sets */
    snprintf(server->response.replyType, sizeof server->response.replyType, "text/html");

    csp_input *in = csp_input_open(path.c_str());
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        close(sv[1]);
        return r;
    }
    page.reset(new csp_page);
    stdio_capture cap;
    cap.start();
    csp_page_init(page.get(), server, in);
    r.rc = csp_page_exec(page.get());
    csp_page_release(page.get());
    cap.stop(&r.err, &r.out);

    // This has to precede the loop below, which reads until end of file and would wait forever
    // with the server's end open.
    httpdEndRequest(server);                       /* closes the server's end */
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(sv[1]);

    size_t blank = got.find("\n\n");
    if (blank == std::string::npos) {
        r.body = got;
    } else {
        // For "A\n\nB" blank is 1, so the head is "A" with its newline and the body is "B".
        r.head = got.substr(0, blank + 1);
        r.body = got.substr(blank + 2);
    }
    return r;
}

std::string CspPageTest::local(const char *name)
{
    csp_local *l = page ? csp_local_find(page.get(), name) : nullptr;
    return l ? std::string(l->value, strnlen(l->value, sizeof l->value)) : "<none>";
}

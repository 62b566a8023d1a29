/*
 * The page engine on arbitrary page texts: the input is the page, read from memory, run
 * against a server whose client is /dev/null.  Relative includes reach two pages of the
 * fuzzer's own folder (one that loops, one that includes itself), and a DSP control device
 * stand-in sits under DEVICE_ROOT so the gain tag gets as far as its request.
 * Reading the page counts lines: a page stops after LINE_BUDGET reads, so a loop over a
 * huge range ends quickly.  Inputs that could include a path with '/' are passed over, so a
 * page never reads a device or a terminal of the host; for the same reason the httpd module
 * runs without its file methods (sendFile could copy /dev/zero for ever), which the body
 * fuzzer exercises on their own.  What pages save in the store stays in the fuzzer's folder.
 */
#include "csp/csp_module.h"
#include "csp/csp_page.h"
#include "httpd/httpd.h"
#include "syscfg/syscfg.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LINE_BUDGET = 2000;

std::string   work_dir;
httpd_server *server;

struct memory_source {
    csp_input      in;            /* first: the engine sees only this */
    const char    *data;
    size_t         size;
    size_t         at;
    int            reads;
};

int mem_read_line(csp_input *in, char *buf, int size)
{
    memory_source *m = reinterpret_cast<memory_source *>(in);
    if (m->at >= m->size || ++m->reads > LINE_BUDGET)
        return -1;
    size_t n = 0;
    while (m->at < m->size && n < static_cast<size_t>(size - 1)) {
        char c = m->data[m->at++];
        buf[n++] = c;
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    in->line++;
    return 0;
}

long mem_tell(csp_input *in)
{
    return static_cast<long>(reinterpret_cast<memory_source *>(in)->at);
}

int mem_seek(csp_input *in, long offset, int)
{
    memory_source *m = reinterpret_cast<memory_source *>(in);
    if (offset < 0 || static_cast<size_t>(offset) > m->size)
        return -1;
    m->at = static_cast<size_t>(offset);
    return 0;
}

void mem_close(csp_input *) {}

const csp_input_ops memory_ops = {
    .read_line = mem_read_line,
    .tell      = mem_tell,
    .seek      = mem_seek,
    .close     = mem_close,
};

void put(const std::string &rel, const char *text)
{
    FILE *f = fopen((work_dir + "/" + rel).c_str(), "w");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
}

void remove_work_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
}

/* The built-in modules, the httpd module without the methods that open files. */
std::vector<csp_method>        httpd_methods;
csp_module                     httpd_module;
std::vector<const csp_module *> module_table;

void install_modules()
{
    for (const csp_method *m = cspm_httpd.methods; m->name; m++)
        if (strcmp(m->name, "sendFile") != 0 && strcmp(m->name, "saveToFile") != 0)
            httpd_methods.push_back(*m);
    httpd_methods.push_back({ nullptr, nullptr });
    httpd_module = cspm_httpd;
    httpd_module.methods = httpd_methods.data();
    for (const csp_module *const *m = csp_modules; *m; m++)
        module_table.push_back(*m == &cspm_httpd ? &httpd_module : *m);
    module_table.push_back(nullptr);
    csp_set_module_table(module_table.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/csp_page_fuzz.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    work_dir = tmpl;
    atexit(remove_work_dir);
    setenv("DEVICE_ROOT", tmpl, 1);
    unsetenv("LANG");
    mkdir((work_dir + "/dev").c_str(), 0700);
    put("dev/vpdspctl0", "");
    put("loop.csp", "<%for k = 1 to 3>[$(k)$(i)]<%done>\n<%local w := $(k # 'w')>\n");
    put("self.csp", "<%include self.csp>\n");
    /* the engine's diagnostics on every run would bury the fuzzer's own output */
    stderr = fopen("/dev/null", "w");
    stdout = fopen("/dev/null", "w");
    server = httpdCreate("127.0.0.1", 0);
    if (!server)
        abort();
    install_modules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find("include") != std::string::npos && text.find('/') != std::string::npos)
        return 0;
    if (text.find('\0') != std::string::npos)
        return 0;                                  /* a page is text */

    unlink((work_dir + "/etc/syscfg.conf").c_str());   /* what the last page saved */
    syscfg_reload();                               /* forget what the last page set */
    truncate((work_dir + "/dev/vpdspctl0").c_str(), 0);
    server->clientFd = open("/dev/null", O_WRONLY);
    httpdSetResponse(server, "200 OK\n");
    httpdAddVariable(server, "q", "a b&c");

    memory_source src{};
    src.in.ops = &memory_ops;
    src.in.name = const_cast<char *>("fuzz.csp");
    src.in.dir = const_cast<char *>(work_dir.c_str());
    src.data = text.data();
    src.size = text.size();

    static csp_page page;
    csp_page_init(&page, server, &src.in);
    csp_page_exec(&page);
    csp_page_release(&page);
    httpdEndRequest(server);
    setlocale(LC_ALL, "C");
    return 0;
}

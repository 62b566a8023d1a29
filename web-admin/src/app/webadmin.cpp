/*
 * webadmin - directory rules, the page runner, the local-only guard and the redirect of "/".
 * Sections: start-up values; the rules file; the handlers; the redirect page.
 */
#include "app/webadmin.h"

#include "csp/csp_input.h"
#include "csp/csp_page.h"
#include "syscfg/syscfg.h"

#include <arpa/inet.h>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

static void        register_rule(httpd_server *server, char *line);
static const char *skip_blanks(const char *p);
static void        host_of_connection(httpd_server *server, char *host, size_t size);
static void        set_locale_from_store(void);

/* Set once at start-up, read by every handler. */
static struct {
    char web_root[WEBADMIN_ROOT_SIZE];       /* real path of the document root */
    char default_page[WEBADMIN_ROOT_SIZE];   /* where "/" redirects to */
} conf = { "", "index.html" };

/* ---------------------------------------------------------------------------------------------
 * Start-up values
 */

int set_web_root(const char *root)
{
    if (strlen(root) >= sizeof conf.web_root)
        return -1;
    snprintf(conf.web_root, sizeof conf.web_root, "%s", root);
    return 0;
}

const char *get_web_root(void)
{
    return conf.web_root;
}

int set_default_page(const char *text)
{
    size_t root_len = strlen(conf.web_root);
    if (root_len > 0 && strncmp(text, conf.web_root, root_len) == 0)
        text += root_len;
    if (strlen(text) >= sizeof conf.default_page)
        return -1;
    snprintf(conf.default_page, sizeof conf.default_page, "%s", text);
    return 0;
}

const char *get_default_page(void)
{
    return conf.default_page;
}

/* ---------------------------------------------------------------------------------------------
 * The rules file
 */

int load_httpd_conf(httpd_server *server, const char *web_root, const char *path)
{
    std::string rules = path ? path : std::string(web_root) + "/httpd.conf";
    csp_input *in = csp_input_open(rules.c_str());
    if (!in) {
        fprintf(stderr, " can't open: %s\n", rules.c_str());
        return -1;
    }
    char line[WEBADMIN_RULE_LINE];
    while (in->ops->read_line(in, line, sizeof line) == 0)
        register_rule(server, line);
    in->ops->close(in);
    return 0;
}

/* One line: '#' comments and lines without a '/' followed later by a space are passed over.
 * The directory need not begin with '/': 'x/y type=...' is the directory "x/y". */
static void register_rule(httpd_server *server, char *line)
{
    char *start = const_cast<char *>(skip_blanks(line));
    if (*start == '#')
        return;
    char *slash = strchr(start, '/');
    char *space = slash ? strchr(slash, ' ') : nullptr;
    if (!space)
        return;
    *space = '\0';
    int flags;
    if (auth_httpd_dir(space + 1, &flags) == 0)
        add_httpd_dir(server, start, flags);
}

static const char *skip_blanks(const char *p)
{
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

int auth_httpd_dir(const char *text, int *flags)
{
    *flags = 0;
    const char *p = skip_blanks(text);
    const char *eq = strchr(p, '=');
    if (!eq || strncmp(p, "type", 4) != 0)
        return -1;
    const char *value = eq + 1;
    const char *end = strchr(value, ' ');
    if (!end)
        return -1;
    if (strncmp(value, "static", 6) == 0)
        *flags |= RULE_STATIC;
    else if (strncmp(value, "dynamic", 7) == 0)
        *flags |= RULE_DYNAMIC;

    p = skip_blanks(end);
    eq = strchr(p, '=');
    if (!eq || strncmp(p, "localonly", 9) != 0)
        return -1;
    if (strncmp(eq + 1, "yes", 3) == 0)
        *flags |= RULE_LOCAL_ONLY;
    return 0;
}

int add_httpd_dir(httpd_server *server, const char *dir, int flags)
{
    int rc = 0;
    if (flags & RULE_LOCAL_ONLY) {
        if (!(flags & (RULE_STATIC | RULE_DYNAMIC)))
            return 0;
        rc = httpdAddCWildcardContent(server, dir, nullptr, local_only_handler);
        fprintf(stderr, "add C directory: %s\n", dir);
    } else if (flags & RULE_STATIC) {
        std::string path = std::string(conf.web_root) + dir;
        rc = httpdAddWildcardContent(server, dir, nullptr, path.c_str());
        fprintf(stderr, "add directory: %s\n", dir);
    } else if (flags & RULE_DYNAMIC) {
        rc = httpdAddCWildcardContent(server, dir, nullptr, csp_page_handler);
        fprintf(stderr, "add C directory: %s\n", dir);
    }
    return rc;
}

/* ---------------------------------------------------------------------------------------------
 * The handlers
 */

/* The configured language at the moment of the request, so a page that changed LANG shows
 * the next page in the new one. */
static void set_locale_from_store(void)
{
    if (const char *lang = getsyscfg("LANG"))
        setlocale(LC_ALL, lang);
}

/* A path too long for the page path, or a directory, is no page: 404 like a missing file. */
void csp_page_handler(httpd_server *server)
{
    char path[WEBADMIN_PAGE_PATH];
    int n = snprintf(path, sizeof path, "%s%s", conf.web_root, server->request.requestPath);
    struct stat st;
    if (n < 0 || static_cast<size_t>(n) >= sizeof path
        || (stat(path, &st) == 0 && S_ISDIR(st.st_mode))) {
        _httpd_send404(server);
        return;
    }
    csp_input *in = csp_input_open(path);
    if (!in) {
        _httpd_send404(server);
        return;
    }
    csp_page page;
    csp_page_init(&page, server, in);
    set_locale_from_store();
    csp_page_exec(&page);                          /* what the page wrote is the answer */
    csp_page_release(&page);
}

void local_only_handler(httpd_server *server)
{
    if (strcmp(server->clientAddr, "127.0.0.1") == 0)
        csp_page_handler(server);
    else
        _httpd_send404(server);
}

/* Without a Host header the address the client reached us on stands in for it. */
void index_handler(httpd_server *server)
{
    char host[WEBADMIN_HOST_SIZE];
    if (server->request.host[0])
        send_redirect_page(server, server->request.host, conf.default_page);
    else {
        host_of_connection(server, host, sizeof host);
        send_redirect_page(server, host, conf.default_page);
    }
}

static void host_of_connection(httpd_server *server, char *host, size_t size)
{
    struct sockaddr_in sa{};
    socklen_t len = sizeof sa;
    char addr[INET_ADDRSTRLEN] = "";
    if (getsockname(server->clientFd, reinterpret_cast<struct sockaddr *>(&sa), &len) < 0
        || sa.sin_family != AF_INET || !inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr)) {
        host[0] = '\0';
        return;
    }
    int port = ntohs(sa.sin_port);
    if (port == 80)
        snprintf(host, size, "%s", addr);
    else
        snprintf(host, size, "%s:%d", addr, port);
}

/* ---------------------------------------------------------------------------------------------
 * The redirect page
 */

void add_location_header(httpd_server *server, const char *host, const char *path)
{
    char line[WEBADMIN_LOCATION];
    snprintf(line, sizeof line, "Location: http://%s/%s", host, path);
    httpdAddHeader(server, line);
}

/* host is the request's Host (checked as a host name or address when the request was read) or
 * the address the client reached; path the default page.  Both go into the page escaped. */
void send_redirect_page(httpd_server *server, const char *host, const char *path)
{
    if (path[0] == '/')
        path++;
    httpdSetResponse(server, "303 See Other\n");
    add_location_header(server, host, path);
    std::string url = httpdHtmlText((std::string("http://") + host + "/" + path).c_str());
    httpdPrintf(server, "<HTML>\n<HEAD>\n");
    httpdPrintf(server, "<META HTTP-EQUIV=\"refresh\" CONTENT=\"0; URL=%s\">\n", url.c_str());
    httpdPrintf(server, "</HEAD>\n");
    httpdPrintf(server, "<BODY><a href=\"%s\">Click here</a></BODY>\n", url.c_str());
    httpdPrintf(server, "</HTML>\n");
}

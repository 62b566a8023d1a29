/*
 * webadmin - the server's start-up pieces: the directory rules of "httpd.conf", the page
 * runner, the local-only guard and the answer to "/".
 * The rules file holds one rule per line, '<directory> type=static|dynamic localonly=yes|no';
 * rules registered later are tried first, so a rule for "/" takes "/" and "index.html" from
 * the redirect.  A local-only directory always goes through the page runner, also when it
 * is static: its files run as pages for 127.0.0.1 and are 404 for every other client.
 *
 * The trap: the handlers read the web root and the default page set here at start-up, so
 * set_web_root must have succeeded before the first request is served.
 */
#pragma once

#include "httpd/httpd.h"

constexpr int WEBADMIN_ROOT_SIZE   = 128;    /* web root and default page: 127 characters + NUL */
constexpr int WEBADMIN_PAGE_PATH   = 256;    /* web root + request path: 255 characters + NUL */
constexpr int WEBADMIN_RULE_LINE   = 1024;   /* one line of the rules file with its line end */
constexpr int WEBADMIN_HOST_SIZE   = 32;     /* "255.255.255.255:65535" + NUL, and room */
constexpr int WEBADMIN_LOCATION    = 256;    /* the redirect's Location line: 255 characters */

/* The flags of one rule. */
constexpr int RULE_LOCAL_ONLY = 1;           /* only the client 127.0.0.1 is served */
constexpr int RULE_STATIC     = 2;           /* files are sent as they are */
constexpr int RULE_DYNAMIC    = 4;           /* files run as server pages */

/* Stores the absolute web root the handlers join request paths to.  0, or -1 when it is
 * WEBADMIN_ROOT_SIZE characters or longer (nothing is stored then). */
int set_web_root(const char *root);
const char *get_web_root(void);

/* Stores the target of "/": text with the web root taken off its front when it begins with
 * it.  0, or -1 when the result is too long (nothing is stored then). */
int set_default_page(const char *text);
const char *get_default_page(void);

/* Reads the rules file at path (NULL: web_root + "/httpd.conf"), a plain file or a page
 * archive member, and registers its rules.  0, or -1 when it cannot be opened (reported;
 * the server then answers "/" only). */
int load_httpd_conf(httpd_server *server, const char *web_root, const char *path);

/* Parses the fields of one rule, the text after its directory, into *flags.  0, or -1 when
 * the rule is malformed.  A type other than static or dynamic is no error: it sets neither. */
int auth_httpd_dir(const char *text, int *flags);

/* Registers one rule: the httpd registration's result (0, or -1 out of memory); 0 for a rule
 * that registers nothing. */
int add_httpd_dir(httpd_server *server, const char *dir, int flags);

/* Handlers of the content tree. */
void csp_page_handler(httpd_server *server);
void local_only_handler(httpd_server *server);
void index_handler(httpd_server *server);

/* The 303 response to http://host/path (a leading '/' of path is left out). */
void send_redirect_page(httpd_server *server, const char *host, const char *path);
void add_location_header(httpd_server *server, const char *host, const char *path);

/*
 * ksip_via - parsing and printing of Via values.
 * The sent-by part is cut from the end: a comment first, then the parameters, then the port,
 * so a ';' or ':' inside the comment never reaches the host.
 */
#include "sipparser/ksip_via.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_from.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_text.h"
#include "sipparser/ksip_uri.h"

static char *trimmed(const char *begin, const char *end);
static int   parse_sent_protocol(ksip_via *via, const char *hvalue, const char **sent_by);
static int   parse_comment(ksip_via *via, const char *sent_by, const char **end);
static int   parse_host_port(ksip_via *via, const char *begin, const char *end);
static int   copy_text(const char *from, char **to);

/* A trimmed copy of [begin, end); NULL when memory runs out. */
static char *trimmed(const char *begin, const char *end)
{
    return ksip_trimmed_copy(begin, end);
}

// A NULL source is a success that leaves *to NULL, so an absent port or comment is not mistaken
// for memory running out; -1 is returned only when there was text and no copy could be made.
static int copy_text(const char *from, char **to)
{
    *to = ksip_strdup(from);
    return from && !*to ? -1 : 0;
}

/* ---------------------------------------------------------------- lifetime */

int ksip_via_init(ksip_via **via)
{
    *via = static_cast<ksip_via *>(ksip_mem_calloc(sizeof(ksip_via)));
    if (!*via)
        return -1;
    (*via)->via_params = ksip_uri_param_list_new();
    // A record never leaves here without its parameter list, so parsing and cloning hand
    // via_params on untested. On failure the caller gets NULL and has nothing to free.
    if (!(*via)->via_params) {
        ksip_mem_free(*via);
        *via = nullptr;
        return -1;
    }
    return 0;
}

// Frees the record with everything it points to, and also serves half-filled records from a failed
// clone or parse, whose remaining fields are still NULL.
void ksip_via_free(ksip_via *via)
{
    if (!via)
        return;
    ksip_mem_free(via->version);
    ksip_mem_free(via->protocol);
    ksip_mem_free(via->host);
    ksip_mem_free(via->port);
    ksip_mem_free(via->comment);
    ksip_uri_param_freelist(via->via_params);
    ksip_mem_free(via);
}

int ksip_via_clone(const ksip_via *via, ksip_via **dest)
{
    *dest = nullptr;
    // Version, protocol and host are required here just as in ksip_via_print, so a record that
    // cannot be printed cannot be cloned either. Port and comment may be absent.
    if (!via || !via->version || !via->protocol || !via->host)
        return -1;
    ksip_via *copy;
    if (ksip_via_init(&copy) < 0)
        return -1;
    if (copy_text(via->version, &copy->version) < 0 || copy_text(via->protocol, &copy->protocol) < 0
        || copy_text(via->host, &copy->host) < 0 || copy_text(via->port, &copy->port) < 0
        || copy_text(via->comment, &copy->comment) < 0
        || ksip_uri_param_list_clone(via->via_params, copy->via_params) < 0) {
        ksip_via_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

/* ---------------------------------------------------------------- parse */

int ksip_via_parse(ksip_via *via, const char *hvalue)
{
    // The record should be fresh from ksip_via_init, because the helpers overwrite the text fields
    // without freeing old ones. After -1, fields parsed so far stay in the record and are released
    // by ksip_via_free.
    if (!via || !hvalue)
        return -1;
    const char *sent_by, *end;
    if (parse_sent_protocol(via, hvalue, &sent_by) < 0 || parse_comment(via, sent_by, &end) < 0)
        return -1;
    const char *semi = static_cast<const char *>(memchr(sent_by, ';', (size_t)(end - sent_by)));
    if (semi) {
        /* A bad parameter keeps those before it and does not fail the value. */
        ksip_text_copy params(semi, end);
        if (!params.c_str())
            return -1;
        __ksip_generic_param_parseall(via->via_params, params.c_str());
        end = semi;
    }
    return parse_host_port(via, sent_by, end);
}

/* "SIP / 2.0 / UDP host...": blanks around the slashes are allowed; sent_by is set to the
 * space after the transport. */
static int parse_sent_protocol(ksip_via *via, const char *hvalue, const char **sent_by)
{
    // The text before the first slash is not examined; only the two slashes are required.
    const char *s1 = strchr(hvalue, '/');
    const char *s2 = s1 ? strchr(s1 + 1, '/') : nullptr;
    if (!s2)
        return -1;
    via->version = trimmed(s1 + 1, s2);
    if (!via->version || !*via->version)
        return -1;
    const char *proto = s2 + 1;
    // Blanks must be skipped before looking for the space that ends the transport; in "2.0/ UDP
    // host" the search would otherwise stop at the blank after the slash and give an empty
    // protocol.
    while (*proto == ' ')
        proto++;
    if (strlen(proto) <= 1)
        return -1;
    const char *space = strchr(proto, ' ');
    if (!space)
        return -1;
    via->protocol = trimmed(proto, space);
    if (!via->protocol || !*via->protocol)
        return -1;
    *sent_by = space + 1;
    return 0;
}

/* Stores a comment "(...)" and sets end to where host, port and parameters end. */
static int parse_comment(ksip_via *via, const char *sent_by, const char **end)
{
    const char *open = strchr(sent_by, '(');
    if (!open) {
        *end = sent_by + strlen(sent_by);
        return 0;
    }
    const char *close = strchr(sent_by, ')');
    // At least one character must stand between the parentheses: "()" has close at open + 1 and is
    // refused, as is a ')' that comes before the '('. The first ')' ends the comment, and text
    // after it is ignored.
    if (!close || close < open + 2)
        return -1;
    via->comment = ksip_mem_range(open + 1, close);
    if (!via->comment)
        return -1;
    *end = open;   /* the blank in front of '(' goes with the trimming of host or port */
    return 0;
}

// Splits [begin, end), already free of parameters and comment, into host and port. A bracketed
// host is stored first and only the port is looked for after it; otherwise the first ':' divides
// the two.
static int parse_host_port(ksip_via *via, const char *begin, const char *end)
{
    const char *port_from = begin;
    const char *host_end = nullptr;
    const char *lb = static_cast<const char *>(memchr(begin, '[', (size_t)(end - begin)));
    if (lb) {
        const char *rb = static_cast<const char *>(memchr(lb, ']', (size_t)(end - lb)));
        if (!rb || rb == lb + 1)
            return -1;
        /* The brackets must hold the whole host: "a[b]" or "[[b]" would be kept as a host that
         * prints in a form no parser reads back. */
        const char *first = begin;
        while (first < lb && (*first == ' ' || *first == '\t'))
            first++;
        if (first != lb || memchr(lb + 1, '[', (size_t)(rb - lb - 1)))
            return -1;
        via->host = trimmed(lb + 1, rb);
        if (!via->host || !*via->host)
            return -1;
        // Searching from the ']' keeps the colons of the address out of the port:
        // "[2001:db8::1]:5060" gives host "2001:db8::1" and port "5060".
        port_from = rb;
    }
    const char *colon = static_cast<const char *>(memchr(port_from, ':', (size_t)(end - port_from)));
    if (colon) {
        via->port = trimmed(colon + 1, end);
        // A colon with nothing but blanks after it, as in "host:", fails the value; leaving out
        // the port means leaving out the colon too.
        if (!via->port || !*via->port)
            return -1;
        host_end = colon;
    } else {
        host_end = end;
    }
    if (lb)
        return 0;
    via->host = trimmed(begin, host_end);
    return via->host && *via->host ? 0 : -1;
}

/* ---------------------------------------------------------------- print and match */

int ksip_via_print(ksip_out *out, const ksip_via *via)
{
    // Tested before anything is written, so an incomplete record adds no partial text to out.
    if (!via || !via->host || !via->version || !via->protocol)
        return -1;
    ksip_out_lit(out, "SIP/");
    ksip_out_puts(out, via->version);
    ksip_out_putc(out, '/');
    ksip_out_puts(out, via->protocol);
    ksip_out_putc(out, ' ');
    // The host is stored without brackets, so a ':' in it is the sign of an IPv6 address. Without
    // the brackets put back, parse_host_port would take the first colon of the address as the
    // start of the port.
    if (strchr(via->host, ':')) {
        ksip_out_putc(out, '[');
        ksip_out_puts(out, via->host);
        ksip_out_putc(out, ']');
    } else {
        ksip_out_puts(out, via->host);
    }
    if (via->port) {
        ksip_out_putc(out, ':');
        ksip_out_puts(out, via->port);
    }
    ksip_generic_params_print(out, via->via_params);
    // The comment has to come last, since the parser takes everything from '(' onwards off before
    // it looks for parameters. It was stored untrimmed, so its inner blanks are printed as
    // received.
    if (via->comment) {
        ksip_out_lit(out, " (");
        ksip_out_puts(out, via->comment);
        ksip_out_putc(out, ')');
    }
    return 0;
}

int ksip_via_to_str(const ksip_via *via, char **dest)
{
    return ksip_print_to_str(ksip_via_print, via, dest);
}

// Compares the printed forms byte by byte, so letter case and parameter order count: "UDP" and
// "udp" differ, and so do a host without a port and the same host with ":5060". The result -1
// means either different or not printable.
int ksip_via_match(const ksip_via *a, const ksip_via *b)
{
    char *ta, *tb;
    if (!a || !b || ksip_via_to_str(a, &ta) < 0)
        return -1;
    if (ksip_via_to_str(b, &tb) < 0) {
        ksip_mem_free(ta);
        return -1;
    }
    int rc = strcmp(ta, tb) == 0 ? 0 : -1;
    ksip_mem_free(ta);
    ksip_mem_free(tb);
    return rc;
}

/* ---------------------------------------------------------------- accessors */

char *via_get_version(const ksip_via *via) { return via ? via->version : nullptr; }
char *via_get_protocol(const ksip_via *via) { return via ? via->protocol : nullptr; }
char *via_get_host(const ksip_via *via) { return via ? via->host : nullptr; }
char *via_get_port(const ksip_via *via) { return via ? via->port : nullptr; }
char *via_get_comment(const ksip_via *via) { return via ? via->comment : nullptr; }
// The setters store the pointer itself, which ksip_via_free later releases with ksip_mem_free, so
// pass heap text from the same allocator and give up ownership. The previous text is not freed:
// release it first when replacing a field. Unlike the getters, they need a non-NULL via.
void via_set_version(ksip_via *via, char *version) { via->version = version; }
void via_set_protocol(ksip_via *via, char *protocol) { via->protocol = protocol; }
void via_set_host(ksip_via *via, char *host) { via->host = host; }
void via_set_port(ksip_via *via, char *port) { via->port = port; }
void via_set_comment(ksip_via *via, char *comment) { via->comment = comment; }

int ksip_message_set_via(ksip_message *sip, const char *hvalue)
{
    // The shared helper receives the init, parse and free functions of this type; without a
    // position argument the value goes to the end of the list.
    return __ksip_message_add_value(sip, sip->vias, hvalue, ksip_via_init, ksip_via_parse,
                                    ksip_via_free);
}

int ksip_message_append_via(ksip_message *sip, const char *hvalue)
{
    if (!hvalue || !*hvalue)
        return -1;
    // The final 0 is the list position, which puts the new value ahead of the existing ones.
    return __ksip_message_add_value(sip, sip->vias, hvalue, ksip_via_init, ksip_via_parse,
                                    ksip_via_free, 0);
}

int ksip_message_get_via(const ksip_message *sip, int pos, ksip_via **dest)
{
    *dest = nullptr;
    // *dest is already NULL at this point, so a caller that passes no message never sees a stale
    // pointer.
    if (!sip)
        return -1;
    return __ksip_message_get_value(sip->vias, pos, dest);
}

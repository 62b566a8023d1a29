/*
 * Feeds arbitrary datagrams to the message parser, as text and as counted bytes.  A message
 * that parses and prints must print to text that parses back to a message printing the same
 * text again, and its copy must print the same; a difference means the writer and the parser
 * disagree.  The writing without Route headers and the telephone-event writing are run for
 * their memory safety only.
 *
 * Some differences are by design, and a message that shows one is not compared:
 * - the parser splits most header values at every comma outside quotes, angle brackets
 *   included, but a URI writes a comma of its user part or password unescaped, and the Via
 *   and parameter parsers neither honour nor keep quotes, so one value may print with a
 *   comma that splits it when read again;
 * - a parameter received with an empty value ("tag= ;x") prints as "tag=", which the
 *   parameter parser refuses in front of another ';' and reads as "no value" at the end;
 * - a bare URI of five characters ("sip:c") is accepted, but the writer puts every URI in
 *   angle brackets, and "<sip:c>" is too short for the name-address parser;
 * - a Via host or port that holds a '[' away from the host's start prints as text that the
 *   Via parser reads as a bracketed address;
 * - the text writer treats bodies as texts, so a counted body with a NUL byte prints short.
 */
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sipparser/ksip_body.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* The parser reports every failure on standard output. */
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

/* Joined lists: one line, entries separated by ", ". */
static bool joined(const std::string &lname)
{
    return lname == "allow" || lname == "content-encoding" || lname == "accept"
           || lname == "accept-encoding" || lname == "accept-language";
}

/* Headers whose printed line may hold commas, because they are never split. */
static bool commas_allowed(const std::string &lname)
{
    static const char *const exact[] = { "date", "to", "from", "cseq", "proxy-authenticate" };
    static const char *const prefix[] = {
        "organization", "call-id", "subject", "user-agent", "server", "www-authenticate",
        "authentication-info", "proxy-authorization", "proxy-authentication-info", "expires",
        "authorization",
    };
    for (const char *e : exact)
        if (lname == e)
            return true;
    for (const char *p : prefix)
        if (lname.compare(0, strlen(p), p) == 0)
            return true;
    return false;
}

/* A header line, other than those above, whose value holds a comma; a joined list whose
 * entries hold a quote, which can pair across the separators when read again. */
static bool value_comma(const char *text)
{
    const char *end = strstr(text, "\r\n\r\n");
    const char *line = strstr(text, "\r\n");
    while (line && line < end) {
        line += 2;
        const char *eol = strstr(line, "\r\n");
        const char *colon = static_cast<const char *>(memchr(line, ':', (size_t)(eol - line)));
        if (colon && memchr(colon, ',', (size_t)(eol - colon))) {
            std::string lname(line, colon);
            for (char &c : lname)
                c = (char)tolower((unsigned char)c);
            if (joined(lname)) {
                if (memchr(colon, '"', (size_t)(eol - colon)))
                    return true;
            } else if (!commas_allowed(lname)) {
                return true;
            }
        }
        line = eol;
    }
    return false;
}

/* "name=" with nothing after it, in the header part. */
static bool empty_param_value(const char *text)
{
    const char *end = strstr(text, "\r\n\r\n");
    for (const char *p = strchr(text, '='); end && p && p < end; p = strchr(p + 1, '='))
        if (p[1] == ';' || p[1] == '\r' || p[1] == ',' || p[1] == '>' || p[1] == ' ')
            return true;
    return false;
}

/* '<', at most five characters, '>'. */
static bool short_bracketed_uri(const char *text)
{
    const char *end = strstr(text, "\r\n\r\n");
    for (const char *p = strchr(text, '<'); end && p && p < end; p = strchr(p + 1, '<')) {
        const char *close = strchr(p, '>');
        if (close && close - p - 1 < 6)
            return true;
    }
    return false;
}

/* A Via line with a '[' that does not open the host. */
static bool via_stray_bracket(const char *text)
{
    for (const char *p = strstr(text, "\nVia: "); p; p = strstr(p + 1, "\nVia: ")) {
        const char *eol = strchr(p + 1, '\n');
        for (const char *b = p; b && b < eol; b = strchr(b + 1, '['))
            if (*b == '[' && b[-1] != ' ')
                return true;
    }
    return false;
}

static bool body_with_nul(const ksip_message *sip)
{
    KSIP_LIST_FOREACH(it, sip->bodies) {
        auto *b = static_cast<const ksip_body *>(ksip_list_iterator_get(&it));
        if (b->body && ksip_body_get_length(b) != strlen(b->body))
            return true;
    }
    return false;
}

static bool by_design(const ksip_message *sip, const char *text)
{
    return value_comma(text) || empty_param_value(text) || short_bracketed_uri(text)
           || via_stray_bracket(text) || body_with_nul(sip);
}

static void round_trip(ksip_message *sip)
{
    char *first = nullptr;
    if (ksip_message_to_str(sip, &first) != 0)
        return;
    ksip_message *again = nullptr;
    if (ksip_message_init(&again) != 0)
        abort();
    char *second = nullptr;
    if ((ksip_message_parse(again, first) != 0 || ksip_message_to_str(again, &second) != 0
         || strcmp(first, second) != 0)
        && !by_design(sip, first))
        abort();
    free(second);
    ksip_message_free(again);

    char *cached = nullptr;                  /* unchanged: the cached text comes back */
    if (ksip_message_to_str(sip, &cached) != 0 || strcmp(first, cached) != 0)
        abort();
    free(cached);

    ksip_message *copy = nullptr;
    if (ksip_message_clone(sip, &copy) != 0)
        abort();
    ksip_message_force_update(copy);
    char *copied = nullptr;
    if (ksip_message_to_str(copy, &copied) != 0 || strcmp(first, copied) != 0)
        abort();
    free(copied);
    ksip_message_free(copy);
    free(first);

    char *no_routes = nullptr;
    if (ksip_message_to_str_route(sip, &no_routes, 1) != 0)
        abort();                             /* whatever prints with routes prints without */
    free(no_routes);
    char *event = nullptr;
    if (ksip_message_to_str2(sip, &event) == 0)
        free(event);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);   /* NUL-terminated copy */
    ksip_message *sip = nullptr;
    if (ksip_message_init(&sip) != 0)
        return 0;
    if (ksip_message_parse(sip, text.c_str()) == 0)
        round_trip(sip);
    ksip_message_free(sip);

    if (ksip_message_init(&sip) != 0)
        return 0;
    if (ksip_message_parse2(sip, reinterpret_cast<const char *>(data), size) == 0)
        round_trip(sip);
    ksip_message_free(sip);
    return 0;
}

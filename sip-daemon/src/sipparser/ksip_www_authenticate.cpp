/*
 * ksip_www_authenticate - digest challenges, read with the parameter reader of
 * ksip_authorization.
 */
#include "sipparser/ksip_www_authenticate.h"

#include <cstdlib>

#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"

// Creates, fills, copies, prints and frees challenge records, and hangs them on a message's
// www_authenticates or proxy_authenticates list. Parsing and cloning both work through tables of
// field addresses, so a new field has to be added to the tables in free, clone, parse and print
// alike. The record owns its strings: free passes each one to ksip_mem_free, then the record
// itself. Clone and print share one minimum, auth_type, realm and nonce, and return -1 without it.
int ksip_www_authenticate_init(ksip_www_authenticate **wa)
{
    *wa = static_cast<ksip_www_authenticate *>(ksip_mem_calloc(sizeof(ksip_www_authenticate)));
    return *wa ? 0 : -1;
}

void ksip_www_authenticate_free(ksip_www_authenticate *wa)
{
    if (!wa)
        return;
    char **fields[] = { &wa->auth_type, &wa->realm, &wa->domain, &wa->nonce, &wa->opaque,
                        &wa->stale, &wa->algorithm, &wa->qop_options };
    for (char **f : fields)
        ksip_mem_free(*f);
    ksip_mem_free(wa);
}

int ksip_www_authenticate_clone(const ksip_www_authenticate *wa, ksip_www_authenticate **dest)
{
    *dest = nullptr;
    if (!wa || !wa->auth_type || !wa->realm || !wa->nonce)
        return -1;
    ksip_www_authenticate *copy;
    if (ksip_www_authenticate_init(&copy) < 0)
        return -1;
    // The two tables are paired by index, so from[i] and to[i] must name the same field; a swap
    // would still compile and put, say, the nonce into opaque.
    const char *const from[] = { wa->auth_type, wa->realm, wa->domain, wa->nonce, wa->opaque,
                                 wa->stale, wa->algorithm, wa->qop_options };
    char **to[] = { &copy->auth_type, &copy->realm, &copy->domain, &copy->nonce, &copy->opaque,
                    &copy->stale, &copy->algorithm, &copy->qop_options };
    for (size_t i = 0; i < sizeof to / sizeof to[0]; i++) {
        *to[i] = ksip_strdup(from[i]);
        // A null result counts as a failure only if the source field was set, because optional
        // fields such as domain may be absent. The half-filled copy is then freed and dest stays
        // null.
        if (from[i] && !*to[i]) {
            ksip_www_authenticate_free(copy);
            return -1;
        }
    }
    *dest = copy;
    return 0;
}

int ksip_www_authenticate_parse(ksip_www_authenticate *wa, const char *hvalue)
{
    if (!wa)
        return -1;
    // Each slot pairs a parameter name with the address of its field, so the shared parser writes
    // straight into the record. The scheme word has no name and goes through the separate
    // auth_type argument.
    const ksip_auth_slot slots[] = {
        { "realm", &wa->realm },   { "domain", &wa->domain },       { "nonce", &wa->nonce },
        { "opaque", &wa->opaque }, { "stale", &wa->stale },         { "algorithm", &wa->algorithm },
        { "qop", &wa->qop_options },
    };
    return __ksip_auth_parse(hvalue, &wa->auth_type, slots, (int)(sizeof slots / sizeof slots[0]));
}

int ksip_www_authenticate_print(ksip_out *out, const ksip_www_authenticate *wa)
{
    if (!wa || !wa->auth_type || !wa->realm || !wa->nonce)
        return -1;
    // The lengths are counted by hand and must match the text: ", nonce=" is 2 + 5 + 1 = 8. Absent
    // fields are skipped, so Digest with realm "a" and nonce "b" gives: Digest realm="a",
    // nonce="b". The quotes come from the stored values.
    const struct { const char *name; size_t length; const char *value; } parts[] = {
        { ", domain=", 9, wa->domain }, { ", nonce=", 8, wa->nonce }, { ", opaque=", 9, wa->opaque },
        { ", stale=", 8, wa->stale }, { ", algorithm=", 12, wa->algorithm },
        { ", qop=", 6, wa->qop_options },
    };
    ksip_out_puts(out, wa->auth_type);
    ksip_out_lit(out, " realm=");
    ksip_out_puts(out, wa->realm);
    for (const auto &part : parts) {
        if (part.value) {
            ksip_out_put(out, part.name, part.length);
            ksip_out_puts(out, part.value);
        }
    }
    return 0;
}

int ksip_www_authenticate_to_str(const ksip_www_authenticate *wa, char **dest)
{
    return ksip_print_to_str(ksip_www_authenticate_print, wa, dest);
}

// The getter returns the record's own pointer, not a copy. The setter stores the caller's pointer,
// which ksip_www_authenticate_free later releases, so it must be memory that ksip_mem_free
// accepts.
#define WWW_FIELD(f)                                                                           \
    char *ksip_www_authenticate_get_##f(const ksip_www_authenticate *wa) { return wa->f; }    \
    void ksip_www_authenticate_set_##f(ksip_www_authenticate *wa, char *value) { wa->f = value; }
WWW_FIELD(auth_type)
WWW_FIELD(realm)
WWW_FIELD(domain)
WWW_FIELD(nonce)
WWW_FIELD(opaque)
WWW_FIELD(stale)
WWW_FIELD(algorithm)
WWW_FIELD(qop_options)
#undef WWW_FIELD

int ksip_message_set_www_authenticate(ksip_message *sip, const char *hvalue)
{
    // An empty header adds nothing and counts as success; this is tested before sip, so it holds
    // for a null message too.
    if (!hvalue || !*hvalue)
        return 0;
    if (!sip)
        return -1;
    return __ksip_message_add_value(sip, sip->www_authenticates, hvalue,
                                    ksip_www_authenticate_init, ksip_www_authenticate_parse,
                                    ksip_www_authenticate_free);
}

int ksip_message_get_www_authenticate(const ksip_message *sip, int pos,
                                      ksip_www_authenticate **dest)
{
    return __ksip_message_get_value(sip->www_authenticates, pos, dest);
}

int ksip_message_set_proxy_authenticate(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->proxy_authenticates, hvalue,
                                    ksip_www_authenticate_init, ksip_www_authenticate_parse,
                                    ksip_www_authenticate_free);
}

int ksip_message_get_proxy_authenticate(const ksip_message *sip, int pos,
                                        ksip_www_authenticate **dest)
{
    return __ksip_message_get_value(sip->proxy_authenticates, pos, dest);
}

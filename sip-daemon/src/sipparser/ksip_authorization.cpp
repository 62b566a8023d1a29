/*
 * ksip_authorization - digest answers and the digest parameter reader.
 * The reader walks the parameters one by one: a name, '=', then a quoted string (closed by
 * the next unescaped quote) or a token up to the next ','.  A value is only ever taken from
 * behind its own '=', so an unquoted value cannot borrow the quoted value of the parameter
 * after it, and a parameter the record does not know is passed over whatever its length.
 */
#include "sipparser/ksip_authorization.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"

/* One parameter as found in the text. */
struct auth_param {
    const char *name, *name_end;     /* NULL name: the text is used up */
    const char *value, *value_end;   /* quotes included for a quoted value */
    const char *next;                /* after the parameter; NULL at the end of the text */
};

static bool is_blank(char c);
static int  read_param(const char *text, auth_param *p);
static bool name_is(const auth_param &p, const char *name);
static int  store_value(const auth_param &p, char **slot);
static int  reader(const char *name, const char *text, char **slot, const char **next);

static bool is_blank(char c)
{
    // CR and LF count as blanks, so a folded header value can be stepped over between parameters.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* ---------------------------------------------------------------- lifetime */

int ksip_authorization_init(ksip_authorization **auth)
{
    *auth = static_cast<ksip_authorization *>(ksip_mem_calloc(sizeof(ksip_authorization)));
    // The zeroed memory matters: the readers take a NULL field as not yet filled, and free and
    // clone accept fields that were never set.
    return *auth ? 0 : -1;
}

void ksip_authorization_free(ksip_authorization *auth)
{
    if (!auth)
        return;
    // A field missing from this list would leak. A new one also belongs in both arrays of the
    // clone, in the slots of the parse and in the parts of the print.
    char **fields[] = { &auth->auth_type, &auth->username, &auth->realm, &auth->nonce,
                        &auth->uri, &auth->response, &auth->digest, &auth->algorithm,
                        &auth->cnonce, &auth->opaque, &auth->message_qop, &auth->nonce_count };
    for (char **f : fields)
        ksip_mem_free(*f);
    ksip_mem_free(auth);
}

int ksip_authorization_clone(const ksip_authorization *auth, ksip_authorization **dest)
{
    *dest = nullptr;
    if (!auth)
        return -1;
    ksip_authorization *copy;
    if (ksip_authorization_init(&copy) < 0)
        return -1;
    // from and to are paired by index, so both arrays must name the fields in the same order.
    const char *const from[] = { auth->auth_type, auth->username, auth->realm, auth->nonce,
                                 auth->uri, auth->response, auth->digest, auth->algorithm,
                                 auth->cnonce, auth->opaque, auth->message_qop,
                                 auth->nonce_count };
    char **to[] = { &copy->auth_type, &copy->username, &copy->realm, &copy->nonce, &copy->uri,
                    &copy->response, &copy->digest, &copy->algorithm, &copy->cnonce,
                    &copy->opaque, &copy->message_qop, &copy->nonce_count };
    for (size_t i = 0; i < sizeof to / sizeof to[0]; i++) {
        *to[i] = ksip_strdup(from[i]);
        // A NULL field is copied as NULL and is no error; only a set field without a copy means
        // out of memory. The partial copy is then freed and *dest stays NULL.
        if (from[i] && !*to[i]) {
            ksip_authorization_free(copy);
            return -1;
        }
    }
    *dest = copy;
    return 0;
}

/* ---------------------------------------------------------------- the parameter reader */

static int read_param(const char *text, auth_param *p)
{
    // Splits off one parameter without copying; p points into text. For `realm="a, b", nc=1` the
    // name is realm, the value is `"a, b"` with its quotes, and next is the comma behind it, which
    // the following call skips here.
    const char *s = text;
    while (is_blank(*s) || *s == ',')
        s++;
    *p = auth_param{};
    if (!*s)
        return 0;
    p->name = s;
    while (*s && *s != '=' && *s != ',')
        s++;
    // Blanks before the '=' are trimmed off the name, so "realm =" still matches "realm".
    p->name_end = s;
    while (p->name_end > p->name && is_blank(p->name_end[-1]))
        p->name_end--;
    if (*s != '=') {                       /* a bare word: value stays NULL */
        p->next = *s ? s : nullptr;
        return 0;
    }
    s++;
    while (*s == ' ' || *s == '\t')
        s++;
    p->value = s;
    if (*s == '"') {
        // Looking for the closing quote first keeps a comma inside the quotes from ending the
        // value. Without a closing quote the whole read fails.
        const char *close = __ksip_quote_find(s + 1);
        if (!close)
            return -1;
        p->value_end = close + 1;
        s = strchr(close + 1, ',');        /* anything between the quote and ',' is dropped */
    } else {
        // A token runs to the next comma or the NUL, less its trailing blanks. For "nc=," value
        // and value_end are equal, and store_value refuses that empty range.
        s = strchr(s, ',');
        p->value_end = s ? s : p->value + strlen(p->value);
        while (p->value_end > p->value && is_blank(p->value_end[-1]))
            p->value_end--;
    }
    p->next = s;
    return 0;
}

static bool name_is(const auth_param &p, const char *name)
{
    size_t len = (size_t)(p.name_end - p.name);
    // The lengths must agree before the text is compared, so "nonce" does not match a longer name
    // that begins with it. Case is ignored.
    return len == strlen(name) && ksip_strncasecmp(p.name, name, len) == 0;
}

/* An empty quoted string ("") leaves the field unset; a parameter with nothing at all after
 * its '=', or without '=', is malformed. */
static int store_value(const auth_param &p, char **slot)
{
    if (!p.value)
        return -1;
    size_t len = (size_t)(p.value_end - p.value);
    if (len == 0)
        return -1;
    // The length counts both quotes and read_param guarantees the closing one, so two characters
    // starting with a quote can only be `""`.
    if (len == 2 && p.value[0] == '"')
        return 0;
    *slot = ksip_mem_range(p.value, p.value + len);
    // Quotes are stored as part of the value; the print relies on that and adds none.
    return *slot ? 0 : -1;
}

static int reader(const char *name, const char *text, char **slot, const char **next)
{
    *next = text;
    // A filled slot is kept and nothing is consumed: *next stays at text, so the caller can try
    // another name at the same place.
    if (*slot)
        return 0;
    auth_param p;
    if (read_param(text, &p) < 0)
        return -1;
    if (!p.name) {
        *next = nullptr;
        return 0;
    }
    // Another parameter is left unread, but *next moves past the leading blanks and commas to its
    // name.
    if (!name_is(p, name)) {
        *next = p.name;
        return 0;
    }
    if (store_value(p, slot) < 0)
        return -1;
    *next = p.next;
    return 0;
}

int __ksip_quoted_string_set(const char *name, const char *text, char **slot, const char **next)
{
    // Same reader as for tokens: the text itself decides whether a value is quoted, so either
    // function accepts both forms.
    return reader(name, text, slot, next);
}

int __ksip_token_set(const char *name, const char *text, char **slot, const char **next)
{
    return reader(name, text, slot, next);
}

int __ksip_auth_parse(const char *hvalue, char **auth_type, const ksip_auth_slot *slots,
                      int count)
{
    if (!hvalue)
        return -1;
    // The scheme is what stands before the first space. A value that has no space, or starts with
    // one, is refused.
    const char *space = strchr(hvalue, ' ');
    if (!space || space == hvalue)
        return -1;
    *auth_type = ksip_mem_range(hvalue, space);
    if (!*auth_type)
        return -1;
    // One pass over the text, in whatever order the parameters come. Each round goes on from the
    // comma that ended the last parameter, until next is NULL. After a failure the fields stored
    // so far stay set, for the record's owner to free.
    for (const char *at = space; at;) {
        auth_param p;
        if (read_param(at, &p) < 0)
            return -1;
        if (!p.name)
            break;
        for (int i = 0; i < count && p.value; i++) {   /* bare words are passed over */
            if (!name_is(p, slots[i].name))
                continue;
            // The first value wins: with `realm="a", realm="b"` the field keeps `"a"` and the
            // second is not even checked. After `realm=""` the field is still unset, so a later
            // realm can fill it. A known name with nothing after '=' fails the parse, an unknown
            // one does not.
            if (!*slots[i].slot && store_value(p, slots[i].slot) < 0)
                return -1;
            break;
        }
        at = p.next;
    }
    return 0;
}

/* ---------------------------------------------------------------- parse and print */

int ksip_authorization_parse(ksip_authorization *auth, const char *hvalue)
{
    if (!auth)
        return -1;
    // Ties the names on the wire to the fields; "qop" and "nc" go to message_qop and nonce_count.
    // Expects a fresh record, since auth_type is overwritten while other fields already set keep
    // their values.
    const ksip_auth_slot slots[] = {
        { "username", &auth->username }, { "realm", &auth->realm },
        { "nonce", &auth->nonce },       { "uri", &auth->uri },
        { "response", &auth->response }, { "digest", &auth->digest },
        { "algorithm", &auth->algorithm }, { "cnonce", &auth->cnonce },
        { "opaque", &auth->opaque },     { "qop", &auth->message_qop },
        { "nc", &auth->nonce_count },
    };
    return __ksip_auth_parse(hvalue, &auth->auth_type, slots, (int)(sizeof slots / sizeof slots[0]));
}

/* The first parameter follows the scheme after a space, the others after ", ". */
int ksip_authorization_print(ksip_out *out, const ksip_authorization *auth)
{
    // Checked before any output. As an empty quoted string leaves its field unset, a header parsed
    // with `realm=""` cannot be printed.
    if (!auth || !auth->auth_type || !auth->realm || !auth->nonce)
        return -1;
    // Each length must equal that of its name with the '=' included, such as 9 for "username=".
    // The table also fixes the output order, whatever order was received.
    const struct { const char *name; size_t length; const char *value; } parts[] = {
        { "username=", 9, auth->username }, { "realm=", 6, auth->realm },
        { "nonce=", 6, auth->nonce },       { "uri=", 4, auth->uri },
        { "response=", 9, auth->response }, { "digest=", 7, auth->digest },
        { "algorithm=", 10, auth->algorithm }, { "cnonce=", 7, auth->cnonce },
        { "opaque=", 7, auth->opaque },     { "qop=", 4, auth->message_qop },
        { "nc=", 3, auth->nonce_count },
    };
    ksip_out_puts(out, auth->auth_type);
    // A flag rather than the row index, because the first rows may be unset: without a username
    // the space goes before "realm=".
    bool first = true;
    for (const auto &part : parts) {
        if (!part.value)
            continue;
        if (first)
            ksip_out_putc(out, ' ');
        else
            ksip_out_lit(out, ", ");
        ksip_out_put(out, part.name, part.length);
        // Written exactly as stored, so a value given through a setter must bring its own quotes
        // where the parameter needs them.
        ksip_out_puts(out, part.value);
        first = false;
    }
    return 0;
}

int ksip_authorization_to_str(const ksip_authorization *auth, char **dest)
{
    return ksip_print_to_str(ksip_authorization_print, auth, dest);
}

/* ---------------------------------------------------------------- accessors */

#define AUTH_FIELD(f)                                                                      \
    char *ksip_authorization_get_##f(const ksip_authorization *auth) { return auth->f; } \
    void ksip_authorization_set_##f(ksip_authorization *auth, char *value) { auth->f = value; }
// Each use makes a getter that returns the record's own pointer and a setter that stores the given
// one, without copying it or freeing the old. ksip_authorization_free later releases it with
// ksip_mem_free, so it must come from the matching allocator.
AUTH_FIELD(auth_type)
AUTH_FIELD(username)
AUTH_FIELD(realm)
AUTH_FIELD(nonce)
AUTH_FIELD(uri)
AUTH_FIELD(response)
AUTH_FIELD(digest)
AUTH_FIELD(algorithm)
AUTH_FIELD(cnonce)
AUTH_FIELD(opaque)
AUTH_FIELD(message_qop)
AUTH_FIELD(nonce_count)
#undef AUTH_FIELD

int ksip_message_set_authorization(ksip_message *sip, const char *hvalue)
{
    // An empty header counts as success and adds no entry. This is tested before sip, so it gives
    // 0 even without a message.
    if (!hvalue || !*hvalue)
        return 0;
    if (!sip)
        return -1;
    return __ksip_message_add_value(sip, sip->authorizations, hvalue, ksip_authorization_init,
                                    ksip_authorization_parse, ksip_authorization_free);
}

int ksip_message_get_authorization(const ksip_message *sip, int pos, ksip_authorization **dest)
{
    return __ksip_message_get_value(sip->authorizations, pos, dest);
}

int ksip_message_set_proxy_authorization(ksip_message *sip, const char *hvalue)
{
    // Uses the same record and callbacks as Authorization, but an empty value is not filtered out
    // here, and sip must not be NULL because its list is taken at once.
    return __ksip_message_add_value(sip, sip->proxy_authorizations, hvalue,
                                    ksip_authorization_init, ksip_authorization_parse,
                                    ksip_authorization_free);
}

int ksip_message_get_proxy_authorization(const ksip_message *sip, int pos,
                                         ksip_authorization **dest)
{
    return __ksip_message_get_value(sip->proxy_authorizations, pos, dest);
}

/*
 * auth - digest credentials for challenged requests, and the challenges kept for reuse.
 * The challenge's values are read without their quotes (unq) and the credential's quoted
 * fields are written with them again, since the header records print what they hold.
 */
#include "signalling/auth.h"

#include "cipher/digest.h"
#include "cipher/md5.h"
#include "agent/call.h"
#include "runtime/klog.h"
#include "runtime/switches.h"
#include "agent/alias.h"
#include "agent/contact.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_list.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_uri.h"
#include "sipparser/ksip_www_authenticate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>

/* Which header an answer goes into and where its challenge and copies are kept. */
enum { AUTH_WWW = 0, AUTH_PROXY = 1 };

// Computes digest answers to SIP challenges, adds them to requests and decides whether a further
// challenge deserves another answer. The four add operations all run through add_auth, which picks
// the nonce count, has create_auth build the credential and puts it into the request. With keep
// set, the challenge, its count and a copy of the credential are stored in the call or contact, so
// that the next answer to the same nonce counts on. contact_copy_credentials puts the contact's
// stored copies into a later request without computing anything, and auth_may_answer compares
// nonces to stop endless challenge rounds.
static std::string unq_text(const char *text);
static std::string qop_choice(const std::string &options);
static std::string entity_hash(const ksip_message *request);
static int  add_auth(ksip_message *request, alias *a, call *c, contact *ct,
                     ksip_www_authenticate *challenge, int kind, int keep);
static int  same_nonce(const ksip_www_authenticate *x, const ksip_www_authenticate *y);
static void keep_credential(ksip_authorization **slot, const ksip_authorization *auth);
static int  copy_credential(ksip_list *list, const ksip_authorization *auth);

char *unq(const char *text)
{
    return ksip_strdup(unq_text(text).c_str());
}

/* The closing quote is the first one not escaped by a backslash: a value such as
 * opaque="a\"b" comes back whole, so echoing it in quotes gives the server its own text. */
static std::string unq_text(const char *text)
{
    // A missing parameter reads as empty text, so create_auth needs only one test to leave out an
    // absent or empty opaque, qop or algorithm.
    if (!text)
        return "";
    const char *open = strchr(text, '"');
    // Values sent as bare tokens, such as an algorithm of MD5, come back unchanged.
    if (!open)
        return text;
    const char *close = open + 1;
    // A backslash takes the character after it along, so an escaped quote does not end the value.
    // The test of close[1] keeps a backslash at the very end from stepping past the terminator.
    // Without a closing quote the value runs to the end of the text.
    while (*close && *close != '"')
        close += close[0] == '\\' && close[1] ? 2 : 1;
    return std::string(open + 1, close);
}

/* Only the start of the list is looked at: "auth,auth-int" answers with auth. */
static std::string qop_choice(const std::string &options)
{
    // The longer name must be tested first because "auth" is a prefix of both. "auth-int,auth"
    // therefore answers with auth-int, and a list starting with anything else gives an empty
    // result, which create_auth treats as a challenge without qop.
    if (ksip_strncasecmp(options.c_str(), "auth-int", 8) == 0)
        return "auth-int";
    if (ksip_strncasecmp(options.c_str(), "auth", 4) == 0)
        return "auth";
    return "";
}

static std::string entity_hash(const ksip_message *request)
{
    ksip_body *body = nullptr;
    HASH bin;
    HASHHEX hex;
    // Only the first body is hashed; a request without one gets the MD5 of zero bytes, so there is
    // a defined entity hash in either case.
    if (ksip_message_get_body(request, 0, &body) >= 0 && body && body->body)
        MD5(reinterpret_cast<const unsigned char *>(body->body),
            static_cast<unsigned>(ksip_body_get_length(body)), bin);
    else
        MD5(reinterpret_cast<const unsigned char *>(""), 0, bin);
    CvtHex(bin, hex);
    return hex;
}

/* ---------------------------------------------------------------- one answer */

/* The algorithm is echoed unquoted: a challenge whose algorithm is no token (quotes, commas,
 * spaces) would break our own header, so such a value is left out, as if none had come. */
static bool is_token(const std::string &s)
{
    // The unsigned type matters: isalnum is undefined for negative values, which bytes above 127
    // would be in a signed char.
    for (unsigned char ch : s)
        if (!isalnum(ch) && !strchr("-.!%*_+`'~", ch))
            return false;
    return true;
}

/* A value ending in a lone backslash would escape our closing quote: that backslash goes. */
static char *quoted(const std::string &s)
{
    size_t end = s.size(), backslashes = 0;
    while (backslashes < end && s[end - 1 - backslashes] == '\\')
        backslashes++;
    // An even run of trailing backslashes consists of complete escaped pairs and stays; an odd run
    // has one left over. One backslash at the end is dropped, two are kept, and of three two
    // remain.
    std::string inner = backslashes % 2 ? s.substr(0, end - 1) : s;
    return ksip_strdup(("\"" + inner + "\"").c_str());
}

// Builds one credential from the challenge, the contact's login and password and the request's
// method and URI. On success the caller owns *out; on failure the result is -1 and *out stays
// NULL. The nonce count is the caller's choice, as this function keeps no state.
int create_auth(ksip_www_authenticate *challenge, ksip_message *request, alias *a, call *c,
                contact *ct, ksip_authorization **out, uint32_t nc)
{
    (void)a, (void)c;
    *out = nullptr;
    if (!challenge || !ct || !request || !request->req_uri || !request->sip_method)
        return -1;
    std::string algorithm = unq_text(challenge->algorithm);
    std::string qop = qop_choice(unq_text(challenge->qop_options));
    std::string nonce = unq_text(challenge->nonce);
    std::string opaque = unq_text(challenge->opaque);
    std::string realm = unq_text(challenge->realm);
    // A contact without login or password is answered with empty texts instead of being refused.
    const char *user = ct->s_login ? ct->s_login : "";
    const char *password = ct->s_password ? ct->s_password : "";

    char *uri_text = nullptr;
    if (ksip_uri_to_str(request->req_uri, &uri_text) < 0)
        return -1;
    // This one text is both hashed and written into the uri field, so the digest matches the URI
    // the server reads in the header.
    std::string uri = uri_text;
    free(uri_text);

    // Both hold eight hex digits and the terminator, so a count of 1 becomes "00000001". They stay
    // empty without qop, and then neither is written to the header.
    char cnonce[9] = "", nc_text[9] = "";
    std::string hentity;
    if (!qop.empty()) {
        snprintf(cnonce, sizeof cnonce, "%08x", ksip_build_random_number());
        snprintf(nc_text, sizeof nc_text, "%08x", nc);
        hentity = entity_hash(request);
    }
    HASHHEX ha1, response, hentity_hex = "";
    snprintf(hentity_hex, sizeof hentity_hex, "%s", hentity.c_str());
    // The nonce and cnonce go in here as well because the session variant of the algorithm mixes
    // them into HA1.
    DigestCalcHA1(algorithm.c_str(), user, realm.c_str(), password, nonce.c_str(), cnonce, ha1);
    DigestCalcResponse(ha1, nonce.c_str(), nc_text, cnonce, qop.c_str(), request->sip_method,
                       uri.c_str(), hentity_hex, response);

    ksip_authorization *auth = nullptr;
    if (ksip_authorization_init(&auth) < 0)
        return -1;
    // Each setter is handed a fresh heap string that is not freed here; from then on it belongs to
    // the record.
    ksip_authorization_set_auth_type(auth, ksip_strdup("Digest"));
    ksip_authorization_set_username(auth, quoted(user));
    ksip_authorization_set_realm(auth, quoted(realm));
    ksip_authorization_set_nonce(auth, quoted(nonce));
    ksip_authorization_set_uri(auth, quoted(uri));
    ksip_authorization_set_response(auth, quoted(response));
    if (!algorithm.empty() && is_token(algorithm))
        ksip_authorization_set_algorithm(auth, ksip_strdup(algorithm.c_str()));
    if (!qop.empty()) {
        ksip_authorization_set_message_qop(auth, ksip_strdup(qop.c_str()));
        ksip_authorization_set_cnonce(auth, quoted(cnonce));
        ksip_authorization_set_nonce_count(auth, ksip_strdup(nc_text));
    }
    if (!opaque.empty())
        ksip_authorization_set_opaque(auth, quoted(opaque));
    // These six fields make up the least usable answer, so if one is missing, for instance after a
    // failed allocation, the whole record is given up.
    if (!auth->auth_type || !auth->username || !auth->realm || !auth->nonce || !auth->uri ||
        !auth->response) {
        ksip_authorization_free(auth);
        return -1;
    }
    KLOG("digest for %s %s: realm \"%s\" nonce \"%s\" nc %s", request->sip_method, uri.c_str(),
         realm.c_str(), nonce.c_str(), qop.empty() ? "-" : nc_text);
    *out = auth;
    return 0;
}

/* ---------------------------------------------------------------- kept challenges */

static int same_nonce(const ksip_www_authenticate *x, const ksip_www_authenticate *y)
{
    // The realm counts too: the same nonce text from another realm is a different challenge and
    // starts its own count.
    return unq_text(x->nonce) == unq_text(y->nonce) && unq_text(x->realm) == unq_text(y->realm);
}

// Stores a copy of the challenge, so the caller's record may go away with its response. *nc
// survives when nonce and realm are unchanged and otherwise returns to 0. When cloning fails, both
// the slot and the count keep their old values.
int auth_keep_challenge(ksip_www_authenticate **slot, uint32_t *nc,
                        ksip_www_authenticate *challenge)
{
    if (*slot == challenge)
        return 0;
    ksip_www_authenticate *copy = nullptr;
    if (ksip_www_authenticate_clone(challenge, &copy) < 0)
        return -1;
    // Has to run before the old record is freed, because same_nonce reads it.
    if (!*slot || !same_nonce(*slot, challenge))
        *nc = 0;
    ksip_www_authenticate_free(*slot);
    *slot = copy;
    return 0;
}

void contact_forget_auth(contact *ct)
{
    ksip_www_authenticate_free(ct->www_challenge);
    ksip_www_authenticate_free(ct->proxy_challenge);
    ksip_authorization_free(ct->www_credentials);
    ksip_authorization_free(ct->proxy_credentials);
    ct->www_challenge = ct->proxy_challenge = nullptr;
    ct->www_credentials = ct->proxy_credentials = nullptr;
    // The counts go back to 0 with the challenges they belong to, so the next answer starts at 1.
    ct->www_nc = ct->proxy_nc = 0;
}

static void keep_credential(ksip_authorization **slot, const ksip_authorization *auth)
{
    ksip_authorization *copy = nullptr;
    if (ksip_authorization_clone(auth, &copy) < 0)
        return;                         /* the copy is a record only; the answer is sent */
    // The old copy is released only once the new one exists, so a failed clone leaves the slot
    // usable.
    ksip_authorization_free(*slot);
    *slot = copy;
}

/* ---------------------------------------------------------------- the add operations */

static int add_auth(ksip_message *request, alias *a, call *c, contact *ct,
                    ksip_www_authenticate *challenge, int kind, int keep)
{
    // Only the keeping variants borrow the call's contact; the others need ct from the caller,
    // since create_auth fails without one.
    if (keep && !ct && c)
        ct = c->contact;
    ksip_www_authenticate **slot = nullptr;
    uint32_t *count = nullptr;
    // With a call given, its own slot and count are used and the contact's stay untouched, so each
    // call counts its nonces separately.
    if (keep && c) {
        slot = kind == AUTH_WWW ? &c->www_challenge : &c->proxy_challenge;
        count = kind == AUTH_WWW ? &c->www_nc : &c->proxy_nc;
    } else if (keep && ct) {
        slot = kind == AUTH_WWW ? &ct->www_challenge : &ct->proxy_challenge;
        count = kind == AUTH_WWW ? &ct->www_nc : &ct->proxy_nc;
    }
    uint32_t nc = 1;
    // A server expects the count to rise with each use of a nonce. The first answer carries 1, a
    // second to the same nonce 2, and a new nonce or realm starts at 1 again.
    if (slot && *slot && challenge && (*slot == challenge || same_nonce(*slot, challenge)))
        nc = *count + 1;

    ksip_authorization *auth = nullptr;
    if (create_auth(challenge, request, a, c, ct, &auth, nc) < 0) {
        KLOG("create auth error!");
        return -1;
    }
    ksip_list *list = kind == AUTH_WWW ? request->authorizations : request->proxy_authorizations;
    // The list receives auth itself, while the copies kept below are clones, so request and record
    // can be freed independently.
    ksip_list_add(list, auth, 0);
    request->message_property = KSIP_MESSAGE_CHANGED;
    if (!keep)
        return 0;
    // The count is written after the challenge is stored, because auth_keep_challenge may set it
    // to 0. If storing fails, the count is left alone, as it still belongs to the old nonce.
    if (slot && auth_keep_challenge(slot, count, challenge) == 0)
        *count = nc;
    if (c)
        keep_credential(kind == AUTH_WWW ? &c->auth : &c->proxy_auth, auth);
    if (ct)
        keep_credential(kind == AUTH_WWW ? &ct->www_credentials : &ct->proxy_credentials, auth);
    return 0;
}

int add_www_auth(ksip_message *request, alias *a, call *c, contact *ct,
                 ksip_www_authenticate *challenge)
{
    return add_auth(request, a, c, ct, challenge, AUTH_WWW, 1);
}

int add_proxy_auth(ksip_message *request, alias *a, call *c, contact *ct,
                   ksip_www_authenticate *challenge)
{
    return add_auth(request, a, c, ct, challenge, AUTH_PROXY, 1);
}

// Leaves no trace in call or contact: the nonce count is 1 each time and no challenge or
// credential is stored.
int add_www_auth2(ksip_message *request, alias *a, call *c, contact *ct,
                  ksip_www_authenticate *challenge)
{
    return add_auth(request, a, c, ct, challenge, AUTH_WWW, 0);
}

int add_proxy_auth2(ksip_message *request, alias *a, call *c, contact *ct,
                    ksip_www_authenticate *challenge)
{
    return add_auth(request, a, c, ct, challenge, AUTH_PROXY, 0);
}

/* ---------------------------------------------------------------- cached credentials */

static int copy_credential(ksip_list *list, const ksip_authorization *auth)
{
    // Having no stored credential of this kind is normal and no error.
    if (!auth)
        return 0;
    ksip_authorization *copy = nullptr;
    if (ksip_authorization_clone(auth, &copy) < 0)
        return -1;
    ksip_list_add(list, copy, 0);
    return 0;
}

int contact_copy_credentials(contact *ct, ksip_message *request)
{
    // With gi_auth_mode off the request goes out without stored credentials, and that counts as
    // success.
    if (!gi_auth_mode || !ct || !request)
        return 0;
    int rc = copy_credential(request->authorizations, ct->www_credentials);
    if (rc == 0)
        rc = copy_credential(request->proxy_authorizations, ct->proxy_credentials);
    // Runs even after a failed copy, since the first list may already have gained a header.
    ksip_message_force_update(request);
    return rc;
}

/* ---------------------------------------------------------------- answered already */

static int auth_list_names(const ksip_list *list, const std::string &uri)
{
    KSIP_LIST_FOREACH(it, list) {
        auto *auth = static_cast<ksip_authorization *>(ksip_list_iterator_get(&it));
        // create_auth writes the uri field in quotes, so they are removed before comparing with
        // the plain request URI.
        if (auth && unq_text(ksip_authorization_get_uri(auth)) == uri)
            return 1;
    }
    return 0;
}

// Tells an answer made for this request's URI from a stored credential made for another one; the
// latter does not count as an answer.
int auth_answers_itself(const ksip_message *request)
{
    if (!request || !request->req_uri)
        return 0;
    char *text = nullptr;
    if (ksip_uri_to_str(request->req_uri, &text) < 0 || !text)
        return 0;
    std::string uri = text;
    free(text);
    return auth_list_names(request->authorizations, uri) ||
           auth_list_names(request->proxy_authorizations, uri);
}

/* The nonce of a credential of the list made for uri equals nonce. */
static int auth_list_has_nonce(const ksip_list *list, const std::string &uri,
                               const std::string &nonce)
{
    KSIP_LIST_FOREACH(it, list) {
        auto *auth = static_cast<ksip_authorization *>(ksip_list_iterator_get(&it));
        if (auth && unq_text(ksip_authorization_get_uri(auth)) == uri &&
            unq_text(ksip_authorization_get_nonce(auth)) == nonce)
            return 1;
    }
    return 0;
}

// Returns 1 when the request may be sent again with a new answer. A request without a credential
// for its own URI may be answered. One that already answered nonce "n1" is refused if challenged
// with "n1" again, but answered for "n2". Without a response or challenge to compare, the result
// is 0.
int auth_may_answer(const ksip_message *request, const ksip_message *response)
{
    if (!auth_answers_itself(request))
        return 1;
    if (!response)
        return 0;
    // The first proxy challenge decides; a WWW challenge is looked at only when there is none.
    auto *challenge = static_cast<ksip_www_authenticate *>(ksip_list_get(response->proxy_authenticates, 0));
    if (!challenge)
        challenge = static_cast<ksip_www_authenticate *>(ksip_list_get(response->www_authenticates, 0));
    if (!challenge)
        return 0;
    std::string nonce = unq_text(ksip_www_authenticate_get_nonce(challenge));
    char *text = nullptr;
    if (ksip_uri_to_str(request->req_uri, &text) < 0 || !text)
        return 0;
    std::string uri = text;
    free(text);
    // Both lists are searched whichever header brought the challenge, so an answer to this nonce
    // is found in either.
    if (auth_list_has_nonce(request->authorizations, uri, nonce) ||
        auth_list_has_nonce(request->proxy_authorizations, uri, nonce)) {
        KLOG("challenged again for the nonce it answered");
        return 0;
    }
    // The stale flag only changes the log text; the differing nonce alone has already settled the
    // result.
    const char *stale = ksip_www_authenticate_get_stale(challenge);
    KLOG("a new nonce%s: answered again", stale && strcasecmp(unq_text(stale).c_str(), "true") == 0
                                              ? " (stale)" : "");
    return 1;
}

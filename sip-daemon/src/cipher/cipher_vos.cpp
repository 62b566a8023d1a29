/*
 * cipher_vos - building and opening VOS2000 frames.
 * Sections: working record; send and receive; identifier from a SIP message.
 */
#include "cipher/cipher_vos.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "cipher/cipher_rc4.h"
#include "runtime/klog.h"

// Builds and opens frames that carry an account identifier in clear and a payload enciphered under
// that account's password. On sending, the identifier is read from the SIP text, the lookup hook
// supplies the password, and a short-lived working record builds the frame before the caller's
// buffer changes. On receipt, the parser fills a view of the datagram, the identifier found there
// selects the password, and the payload is deciphered in a separate block and copied back. The
// view is filled only when parsing succeeds, and its id pointer borrows the datagram's memory.
struct vos_frame_view {
    const unsigned char *id;
    int id_len;
    int payload_off;
    int payload_len;
};

static int vos_frame_parse(const unsigned char *frame, int len, vos_frame_view *v, bool log);
static void vos_rc4(const char *passwd, unsigned char *data, int len);
static void put_be16(unsigned char *p, int v);
static int get_be16(const unsigned char *p);
static bool next_line(std::string_view &rest, std::string_view &line);
static bool starts_with_nocase(std::string_view text, const char *prefix);
static bool header_is(std::string_view name, const char *full, const char *compact);
static bool uri_user(std::string_view value, std::string_view &user);

/* ---------------------------------------------------------------- working record */

voscrypt *create_voscrypt(const char *id, const char *passwd)
{
    // The limit of 255 matches the one length byte in the frame and leaves room for the NUL when
    // strcpy fills vc->id.
    if (!id || !passwd || strlen(id) > (size_t)VOS_ID_MAX)
        return nullptr;
    auto *vc = static_cast<voscrypt *>(calloc(1, sizeof(voscrypt)));
    if (!vc)
        return nullptr;
    strcpy(vc->id, id);
    vc->passwd = strdup(passwd);
    if (!vc->passwd) {
        free(vc);
        return nullptr;
    }
    return vc;
}

void vos_crypt_release(voscrypt *vc)
{
    if (!vc)
        return;
    if (vc->passwd) {
        memset(vc->passwd, 0, strlen(vc->passwd));   /* the account's password */
        free(vc->passwd);
    }
    free(vc->frame);
    free(vc);
}

int vos_crypt_encrypt(voscrypt *vc, const unsigned char *data, int len)
{
    int id_len = (int)strlen(vc->id);
    // The 2 stands for the identifier's type and length bytes. With a 4-character identifier and
    // 500 data bytes this is 506, and the whole frame is 514.
    int after_header = 2 + id_len + len;
    if (len < 0 || after_header > 0xFFFF) {
        KLOG("a datagram of %d bytes does not fit a frame", len);
        return -1;
    }
    int total = VOS_HEADER_LEN + after_header;
    auto *frame = static_cast<unsigned char *>(malloc(total));
    if (!frame)
        return -1;
    put_be16(frame, VOS_PROTOCOL_ID);
    put_be16(frame + 2, 0);
    put_be16(frame + 4, VOS_ALGORITHM_RC4);
    put_be16(frame + 6, after_header);
    frame[8] = 0;
    frame[9] = (unsigned char)id_len;
    memcpy(frame + 10, vc->id, id_len);
    memcpy(frame + 10 + id_len, data, len);
    // Only the payload is enciphered. The identifier stays readable because the receiver needs it
    // to find the password.
    vos_rc4(vc->passwd, frame + 10 + id_len, len);

    // The previous frame is dropped only after the new one is complete, so a failed call leaves
    // the record as it was.
    free(vc->frame);
    vc->frame = frame;
    vc->frame_len = total;
    return total;
}

int vos_crypt_decrypt(voscrypt *vc, const unsigned char *frame, int len)
{
    vos_frame_view v;
    if (vos_frame_parse(frame, len, &v, false) < 0)
        return -1;
    // malloc(0) may return NULL, which would look like a lack of memory, so an empty payload asks
    // for one byte.
    auto *payload = static_cast<unsigned char *>(malloc(v.payload_len ? v.payload_len : 1));
    if (!payload)
        return -1;
    memcpy(payload, frame + v.payload_off, v.payload_len);
    vos_rc4(vc->passwd, payload, v.payload_len);

    free(vc->frame);
    vc->frame = payload;
    vc->frame_len = v.payload_len;
    return v.payload_len;
}

/* ---------------------------------------------------------------- send and receive */

const char *get_vos_passwd_by_id(const vos_lookup *lk, const char *id)
{
    if (!lk || !lk->passwd_by_id || !id)
        return nullptr;
    return lk->passwd_by_id(lk->user, id);
}

int vos_encrypt(unsigned char **buf, int len, const vos_lookup *lk)
{
    // The result lies in a static buffer that the next call overwrites. It has to last through the
    // password lookup, until create_voscrypt copies it.
    const char *id = get_vos_id_by_msg(*buf, len);
    if (!id || !*id) {
        KLOG("FUNCTION FAILED");
        return -1;
    }
    const char *passwd = get_vos_passwd_by_id(lk, id);
    if (!passwd)
        return -1;
    voscrypt *vc = create_voscrypt(id, passwd);
    if (!vc)
        return -1;

    int total = vos_crypt_encrypt(vc, *buf, len);
    if (total < 0) {
        vos_crypt_release(vc);
        return -1;
    }
    // This is the last step that can fail, and a failed realloc leaves the old block in place, so
    // *buf still holds the plain datagram. The frame is at least 11 bytes longer than the text, so
    // the copy below covers all of it.
    auto *grown = static_cast<unsigned char *>(realloc(*buf, total));
    if (!grown) {
        vos_crypt_release(vc);
        return -1;
    }
    memcpy(grown, vc->frame, total);
    *buf = grown;
    vos_crypt_release(vc);
    return total;
}

int vos_decrypt(unsigned char **buf, int len, const vos_lookup *lk)
{
    unsigned char *data = *buf;
    vos_frame_view v;
    if (vos_frame_parse(data, len, &v, true) < 0)
        return -1;

    // The identifier's length comes from a single byte, so 255 characters and the NUL always fit.
    // The frame itself holds no NUL after the identifier.
    char id[VOS_ID_MAX + 1];
    memcpy(id, v.id, v.id_len);
    id[v.id_len] = '\0';
    KLOG("identifier = %s", id);
    const char *passwd = get_vos_passwd_by_id(lk, id);
    if (!passwd) {
        KLOG("can not get password!");
        return -1;
    }
    voscrypt *vc = create_voscrypt(id, passwd);
    if (!vc)
        return -1;
    int n = vos_crypt_decrypt(vc, data, len);
    if (n < 0) {
        vos_crypt_release(vc);
        return -1;
    }
    // The text is shorter than the frame by 10 bytes plus the identifier. A 514-byte frame with a
    // 4-character identifier gives 500 bytes of text followed by 14 zero bytes, which also end it
    // as a C string.
    memset(data, 0, len);
    memcpy(data, vc->frame, n);
    vos_crypt_release(vc);
    return n;
}

/* Every offset is checked against the datagram before it is read: the length field must
 * account for exactly the bytes received, and the identifier must fit inside it. */
static int vos_frame_parse(const unsigned char *frame, int len, vos_frame_view *v, bool log)
{
    // Ten bytes cover the header and the identifier's type and length bytes, so frame[9] can be
    // read below. The later length match then implies that length is at least 2.
    if (len < VOS_HEADER_LEN + 2)
        return -1;
    int protocol = get_be16(frame);
    int length = get_be16(frame + 6);
    if (log) {
        KLOG("protocol id = %x", protocol);
        KLOG("reserve = %x", get_be16(frame + 2));
        KLOG("algorithm = %x", get_be16(frame + 4));
        KLOG("length = %x", length);
    }
    if (protocol != VOS_PROTOCOL_ID || len != length + VOS_HEADER_LEN)
        return -1;
    int id_len = frame[9];
    if (log) {
        KLOG("identifier type = %x", frame[8]);
        KLOG("identifier length = %x", id_len);
    }
    if (2 + id_len > length) {
        if (log)
            KLOG("identifier length %d runs past the frame", id_len);
        return -1;
    }
    v->id = frame + 10;
    v->id_len = id_len;
    // With length 506 and a 4-byte identifier, the payload starts at offset 14 and is 500 bytes
    // long.
    v->payload_off = 10 + id_len;
    v->payload_len = length - id_len - 2;
    return 0;
}

// Works in both directions, because RC4 is an XOR. The state is keyed afresh on each call, so
// sender and receiver both start at the beginning of the key stream.
static void vos_rc4(const char *passwd, unsigned char *data, int len)
{
    rc4_state s;
    rc4_setup(&s, (const unsigned char *)passwd, (int)strlen(passwd));
    rc4_crypt(&s, data, len);
    memset(&s, 0, sizeof s);
}

static void put_be16(unsigned char *p, int v)
{
    p[0] = (unsigned char)((v >> 8) & 0xff);
    p[1] = (unsigned char)(v & 0xff);
}

static int get_be16(const unsigned char *p)
{
    return (p[0] << 8) | p[1];
}

/* ---------------------------------------------------------------- identifier from a message */

/* The message is scanned where it lies: start line, then the header lines up to the blank
 * line, for From (requests) or To (responses), in full or compact form, any case. */
const char *get_vos_id_by_msg(const unsigned char *data, int len)
{
    static char id[VOS_MSG_ID_LEN];
    if (!data || len <= 0)
        return nullptr;
    std::string_view rest((const char *)data, (size_t)len), line;

    if (!next_line(rest, line))
        return nullptr;
    bool response = starts_with_nocase(line, "SIP/");
    if (!response) {
        // A request line needs two separate spaces with the version after the last, as in "INVITE
        // sip:100@host SIP/2.0". A line with a single space has the same first and last space and
        // is refused.
        size_t sp = line.rfind(' ');
        if (sp == std::string_view::npos || line.find(' ') == sp ||
            !starts_with_nocase(line.substr(sp + 1), "SIP/"))
            return nullptr;
    }

    std::string_view user;
    bool found = false;
    // The order of the tests matters: no further line is consumed once the header is found, and
    // the blank line stops the scan before body text could pass for a header.
    while (!found && next_line(rest, line) && !line.empty()) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (response ? header_is(name, "to", "t") : header_is(name, "from", "f")) {
            // A matching header without a readable URI ends the search; later headers are not
            // tried.
            if (!uri_user(line.substr(colon + 1), user))
                return nullptr;
            found = true;
        }
    }
    if (!found)
        return nullptr;
    // A longer user part is cut to 127 characters. An empty one skips memcpy, since the view's
    // data pointer may then be null.
    size_t n = user.size() < sizeof id - 1 ? user.size() : sizeof id - 1;
    if (n)
        memcpy(id, user.data(), n);
    id[n] = '\0';
    return id;
}

/* One line without its CR LF (or bare LF); false at the end of the data. */
static bool next_line(std::string_view &rest, std::string_view &line)
{
    if (rest.empty())
        return false;
    size_t nl = rest.find('\n');
    // Without a newline, nl is npos and substr takes everything left, so an unterminated last line
    // is still delivered.
    line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

static bool starts_with_nocase(std::string_view text, const char *prefix)
{
    size_t n = strlen(prefix);
    // A view has no NUL at its end, so the size test must come first to keep the comparison inside
    // it.
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

static bool header_is(std::string_view name, const char *full, const char *compact)
{
    auto eq = [&](const char *want) {
        // Equal sizes are required; otherwise the name "t" would match the first letter of "to".
        return name.size() == strlen(want) && strncasecmp(name.data(), want, name.size()) == 0;
    };
    return eq(full) || eq(compact);
}

/* The user part of a name-addr ("Name" <sip:user@host>;tag=x) or an addr-spec
 * (sip:user@host;tag=x); empty when the URI has no '@'.  False when no URI is there. */
static bool uri_user(std::string_view value, std::string_view &user)
{
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        i++;
    value.remove_prefix(i);
    if (!value.empty() && value[0] == '"') {             /* display name, may hold '<' */
        size_t j = 1;
        // A backslash hides the next character, so an escaped quote does not end the name. The
        // step of 2 can pass the end, hence the >= test below.
        while (j < value.size() && value[j] != '"')
            j += value[j] == '\\' ? 2 : 1;
        if (j >= value.size())
            return false;
        value.remove_prefix(j + 1);
    }
    std::string_view uri;
    size_t lt = value.find('<');
    if (lt != std::string_view::npos) {
        size_t gt = value.find('>', lt);
        if (gt == std::string_view::npos)
            return false;
        uri = value.substr(lt + 1, gt - lt - 1);
    } else {
        // Without angle brackets, the parameters belong to the header: "sip:100@host;tag=x" is cut
        // to "sip:100@host".
        uri = value.substr(0, value.find_first_of("; \t"));
    }
    size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    uri.remove_prefix(colon + 1);
    size_t at = uri.find('@');
    // For "sip:100@host:5060" the user is "100". "sip:host" succeeds with an empty user, which
    // vos_encrypt then refuses.
    user = at == std::string_view::npos ? std::string_view() : uri.substr(0, at);
    return true;
}

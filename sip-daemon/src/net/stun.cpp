/*
 * stun - RFC 3489 Binding Requests and the decoding of their answers.
 * The decoder never trusts a length: every attribute is checked against what is left of the
 * datagram before its value is read.  The HMAC used for MESSAGE-INTEGRITY and the generated
 * credentials is a fixed stand-in (the daemon never sends either), kept so the wire form of
 * those optional attributes stays what the servers it was used with have seen.
 */
#include "net/stun.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <string>

#include "base/plog.h"
#include "base/prand.h"
#include "base/ptime.h"

static void     compute_hmac(char *hmac, const char *input, int length, const char *key, int keylen);
static void     to_hex(const char *buffer, int bufferSize, char *output);
static char    *encode16(char *buf, uint16_t data);
static char    *encode32(char *buf, uint32_t data);
static char    *encode(char *buf, const char *data, unsigned int length);
// The parse_ functions share one contract: body points just past the 4-byte attribute header, and
// hdrLen has already been checked by stunParseMessage against what is left of the datagram. Each
// one still checks the length against its own format before it reads. A false result makes
// stunParseMessage refuse the whole message, not just that attribute.
static bool     parse_address(const char *body, unsigned int hdrLen, StunAtrAddress4 *result, bool verbose);
static bool     parse_change_request(const char *body, unsigned int hdrLen, StunAtrChangeRequest *result);
static bool     parse_string(const char *body, unsigned int hdrLen, StunAtrString *result);
static bool     parse_integrity(const char *body, unsigned int hdrLen, StunAtrIntegrity *result);
static bool     parse_error(const char *body, unsigned int hdrLen, StunAtrError *result);
static bool     parse_unknown(const char *body, unsigned int hdrLen, StunAtrUnknown *result);

static const char HMAC_STAND_IN[] = "zgfj-sko-jijofcntcqn";   /* 20 bytes, see the top */
// Both keys are shared by the whole process. stun_set_keys replaces them, and the two credential
// makers read them afresh at each call, so a new key counts from the next call on.
static std::string username_key = "Vezer";
static std::string password_key = "Grenat";

/* ---------------------------------------------------------------- helpers */

static void compute_hmac(char *hmac, const char *, int, const char *, int)
{
    memcpy(hmac, HMAC_STAND_IN, 20);
}

// Writes two digits for each byte plus a terminator, so output must hold 2 * bufferSize + 1
// characters: 41 for a 20-byte hash.
static void to_hex(const char *buffer, int bufferSize, char *output)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < bufferSize; i++) {
        // The cast to unsigned char matters where plain char is signed: a byte of 0x80 or above
        // would otherwise give a negative index into hex. The byte 0xa7 comes out as "a7", high
        // half first.
        output[i * 2] = hex[((unsigned char)buffer[i]) >> 4];
        output[i * 2 + 1] = hex[((unsigned char)buffer[i]) & 0x0f];
    }
    output[bufferSize * 2] = '\0';
}

// The encode helpers write at buf and return the position just after, so calls can be chained
// through one moving pointer. None of them knows where the buffer ends; stunEncodeMessage covers
// that by writing into an area sized for the worst case.
static char *encode16(char *buf, uint16_t data)
{
    uint16_t n = htons(data);
    memcpy(buf, &n, 2);
    return buf + 2;
}

static char *encode32(char *buf, uint32_t data)
{
    uint32_t n = htonl(data);
    memcpy(buf, &n, 4);
    return buf + 4;
}

static char *encode(char *buf, const char *data, unsigned int length)
{
    memcpy(buf, data, length);
    return buf + length;
}

// The copy through memcpy lets p sit at any address. Attributes follow one another at offsets
// chosen by the sender, so a direct 16-bit load could be misaligned; read32 does the same for four
// bytes.
static uint16_t read16(const char *p)
{
    uint16_t n;
    memcpy(&n, p, 2);
    return ntohs(n);
}

static uint32_t read32(const char *p)
{
    uint32_t n;
    memcpy(&n, p, 4);
    return ntohl(n);
}

/* ---------------------------------------------------------------- random numbers and time */

/* From the programs' one source, never reseeded here: reseeding with the current second made
 * every request of a second carry the same id, and disturbed every other user of the draws. */
int stunRand(void)
{
    return (int)prand_next();
}

uint64_t stunGetSystemTimeSecs(void)
{
    return (uint64_t)ptime_seconds();
}

/* ---------------------------------------------------------------- building and encoding */

void stunBuildReqSimple(StunMsg *msg, const StunAtrString *username, bool changePort,
                        bool changeIp, unsigned int id)
{
    // Clearing the record turns off every has flag, so only what is set below gets encoded;
    // anything the caller put in msg beforehand is lost.
    memset(msg, 0, sizeof *msg);
    msg->msgHdr.type = STUN_BIND_REQUEST;
    // One draw supplies four octets, so four draws fill the 16-octet identifier. The same
    // identifier must be kept for stun_response_matches, which compares all 16.
    for (int i = 0; i < 16; i += 4) {
        int r = stunRand();
        msg->msgHdr.id.octet[i + 0] = (unsigned char)r;
        msg->msgHdr.id.octet[i + 1] = (unsigned char)(r >> 8);
        msg->msgHdr.id.octet[i + 2] = (unsigned char)(r >> 16);
        msg->msgHdr.id.octet[i + 3] = (unsigned char)(r >> 24);
    }
    // A nonzero id replaces the first octet, which lets a caller tag its requests, and the other
    // 15 stay random. Only the low eight bits survive: 258 is stored as 2. With id 0 the first
    // octet stays random too.
    if (id != 0)
        msg->msgHdr.id.octet[0] = (unsigned char)id;
    msg->hasChangeRequest = true;
    msg->changeRequest.value = (changeIp ? STUN_CHANGE_IP_FLAG : 0) |
                               (changePort ? STUN_CHANGE_PORT_FLAG : 0);
    if (username && username->sizeValue > 0) {
        msg->hasUsername = true;
        msg->username = *username;
    }
}

// Takes 12 bytes: type 2, length 2, padding 1, family 1, port 2 and address 4. The length field
// says 8 because it leaves out the attribute's own 4-byte header. Port and address are held in
// host order and turned to network order here.
static char *encode_addr(char *p, uint16_t type, const StunAtrAddress4 *a)
{
    p = encode16(p, type);
    p = encode16(p, 8);
    *p++ = 0;
    *p++ = 1;                          /* IPv4, whatever the record says */
    p = encode16(p, a->ipv4.port);
    return encode32(p, a->ipv4.addr);
}

static char *encode_string(char *p, uint16_t type, const StunAtrString *s)
{
    p = encode16(p, type);
    p = encode16(p, s->sizeValue);
    return encode(p, s->value, s->sizeValue);
}

/* Worst case of everything present, so a caller's buffer of this size always suffices. */
static constexpr unsigned int STUN_ENCODE_MAX =
    STUN_HEADER_SIZE + 6 * 12 + 8 + 2 * (4 + STUN_MAX_STRING) + (8 + STUN_MAX_STRING) +
    (4 + 2 * STUN_MAX_UNKNOWN_ATTRIBUTES) + 24;

// Attributes go out in a fixed order, whatever order they were set in. The result is the number of
// bytes placed in buf, and 0 means that nothing was written there. The password argument is
// separate from msg->password: the argument asks for a MESSAGE-INTEGRITY at the end, while the
// field is sent as an attribute of its own.
unsigned int stunEncodeMessage(const StunMsg *msg, char *buf, unsigned int buf_len,
                               const StunAtrString *password, bool verbose)
{
    if (buf_len < STUN_HEADER_SIZE)
        return 0;
    // These are the limits parse_string applies on receipt, so a string accepted here can be
    // decoded by the same code. They also keep both strings within the share STUN_ENCODE_MAX
    // reserves for them.
    if ((msg->hasUsername && (msg->username.sizeValue % 4 || msg->username.sizeValue >= STUN_MAX_STRING)) ||
        (msg->hasPassword && (msg->password.sizeValue % 4 || msg->password.sizeValue >= STUN_MAX_STRING)))
        return 0;
    /* Encode into a scratch area large enough for anything, then copy what the caller has room
     * for; a message that does not fit is not sent at all. */
    char tmp[STUN_ENCODE_MAX];
    char *p = tmp;
    if (verbose)
        PLOG_OUT("Encoding stun message: \n");
    p = encode16(p, msg->msgHdr.type);
    // The body's size is not known until the last attribute is written, so a zero holds the place
    // and lengthp remembers where to patch it.
    char *lengthp = p;
    p = encode16(p, 0);
    p = encode(p, (const char *)msg->msgHdr.id.octet, 16);

    if (msg->hasMappedAddress)
        p = encode_addr(p, STUN_MAPPED_ADDRESS, &msg->mappedAddress);
    if (msg->hasResponseAddress)
        p = encode_addr(p, STUN_RESPONSE_ADDRESS, &msg->responseAddress);
    if (msg->hasChangeRequest) {
        if (verbose)
            PLOG_OUT("Encoding ChangeRequest: %x\n", msg->changeRequest.value);
        p = encode16(p, STUN_CHANGE_REQUEST);
        p = encode16(p, 4);
        p = encode32(p, msg->changeRequest.value);
    }
    if (msg->hasSourceAddress)
        p = encode_addr(p, STUN_SOURCE_ADDRESS, &msg->sourceAddress);
    if (msg->hasChangedAddress)
        p = encode_addr(p, STUN_CHANGED_ADDRESS, &msg->changedAddress);
    if (msg->hasUsername)
        p = encode_string(p, STUN_USERNAME, &msg->username);
    if (msg->hasPassword)
        p = encode_string(p, STUN_PASSWORD, &msg->password);
    if (msg->hasErrorCode) {
        // An overlong reason is shortened rather than refused, unlike the username and password.
        // The limit keeps the copy within the scratch area, and the attribute length is computed
        // from the shortened value.
        uint16_t reason_len = msg->errorCode.sizeReason;
        if (reason_len >= STUN_MAX_STRING)
            reason_len = STUN_MAX_STRING - 1;
        p = encode16(p, STUN_ERROR_CODE);
        p = encode16(p, (uint16_t)(4 + reason_len));
        p = encode16(p, msg->errorCode.pad);
        *p++ = (char)msg->errorCode.errorClass;
        *p++ = (char)msg->errorCode.number;
        p = encode(p, msg->errorCode.reason, reason_len);
    }
    if (msg->hasUnknownAttributes) {
        // The count is cut to the array's limit before it is used for both the length and the
        // loop, so the two agree. Three types give a length of 6.
        uint16_t n = msg->unknownAttributes.numAttributes;
        if (n > STUN_MAX_UNKNOWN_ATTRIBUTES)
            n = STUN_MAX_UNKNOWN_ATTRIBUTES;
        p = encode16(p, STUN_UNKNOWN_ATTRIBUTES);
        p = encode16(p, (uint16_t)(2 * n));
        for (int i = 0; i < n; i++)
            p = encode16(p, msg->unknownAttributes.attrType[i]);
    }
    if (msg->hasReflectedFrom)
        p = encode_addr(p, STUN_REFLECTED_FROM, &msg->reflectedFrom);
    // This attribute has to stay last, since the input handed to compute_hmac is everything
    // written before it. It adds 24 bytes: a 4-byte header and the 20-byte hash.
    if (password && password->sizeValue > 0) {
        StunAtrIntegrity integrity;
        compute_hmac(integrity.hash, tmp, (int)(p - tmp), password->value, password->sizeValue);
        p = encode16(p, STUN_MESSAGE_INTEGRITY);
        p = encode16(p, 20);
        p = encode(p, integrity.hash, 20);
    }
    if (verbose)
        PLOG_OUT("\n");

    unsigned int total = (unsigned int)(p - tmp);
    // The header's length field counts only what follows the header. A request holding just a
    // ChangeRequest is 20 + 8 = 28 bytes in total and carries a length of 8. stunParseMessage
    // checks the same sum on receipt.
    encode16(lengthp, (uint16_t)(total - STUN_HEADER_SIZE));
    if (total > buf_len)
        return 0;
    memcpy(buf, tmp, total);
    return total;
}

/* ---------------------------------------------------------------- decoding */

static bool parse_address(const char *body, unsigned int hdrLen, StunAtrAddress4 *result, bool verbose)
{
    if (hdrLen != 8) {
        if (verbose)
            PLOG_OUT("hdrlen wrong for Address\n");
        return false;
    }
    result->pad = (uint8_t)body[0];
    result->family = (uint8_t)body[1];
    if (result->family == 2) {
        if (verbose)
            PLOG_OUT("ipv6 not supported\n");
        return false;
    }
    if (result->family != 1) {
        if (verbose)
            PLOG_OUT("bad address family: %x\n", result->family);
        return false;
    }
    result->ipv4.port = read16(body + 2);
    result->ipv4.addr = read32(body + 4);
    return true;
}

static bool parse_change_request(const char *body, unsigned int hdrLen, StunAtrChangeRequest *result)
{
    if (hdrLen != 4) {
        PLOG_OUT("hdr length = %u expecting %d\n", hdrLen, 4);
        PLOG_OUT("Incorrect size for ChangRequest\n");
        return false;
    }
    result->value = read32(body);
    return true;
}

static bool parse_string(const char *body, unsigned int hdrLen, StunAtrString *result)
{
    // The limit is strict because a terminator is written at value[hdrLen], after the last byte
    // received. sizeValue remains the true length, since the bytes themselves may contain a zero.
    if (hdrLen >= STUN_MAX_STRING) {
        PLOG_OUT("String is too large\n");
        return false;
    }
    if (hdrLen % 4 != 0) {
        PLOG_OUT("Bad length string %u\n", hdrLen);
        return false;
    }
    result->sizeValue = (uint16_t)hdrLen;
    memcpy(result->value, body, hdrLen);
    result->value[hdrLen] = '\0';
    return true;
}

static bool parse_integrity(const char *body, unsigned int hdrLen, StunAtrIntegrity *result)
{
    if (hdrLen != 20) {
        PLOG_OUT("MessageIntegrity must be 20 bytes\n");
        return false;
    }
    memcpy(result->hash, body, 20);
    return true;
}

static bool parse_error(const char *body, unsigned int hdrLen, StunAtrError *result)
{
    // The first four bytes hold padding, class and number, and the rest is the reason: a length of
    // 10 gives sizeReason 6. Class and number are kept apart, so code 401 arrives as class 4 and
    // number 1. The reason's length need not be a multiple of four, unlike in parse_string.
    if (hdrLen < 4 || hdrLen - 4 >= STUN_MAX_STRING) {
        PLOG_OUT("head on Error too large\n");
        return false;
    }
    result->pad = read16(body);
    result->errorClass = (uint8_t)body[2];
    result->number = (uint8_t)body[3];
    result->sizeReason = (uint16_t)(hdrLen - 4);
    memcpy(result->reason, body + 4, result->sizeReason);
    result->reason[result->sizeReason] = '\0';
    return true;
}

static bool parse_unknown(const char *body, unsigned int hdrLen, StunAtrUnknown *result)
{
    // The size is bounded before the loop because each two bytes become one entry of the fixed
    // array. The multiple-of-four rule means that entries come in pairs: a length of 8 yields four
    // types.
    if (hdrLen > 2 * STUN_MAX_UNKNOWN_ATTRIBUTES || hdrLen % 4 != 0)
        return false;
    result->numAttributes = (uint16_t)(hdrLen / 2);
    for (int i = 0; i < result->numAttributes; i++)
        result->attrType[i] = read16(body + 2 * i);
    return true;
}

// Use msg only when this returns true. The record is cleared first and then filled as attributes
// are met, and a has flag is raised before its value is parsed, so a refused message can leave
// flags standing over values that were never filled in. When an attribute is repeated, the last
// one wins.
bool stunParseMessage(const char *buf, unsigned int size, StunMsg *msg, bool verbose)
{
    if (verbose)
        PLOG_OUT("Received stun message: %u bytes\n", size);
    memset(msg, 0, sizeof *msg);
    if (size < STUN_HEADER_SIZE) {
        if (verbose)
            PLOG_OUT("Bad message\n");
        return false;
    }
    msg->msgHdr.type = read16(buf);
    msg->msgHdr.length = read16(buf + 2);
    memcpy(msg->msgHdr.id.octet, buf + 4, 16);
    // The sizes must match exactly, so both a cut-off datagram and one with extra bytes are
    // refused. The attribute loop relies on this: left starts as the real number of bytes after
    // the header.
    if ((unsigned)msg->msgHdr.length + STUN_HEADER_SIZE != size) {
        if (verbose)
            PLOG_OUT("Message header length doesn't match message size: %d - %u\n",
                   msg->msgHdr.length, size);
        return false;
    }

    const char *body = buf + STUN_HEADER_SIZE;
    unsigned int left = msg->msgHdr.length;
    while (left > 0) {
        if (left < 4)
            return false;                      /* not even an attribute header */
        uint16_t atrType = read16(body);
        uint16_t atrLen = read16(body + 2);
        // The sum is made in a wider type than uint16_t, so a claimed length near 65535 cannot
        // wrap round and pass. For a lone MAPPED-ADDRESS left is 12 and atrLen is 8; 12 is not
        // less than 12, so it is accepted and left drops to 0.
        if (left < (unsigned)atrLen + 4) {
            if (verbose)
                PLOG_OUT("claims attribute is larger than size of message (attribute type=%x)\n", atrType);
            return false;
        }
        const char *value = body + 4;
        // These defaults serve the attributes that are skipped: ok stays true, so what is not
        // printed while it is still null.
        bool ok = true;
        const char *what = nullptr;
        switch (atrType) {
        case STUN_MAPPED_ADDRESS:
            msg->hasMappedAddress = true;
            ok = parse_address(value, atrLen, &msg->mappedAddress, verbose);
            what = "MappedAddress";
            if (ok && verbose) {
                PLOG_OUT("mappedAddress is ");
                printStunAddress4(msg->mappedAddress.ipv4.port, msg->mappedAddress.ipv4.addr);
                PLOG_OUT("\n");
            }
            break;
        case STUN_RESPONSE_ADDRESS:
            msg->hasResponseAddress = true;
            ok = parse_address(value, atrLen, &msg->responseAddress, verbose);
            what = "ResponseAddress";
            break;
        case STUN_CHANGE_REQUEST:
            msg->hasChangeRequest = true;
            ok = parse_change_request(value, atrLen, &msg->changeRequest);
            what = "ChangeRequest";
            break;
        case STUN_SOURCE_ADDRESS:
            msg->hasSourceAddress = true;
            ok = parse_address(value, atrLen, &msg->sourceAddress, verbose);
            what = "SourceAddress";
            break;
        case STUN_CHANGED_ADDRESS:
            msg->hasChangedAddress = true;
            ok = parse_address(value, atrLen, &msg->changedAddress, verbose);
            what = "ChangedAddress";
            break;
        case STUN_USERNAME:
            msg->hasUsername = true;
            ok = parse_string(value, atrLen, &msg->username);
            what = "Username";
            break;
        case STUN_PASSWORD:
            msg->hasPassword = true;
            ok = parse_string(value, atrLen, &msg->password);
            what = "Password";
            break;
        case STUN_MESSAGE_INTEGRITY:
            msg->hasMessageIntegrity = true;
            ok = parse_integrity(value, atrLen, &msg->messageIntegrity);
            what = "MessageIntegrity";
            break;
        case STUN_ERROR_CODE:
            msg->hasErrorCode = true;
            ok = parse_error(value, atrLen, &msg->errorCode);
            what = "ErrorCode";
            break;
        case STUN_UNKNOWN_ATTRIBUTES:
            msg->hasUnknownAttributes = true;
            ok = parse_unknown(value, atrLen, &msg->unknownAttributes);
            what = "UnknownAttribute";
            break;
        case STUN_REFLECTED_FROM:
            msg->hasReflectedFrom = true;
            ok = parse_address(value, atrLen, &msg->reflectedFrom, verbose);
            what = "ReflectedFrom";
            break;
        // These types need a case of their own: one numbered below 0x8000 would otherwise reach
        // the default branch and cause the whole message to be refused.
        case STUN_XOR_MAPPED_ADDRESS:
        case STUN_XOR_MAPPED_ADDRESS_OLD:
            break;                             /* MAPPED-ADDRESS says the same in clear */
        default:
            if (atrType < 0x8000) {            /* mandatory and not understood */
                if (verbose)
                    PLOG_OUT("Unknown attribute: %x\n", atrType);
                return false;
            }
        }
        if (!ok) {
            if (verbose)
                PLOG_OUT("problem parsing %s\n", what);
            return false;
        }
        // Each step takes at least the 4 header bytes, so the loop ends even when every attribute
        // is empty. It advances by exactly the stated length, without rounding up to a multiple of
        // four.
        body += atrLen + 4;
        left -= atrLen + 4;
    }
    return true;
}

// Decides whether a decoded message answers one particular request. Any type other than a Binding
// Response is turned down, an error response included, and so is a null argument. Address and port
// are compared as they stand, since both sides are in network order.
bool stun_response_matches(const StunMsg *msg, const struct sockaddr_in *from,
                           const struct sockaddr_in *server, const UInt128 *request_id)
{
    if (!msg || !from || !server || !request_id)
        return false;
    if (msg->msgHdr.type != STUN_BIND_RESPONSE)
        return false;
    if (from->sin_addr.s_addr != server->sin_addr.s_addr || from->sin_port != server->sin_port)
        return false;
    return memcmp(msg->msgHdr.id.octet, request_id->octet, 16) == 0;
}

/* ---------------------------------------------------------------- the rest */

void printStunAddress4(uint16_t port, uint32_t addr)
{
    // Expects addr in host order, so the top byte is the first number: 0xc0000201 prints as
    // 192.0.2.1. No newline is added, which lets the caller go on with the same line.
    PLOG_OUT("%d.%d.%d.%d:%d", (addr >> 24) & 0xff, (addr >> 16) & 0xff, (addr >> 8) & 0xff,
           addr & 0xff, port);
}

// A null argument leaves that key as it was, so either can be changed alone. The text is copied
// into the strings, and the caller may release its own afterwards.
void stun_set_keys(const char *ukey, const char *pkey)
{
    if (ukey)
        username_key = ukey;
    if (pkey)
        password_key = pkey;
}

void stunCreateUserName(const StunAddress4 *source, StunAtrString *username)
{
    char text[32];                      /* "%08x:%08x:%08x:" is 27 characters */
    snprintf(text, sizeof text, "%08x:%08x:%08x:", source->addr, (unsigned)stunRand(),
             (unsigned)(stunGetSystemTimeSecs() & 0xffffffff));
    char hmac[20];
    compute_hmac(hmac, text, (int)strlen(text), username_key.c_str(), (int)username_key.size());
    char hex[41];
    to_hex(hmac, 20, hex);
    snprintf(username->value, sizeof username->value, "%s%s", text, hex);
    // The size is measured after formatting, so it matches what was really stored even if snprintf
    // had to shorten the text.
    username->sizeValue = (uint16_t)strlen(username->value);
}

void stunCreatePassword(const StunAtrString *username, StunAtrString *password)
{
    char hmac[20];
    compute_hmac(hmac, username->value, username->sizeValue, password_key.c_str(),
                 (int)password_key.size());
    // to_hex writes 40 digits and a terminator, so value needs room for 41; sizeValue counts the
    // digits alone.
    to_hex(hmac, 20, password->value);
    password->sizeValue = 40;
}

void stunGetUserNameAndPassword(const StunAddress4 *source, StunAtrString *username,
                                StunAtrString *password)
{
    // The username must be complete first, because stunCreatePassword reads its value and size.
    stunCreateUserName(source, username);
    stunCreatePassword(username, password);
}

// Takes "host" or "host:port" and gives address and port in host order. The name lookup blocks the
// caller until getaddrinfo returns.
bool stunParseHostName(const char *peerName, uint32_t *ip, uint16_t *portVal, uint16_t defaultPort)
{
    char host[512];
    snprintf(host, sizeof host, "%s", peerName);
    int port = defaultPort;
    char *colon = strchr(host, ':');
    if (colon) {
        *colon = '\0';
        char *end = nullptr;
        // The port counts only if the whole rest is a number: "host:5000x" keeps defaultPort. With
        // nothing after the colon, "host:" gives 0, which the range check below refuses.
        long v = strtol(colon + 1, &end, 10);
        if (end && *end == '\0')
            port = (int)v;
    }
    // This comes before the lookup, so a port out of range costs no name query and leaves both
    // outputs untouched. The default port must pass it as well.
    if (port < 1024 || port > 65534)
        return false;

    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    int err = getaddrinfo(host, nullptr, &hints, &res);
    if (err != 0 || !res) {
        PLOG_ERR("error was %d\n", err);
        *ip = 0x7f000001;
        return false;
    }
    *ip = ntohl(((struct sockaddr_in *)res->ai_addr)->sin_addr.s_addr);
    *portVal = (uint16_t)port;
    freeaddrinfo(res);
    return true;
}

bool stunParseServerName(const char *name, StunAddress4 *addr)
{
    // The 0xFFFF stored on failure lies just above the highest port stunParseHostName accepts,
    // 65534, so it cannot be confused with a parsed port.
    bool ok = stunParseHostName(name, &addr->addr, &addr->port, STUN_DEFAULT_PORT);
    if (!ok)
        addr->port = 0xFFFF;
    return ok;
}

// Fills addresses in host order and returns how many were stored. A result of 0 can mean that the
// list could not be read or that no suitable address was found.
int stunFindLocalInterfaces(uint32_t *addresses, int max)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    int n = 0, seen = 0;
    // n guards the caller's array, while seen limits the walk to 100 entries of any kind. An
    // interface has one entry per address, so it can use up several and appear more than once in
    // the result.
    for (struct ifaddrs *ifa = list; ifa && n < max && seen < 100; ifa = ifa->ifa_next, seen++) {
        // getifaddrs may give an entry without an address, so the null test has to come before the
        // family is read.
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        uint32_t a = ntohl(((struct sockaddr_in *)ifa->ifa_addr)->sin_addr.s_addr);
        if ((a >> 24) == 127)
            continue;
        addresses[n++] = a;
    }
    freeifaddrs(list);
    return n;
}

/*
 * stun - the RFC 3489 client messages: Binding Requests sent from the SIP socket, and the
 * decoding of what comes back, whose MAPPED-ADDRESS becomes the advertised contact address.
 * A decoded answer is only to be believed when it comes from the server that was asked and
 * carries the id of the request sent to it (stun_response_matches): the mapped address ends up
 * in every Via and Contact, so a forged answer would steer all of the phone's signalling.
 * Numbers in the records are in host byte order; the wire is big-endian.
 */
#pragma once

#include <cstdint>
#include <netinet/in.h>

constexpr int STUN_MAX_STRING = 256;          /* 255 characters and the NUL */
constexpr int STUN_MAX_UNKNOWN_ATTRIBUTES = 8;
constexpr int STUN_DEFAULT_PORT = 3478;
constexpr int STUN_HEADER_SIZE = 20;

constexpr uint16_t STUN_BIND_REQUEST  = 0x0001;
constexpr uint16_t STUN_BIND_RESPONSE = 0x0101;
constexpr uint16_t STUN_BIND_ERROR    = 0x0111;

constexpr uint16_t STUN_MAPPED_ADDRESS      = 0x0001;
constexpr uint16_t STUN_RESPONSE_ADDRESS    = 0x0002;
constexpr uint16_t STUN_CHANGE_REQUEST      = 0x0003;
constexpr uint16_t STUN_SOURCE_ADDRESS      = 0x0004;
constexpr uint16_t STUN_CHANGED_ADDRESS     = 0x0005;
constexpr uint16_t STUN_USERNAME            = 0x0006;
constexpr uint16_t STUN_PASSWORD            = 0x0007;
constexpr uint16_t STUN_MESSAGE_INTEGRITY   = 0x0008;
constexpr uint16_t STUN_ERROR_CODE          = 0x0009;
constexpr uint16_t STUN_UNKNOWN_ATTRIBUTES  = 0x000A;
constexpr uint16_t STUN_REFLECTED_FROM      = 0x000B;
/* Servers of the newer protocol revision send XOR-MAPPED-ADDRESS as 0x0020, which the old
 * rules would count as a mandatory unknown attribute and refuse the whole answer for; older
 * servers used 0x8020.  Both are passed over, MAPPED-ADDRESS being present as well. */
constexpr uint16_t STUN_XOR_MAPPED_ADDRESS     = 0x0020;
constexpr uint16_t STUN_XOR_MAPPED_ADDRESS_OLD = 0x8020;

constexpr uint32_t STUN_CHANGE_IP_FLAG   = 4;
constexpr uint32_t STUN_CHANGE_PORT_FLAG = 2;

struct UInt128 { unsigned char octet[16]; };

struct StunMsgHdr {
    uint16_t type;
    uint16_t length;       /* bytes after the header */
    UInt128  id;
};

struct StunAddress4 {
    uint16_t port;
    uint32_t addr;         /* host order */
};

struct StunAtrAddress4 {
    uint8_t      pad;
    uint8_t      family;   /* 1: IPv4, the only one understood */
    StunAddress4 ipv4;
};

struct StunAtrChangeRequest { uint32_t value; };

struct StunAtrString {
    char     value[STUN_MAX_STRING];
    uint16_t sizeValue;
};

struct StunAtrError {
    uint16_t pad;
    uint8_t  errorClass;
    uint8_t  number;
    char     reason[STUN_MAX_STRING];
    uint16_t sizeReason;
};

struct StunAtrUnknown {
    uint16_t attrType[STUN_MAX_UNKNOWN_ATTRIBUTES];
    uint16_t numAttributes;
};

struct StunAtrIntegrity { char hash[20]; };

struct StunMsg {
    StunMsgHdr           msgHdr;
    bool                 hasMappedAddress;
    StunAtrAddress4      mappedAddress;
    bool                 hasResponseAddress;
    StunAtrAddress4      responseAddress;
    bool                 hasChangeRequest;
    StunAtrChangeRequest changeRequest;
    bool                 hasSourceAddress;
    StunAtrAddress4      sourceAddress;
    bool                 hasChangedAddress;
    StunAtrAddress4      changedAddress;
    bool                 hasUsername;
    StunAtrString        username;
    bool                 hasPassword;
    StunAtrString        password;
    bool                 hasMessageIntegrity;
    StunAtrIntegrity     messageIntegrity;
    bool                 hasErrorCode;
    StunAtrError         errorCode;
    bool                 hasUnknownAttributes;
    StunAtrUnknown       unknownAttributes;
    bool                 hasReflectedFrom;
    StunAtrAddress4      reflectedFrom;
};

/* A Binding Request: CHANGE-REQUEST always, USERNAME when username->sizeValue is not 0.  When id
 * is non-zero its low byte replaces the first byte of the transaction id. */
void stunBuildReqSimple(StunMsg *msg, const StunAtrString *username, bool changePort,
                        bool changeIp, unsigned int id);

/* Writes msg into buf and returns its length.  buf_len >= 20 and room for every attribute are
 * the caller's to give; USERNAME and PASSWORD lengths must be multiples of 4. */
unsigned int stunEncodeMessage(const StunMsg *msg, char *buf, unsigned int buf_len,
                               const StunAtrString *password, bool verbose);

/* 1 when buf holds one well-formed message (decoded into msg), 0 otherwise. */
bool stunParseMessage(const char *buf, unsigned int size, StunMsg *msg, bool verbose);

/* 1 when a decoded Binding Response answers the request `request_id` sent to `server`, as seen
 * arriving from `from`; 0 for an answer from anyone else or to another request. */
bool stun_response_matches(const StunMsg *msg, const struct sockaddr_in *from,
                           const struct sockaddr_in *server, const UInt128 *request_id);

void     printStunAddress4(uint16_t port, uint32_t addr);   /* "a.b.c.d:port" on stdout */
int      stunRand(void);                                     /* from the client's own generator */
uint64_t stunGetSystemTimeSecs(void);

/* The keys of the (optional, never used by the daemon) generated user names and passwords.
 * NULL keeps the current key; the defaults are the historic ones. */
void stun_set_keys(const char *username_key, const char *password_key);

void stunCreateUserName(const StunAddress4 *source, StunAtrString *username);
void stunCreatePassword(const StunAtrString *username, StunAtrString *password);
void stunGetUserNameAndPassword(const StunAddress4 *source, StunAtrString *username,
                                StunAtrString *password);

/* "host[:port]" into addr (host order); port 1024..65534 or the default.  1, or 0 on failure
 * (a failed lookup leaves 127.0.0.1). */
bool stunParseHostName(const char *peerName, uint32_t *ip, uint16_t *portVal, uint16_t defaultPort);
bool stunParseServerName(const char *name, StunAddress4 *addr);

/* IPv4 addresses of the interfaces, loopback left out; their number (at most max). */
int stunFindLocalInterfaces(uint32_t *addresses, int max);

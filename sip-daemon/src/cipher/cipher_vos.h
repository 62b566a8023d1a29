/*
 * cipher_vos - the VOS2000 softswitch's datagram frame: an 8-byte header, the account number
 * in clear, and the SIP text RC4-enciphered with that account's password.  Obfuscation for
 * that softswitch, not security (the key stream restarts with every datagram).
 *
 * Frame, big-endian:  0x4B53 | reserve 0 | algorithm 1 | length (bytes after these 8) |
 *                     identifier type 0 | identifier length L | identifier | payload
 * The identifier is this side's account: the From user of a request, the To user of a
 * response.  Its password comes from the phone's accounts through the vos_lookup hook.
 *
 * A received frame is checked field by field against the datagram's length before anything is
 * read; one that fails is left as it was, so plain keep-alives and STUN pass.
 */
#pragma once

constexpr int VOS_PROTOCOL_ID = 0x4B53;
constexpr int VOS_ALGORITHM_RC4 = 1;
constexpr int VOS_HEADER_LEN = 8;
constexpr int VOS_ID_MAX = 255;        /* one length byte */
constexpr int VOS_MSG_ID_LEN = 128;    /* identifier taken from a message, with its NUL */

/* The account lookup: the password of the contact whose dial digits are id, or NULL.  The
 * text stays the owner's; it is copied before use. */
struct vos_lookup {
    const char *(*passwd_by_id)(void *user, const char *id);
    void *user;
};

/* One frame being built or opened. */
struct voscrypt {
    char           id[VOS_ID_MAX + 1];
    char          *passwd;      /* heap copy, wiped on release */
    unsigned char *frame;       /* the frame built, or the payload opened */
    int            frame_len;
};

/* Frames the datagram.  *buf must be a malloc'd buffer; it is grown to the frame and the
 * frame length returned.  -1 with *buf untouched when the datagram is not SIP, names no
 * account, the account has no password, the frame would not fit its length field, or memory
 * runs out: the caller then sends the datagram in clear. */
int vos_encrypt(unsigned char **buf, int len, const vos_lookup *lk);

/* Opens a received frame in place: the SIP text, then zero bytes up to len.  The text's length,
 * or -1 with the buffer unchanged when the frame checks fail or the account is unknown. */
int vos_decrypt(unsigned char **buf, int len, const vos_lookup *lk);

/* The From user (request) or To user (response) in a static text of at most 127 characters
 * ("" when the URI has no user part); NULL when the bytes are not a SIP message. */
const char *get_vos_id_by_msg(const unsigned char *data, int len);

/* The hook's password for id, or NULL when there is no hook or no match. */
const char *get_vos_passwd_by_id(const vos_lookup *lk, const char *id);

/* Working record; NULL for a missing argument, an identifier over VOS_ID_MAX or no memory. */
voscrypt *create_voscrypt(const char *id, const char *passwd);
/* Builds the frame of len data bytes into vc->frame: its length, or -1. */
int  vos_crypt_encrypt(voscrypt *vc, const unsigned char *data, int len);
/* Checks a received frame and deciphers its payload into vc->frame: its length, or -1. */
int  vos_crypt_decrypt(voscrypt *vc, const unsigned char *frame, int len);
void vos_crypt_release(voscrypt *vc);

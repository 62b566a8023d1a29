/*
 * msg_lookup - finding which of an account's numbers a message is from or for, and the small
 * header reads the request handlers share.  Texts returned point into the message.
 */
#pragma once

struct alias;
struct call;
struct contact;
struct ksip_message;

/* The Message-ID header's value, or "0" without one. */
const char *get_mid(const ksip_message *sip);
/* The user part of the From URI, or NULL. */
const char *get_username_from_msg(const ksip_message *sip);
/* The account's contact whose number is the From user; with gi_cid_fw_mode, when none is,
 * the account's main contact.  NULL when the From has no user part (or nothing matches). */
contact *get_contact_from_msg(const ksip_message *sip, alias *a);
/* The account's contact whose number is the To user; NULL when none is. */
contact *get_contact_from_received_msg(const ksip_message *sip, alias *a);
/* With gi_vos_crypt, the call's vos_key becomes the character code of the first character of
 * the message's Call-ID (49 for a Call-ID beginning with the digit 1), the reference the VOS2000
 * cipher's media session carries; nothing otherwise or without a Call-ID. */
void get_vos_key(const ksip_message *sip, call *c);

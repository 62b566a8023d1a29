/*
 * build_common - the form every request of the builders shares (start line, Via,
 * Max-Forwards, User-Agent, our Contact, the contact's Call-ID and CSeq, From tags) and the
 * account's domain, server and URI texts.
 * A setter here returns -1 when the value does not parse; the builders then give up and free
 * the message, so a message never goes out half made.
 */
#pragma once

#include <string>

struct alias;
struct contact;
struct phone;
struct ksip_from;
struct ksip_message;
struct ksip_transaction;

constexpr int BUILD_TAG_MAX  = 32;     /* longest subscription tag written */
constexpr const char *BUILD_DEFAULT_USER_AGENT = "ZOV SIP";

/* The phone above an account. */
phone *alias_phone(alias *a);
/* The account's domain: its home domain, else its server text. */
const char *account_domain(alias *a);
/* The account's server: its own, else the phone's registrar; NULL after "server not set!". */
const char *account_server(alias *a, phone *p);
/* "\"name\" <sip:number@domain>", or "sip:number@domain" without a display name. */
std::string account_uri(const contact *ct, const char *domain);

/* A new request: method, Request-URI parsed from uri_text and SIP/2.0.  0, or -1 after a
 * logged error (*out NULL). */
int build_request_start(ksip_message **out, const char *method, const char *uri_text);
/* A new response with the code and its reason phrase. */
int build_response_start(ksip_message **out, int status);
/* Sets From (or To) from text and gives it a new random tag; 0 or -1. */
int build_set_from_with_tag(ksip_message *sip, const char *text);
/* Appends a "tag" parameter to a name-address; 0 or -1. */
int build_add_tag(ksip_from *addr, const char *tag);
/* Call-ID: the contact's number for out-of-dialog requests (made on first use) at our
 * address; CSeq: the contact's counter plus one, stored back. */
int build_contact_call_id(ksip_message *sip, contact *ct, phone *p);
int build_contact_cseq(ksip_message *sip, contact *ct, const char *method);
/* Max-Forwards, a Via with a new branch, User-Agent. */
int build_common_headers(ksip_message *sip, phone *p);
/* Contact "<sip:number@contact_addr>". */
int build_contact_header(ksip_message *sip, phone *p, const char *number);
/* With the fast cipher, the "MAC" header it needs; 0. */
int build_mac_header(ksip_message *sip);

/* Hands sip to a new non-INVITE client transaction of the phone's stack, whose instance is
 * the application record, with the request queued as its first event.  The transaction, or
 * NULL after "transaction init error!" or "CHECKPOINT": the message is then freed and no
 * transaction is left in the stack's lists.  The message belongs to the transaction either
 * way: never touch it after this call. */
ksip_transaction *build_send_nict(ksip_message *sip, phone *p);

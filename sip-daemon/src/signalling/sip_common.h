/*
 * sip_common - the pieces every builder and callback of the signalling shares: reason phrases,
 * random Call-ID numbers, the host of our Call-IDs, the time-zone offset of Date headers,
 * copies of Via and Record-Route, the outbound-proxy Route of an account, our Contact, the
 * Request-URI and Route set of an in-dialog request, where a message goes, and the remote
 * tag of a dialog.
 * get_client_ip and the peer-to-peer host of sipmsg_get_destination hand out shared buffers:
 * copy the text before the next call of either.
 */
#pragma once

struct alias;
struct group;
struct phone;
struct ksip_call_id;
struct ksip_dialog;
struct ksip_message;
struct sockaddr_in;

constexpr int SIP_CLIENT_IP_LEN = 64;      /* get_client_ip's buffer, NUL included */
constexpr int SIP_CALL_ID_LEN   = 33;      /* a random Call-ID number and its NUL */
constexpr int SIP_DEFAULT_PORT  = 5060;

/* One row of the reason table; the table ends with a row whose phrase is NULL. */
struct reason_map_item {
    int         code;
    const char *reason;
};
extern const reason_map_item g_reason_map[];

/* The reason phrase of a status code we send; "Unknown" for a code not in the table. */
const char *get_reason(int code);
/* A new heap text with a random unsigned number in decimal; NULL when out of memory. */
char *ksip_call_id_new_random(void);
/* The hour offset of the store's TZ ("+8", "-5", "GMT+8"), -24..24; 0 for anything else. */
int get_timezone(void);

/* Every Via (Record-Route) of from appended to to, in order; 0, or -1 when one cannot be
 * copied (those before it stay). */
int vias_copy(const ksip_message *from, ksip_message *to);
int record_routes_copy(const ksip_message *from, ksip_message *to);

/* The address text up to its first ':', at most 63 characters, in the shared buffer. */
const char *get_client_ip(const char *addr);
/* The Call-ID's host becomes our own address (the contact address without its port); 0, or
 * -1 when out of memory. */
int call_id_set_host(ksip_call_id *call_id, phone *p);

/* A loose Route to the account's outbound proxy, put ahead of every other Route: 0; -1 when
 * the account has none (or it does not parse). */
int set_route_by_alias(ksip_message *sip, alias *a);
/* The same for the account whose number is the From user of sip, else (with received) the
 * Request-URI user of received; -1 when no such account has an outbound proxy. */
int set_route(ksip_message *sip, phone *p, const ksip_message *received);
/* The same by the Request-URI user of received only; -1 without received. */
int set_route2(ksip_message *sip, phone *p, const ksip_message *received);

/* Contact "<sip:number@contact_addr>" with the number of the main contact of the group's
 * first account (set_contact; -1 without an account) or of the given account. */
int set_contact(ksip_message *sip, group *g);
int set_contact_by_alias(ksip_message *sip, alias *a);

/* The dialog's route set as the request's Route headers: in order for a dialog we answered,
 * reversed (each put first) for one we started; 0, or -1 when a route cannot be copied. */
int request_fill_route_from_dialog(ksip_message *sip, const ksip_dialog *dialog);
/* The Request-URI of an in-dialog request: the peer's contact (else its URI), or with
 * gi_ignore_contact its user at the account's proxy; 0, or -1 when it cannot be made. */
int request_fill_request_uri_from_dialog(alias *a, ksip_message *sip, const ksip_dialog *dialog);

/* 0 when text has exactly three characters that are '.' or '*' (a dotted address dialled
 * with '*' for '.'), else -1; -1 for NULL. */
int is_ipaddr(const char *text);

/*
 * Where a message goes.  A first Route with "lr" decides for requests and responses alike.
 * A first Route without it (a strict router) becomes the Request-URI, and the old
 * Request-URI the last Route: the message itself is changed.  Then a response keeps the
 * host and port the caller put in; a request goes to its Request-URI host and port (5060 for
 * none), or in peer-to-peer mode to a user part written as a dotted address with '*' for '.'.
 * *host then points into the message or into a shared buffer, valid until the message
 * changes or the next call.  0, or -1 when the message cannot be rerouted or has no
 * Request-URI host.
 */
int sipmsg_get_destination(ksip_message *sip, const char **host, int *port);
/* 1 when the first Route of sip has no "lr" (a strict router: sipmsg_get_destination would
 * rewrite the message), else 0. */
int sipmsg_first_route_strict(const ksip_message *sip);

/* A 2xx with another To tag: the dialog's remote tag (and the tag of its remote URI) becomes
 * the response's; 0, also when the response has no tag. */
int sipmsg_dialog_update_tag_as_uac(ksip_dialog *dialog, const ksip_message *response);

/* The address of a host named in an SDP c= line or a contact: dotted, cached, or looked up
 * with a blocking wait of up to 5 s; when that fails the account's proxy stands in (dotted or
 * cached only).  addr->sin_addr is 0 when nothing is found. */
void sdp_c_addr_resolver(phone *p, const char *host, struct sockaddr_in *addr, alias *a);

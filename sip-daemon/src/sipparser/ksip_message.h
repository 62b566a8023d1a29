/*
 * ksip_message - the one in-memory form of a SIP request or response.
 * The message owns everything stored in it.  Each list field exists from init to free, so it
 * is never NULL.  The record, its lists and everything a parse stores live in the message's
 * arena (ksip_mem.h): release a stored value with its _free operation or ksip_mem_free, and
 * clone what must outlive the message.  The writer caches the text it made; only the header setters and
 * ksip_message_force_update mark the cache stale, so a caller that changes the start line or
 * a list directly must call ksip_message_force_update before writing again.
 */
#pragma once

#include "sipparser/ksip_list.h"
#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_uri.h"

struct ksip_from;
struct ksip_via;
struct ksip_call_id;
struct ksip_cseq;
struct ksip_content_type;
struct ksip_content_length;
struct ksip_header;
struct ksip_call_info;
struct ksip_accept_encoding;
struct ksip_authorization;
struct ksip_www_authenticate;
struct ksip_body;

/* Values of message_property. */
constexpr int KSIP_MESSAGE_CACHED  = 1;   /* message holds the text of the current content */
constexpr int KSIP_MESSAGE_CHANGED = 2;   /* changed since the last writing */
constexpr int KSIP_MESSAGE_NEW     = 3;   /* never written */

extern const char *ksip_protocol_version;   /* "SIP/2.0": written when sip_version is NULL */

struct ksip_message {
    char                *sip_version;         /* NULL writes ksip_protocol_version */
    ksip_uri            *req_uri;             /* requests only */
    char                *sip_method;          /* set: the message is a request */
    int                  status_code;         /* not 0: the message is a response */
    char                *reason_phrase;       /* responses only */
    ksip_list           *accepts;             /* ksip_content_type */
    ksip_list           *accept_encodings;    /* ksip_accept_encoding */
    ksip_list           *accept_languages;    /* ksip_accept_encoding */
    ksip_list           *alert_infos;         /* ksip_call_info */
    ksip_list           *allows;              /* ksip_content_length, one method each */
    ksip_list           *authorizations;      /* ksip_authorization */
    ksip_call_id        *call_id;
    ksip_list           *call_infos;          /* ksip_call_info */
    ksip_list           *contacts;            /* ksip_from */
    ksip_list           *content_encodings;   /* ksip_content_length */
    ksip_content_length *content_length;      /* as received or set */
    ksip_content_type   *content_type;
    ksip_cseq           *cseq;
    ksip_list           *error_infos;         /* ksip_call_info */
    ksip_from           *from;
    ksip_content_length *mime_version;        /* present: bodies are written as multipart */
    ksip_list           *proxy_authenticates; /* ksip_www_authenticate */
    ksip_list           *proxy_authorizations;/* ksip_authorization */
    ksip_list           *record_routes;       /* ksip_from */
    ksip_list           *routes;              /* ksip_from */
    ksip_from           *to;
    ksip_list           *vias;                /* ksip_via, top Via first */
    ksip_list           *www_authenticates;   /* ksip_www_authenticate */
    ksip_list           *headers;             /* ksip_header: every other header, in order */
    ksip_list           *bodies;              /* ksip_body, in order */
    int                  message_property;    /* KSIP_MESSAGE_CACHED / _CHANGED / _NEW */
    char                *message;             /* text cached by the last full writing */
    ksip_arena          *arena;               /* holds this record, its lists and what a
                                                 parse stored; see ksip_mem.h */
};

int  ksip_message_init(ksip_message **sip);
void ksip_message_free(ksip_message *sip);
int  ksip_message_clone(const ksip_message *sip, ksip_message **dest);

/* Start line: stored as given (ownership passes to the message), the previous value is not
 * freed, and the cached text is not marked stale. */
void ksip_message_set_version(ksip_message *sip, char *version);
void ksip_message_set_uri(ksip_message *sip, ksip_uri *uri);
void ksip_message_set_method(ksip_message *sip, char *method);
void ksip_message_set_status_code(ksip_message *sip, int status_code);
void ksip_message_set_reason_phrase(ksip_message *sip, char *reason);
char     *ksip_message_get_version(const ksip_message *sip);
ksip_uri *ksip_message_get_uri(const ksip_message *sip);
char     *ksip_message_get_method(const ksip_message *sip);
int       ksip_message_get_status_code(const ksip_message *sip);
char     *ksip_message_get_reason_phrase(const ksip_message *sip);

int  ksip_message_get__property(const ksip_message *sip);   /* -1 for NULL */
int  ksip_message_force_update(ksip_message *sip);          /* -1 for NULL */

/* The element at pos of a header list: out and the position, or -1 with out NULL. */
int  __ksip_message_list_get(const ksip_list *list, int pos, void **dest);

/* ---- for the header modules: the two ways a header value enters the message ---- */

/* A single header: an empty text sets nothing (0), a present value stays (-1).  The message
 * is marked changed before the parse, so it stays marked after a failed one; the field is
 * then cleared again. */
template <class T>
int __ksip_message_set_single(ksip_message *sip, T **field, const char *hvalue,
                              int (*init)(T **), int (*parse)(T *, const char *),
                              void (*destroy)(T *))
{
    if (!hvalue || !*hvalue)
        return 0;
    if (*field)
        return -1;
    if (init(field) < 0)
        return -1;
    sip->message_property = KSIP_MESSAGE_CHANGED;
    if (parse(*field, hvalue) < 0) {
        destroy(*field);
        *field = nullptr;
        return -1;
    }
    return 0;
}

/* A list header: the parsed value goes in at pos (-1: the end); a failed parse leaves the
 * list and the mark as they were.  An empty text sets nothing (0). */
template <class T>
int __ksip_message_add_value(ksip_message *sip, ksip_list *list, const char *hvalue,
                             int (*init)(T **), int (*parse)(T *, const char *),
                             void (*destroy)(T *), int pos = -1)
{
    if (!hvalue || !*hvalue)
        return 0;
    T *value;
    if (init(&value) < 0)
        return -1;
    int before = ksip_list_size(list);
    if (parse(value, hvalue) < 0 || ksip_list_add(list, value, pos) <= before) {
        destroy(value);
        return -1;
    }
    sip->message_property = KSIP_MESSAGE_CHANGED;
    return 0;
}

/* The list getter of every header kind, typed. */
template <class T>
int __ksip_message_get_value(const ksip_list *list, int pos, T **dest)
{
    void *p;
    int rc = __ksip_message_list_get(list, pos, &p);
    *dest = static_cast<T *>(p);
    return rc;
}

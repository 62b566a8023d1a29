/*
 * ksip_message - the message record: creation, release, deep copy and the start line.
 * Every header list is described once in list_kinds[] with the free and clone operations of
 * its record kind, so init, free and clone walk one table and cannot forget a field.
 * A clone keeps the cached text and its mark: a copy of a written message writes the same
 * text without rebuilding it.
 */
#include "sipparser/ksip_message.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_accept_encoding.h"
#include "sipparser/ksip_authorization.h"
#include "sipparser/ksip_body.h"
#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_call_info.h"
#include "sipparser/ksip_content_length.h"
#include "sipparser/ksip_content_type.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_header.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_via.h"
#include "sipparser/ksip_www_authenticate.h"

const char *ksip_protocol_version = "SIP/2.0";

/* One list field and how its elements are freed and copied. */
struct list_kind {
    // A pointer to member names the field without naming a message, so the same row serves init,
    // free and both sides of a clone.
    ksip_list *ksip_message::*list;
    void (*free_fn)(void *);
    int  (*clone_fn)(const void *, void **);
};

// F is a template argument, so each record kind gets a real function taking void *. Calling a
// typed _free through a cast function pointer would be undefined behaviour.
template <class T, void (*F)(T *)>
static void free_as(void *p)
{
    F(static_cast<T *>(p));
}

template <class T, int (*F)(const T *, T **)>
static int clone_as(const void *p, void **dest)
{
    // Starts as NULL so that *dest holds a defined value even when F fails without storing
    // anything.
    T *copy = nullptr;
    int rc = F(static_cast<const T *>(p), &copy);
    *dest = copy;
    return rc;
}

// Yields two initializers, in the order of list_kind's last two fields: KIND(ksip_via) gives
// free_as<ksip_via, ksip_via_free>, clone_as<ksip_via, ksip_via_clone>.
#define KIND(T) free_as<T, T##_free>, clone_as<T, T##_clone>
// Contacts and routes share the ksip_from record and its free operation but not the clone
// operation, so the row names that one itself.
#define NAME_ADDR(fn) free_as<ksip_from, ksip_from_free>, clone_as<ksip_from, fn>

/* In field order; clone copies in this order too. */
static const list_kind list_kinds[] = {
    { &ksip_message::accepts,              KIND(ksip_content_type) },
    { &ksip_message::accept_encodings,     KIND(ksip_accept_encoding) },
    { &ksip_message::accept_languages,     KIND(ksip_accept_encoding) },
    { &ksip_message::alert_infos,          KIND(ksip_call_info) },
    { &ksip_message::allows,               KIND(ksip_content_length) },
    { &ksip_message::authorizations,       KIND(ksip_authorization) },
    { &ksip_message::call_infos,           KIND(ksip_call_info) },
    { &ksip_message::contacts,             NAME_ADDR(ksip_contact_clone) },
    { &ksip_message::content_encodings,    KIND(ksip_content_length) },
    { &ksip_message::error_infos,          KIND(ksip_call_info) },
    { &ksip_message::proxy_authenticates,  KIND(ksip_www_authenticate) },
    { &ksip_message::proxy_authorizations, KIND(ksip_authorization) },
    { &ksip_message::record_routes,        NAME_ADDR(ksip_from_clone) },
    { &ksip_message::routes,               NAME_ADDR(ksip_from_clone) },
    { &ksip_message::vias,                 KIND(ksip_via) },
    { &ksip_message::www_authenticates,    KIND(ksip_www_authenticate) },
    { &ksip_message::headers,              KIND(ksip_header) },
    { &ksip_message::bodies,               KIND(ksip_body) },
};

static void free_lists(ksip_message *sip);
static int  clone_list(const list_kind &k, const ksip_message *sip, ksip_message *copy);
static int  clone_singles(const ksip_message *sip, ksip_message *copy);
static int  copy_text(const char *from, char **to);

/* ---------------------------------------------------------------- lifetime */

constexpr size_t KSIP_MESSAGE_LISTS = sizeof(list_kinds) / sizeof(list_kinds[0]);

/* The record and its lists are the first things in the message's arena. */
int ksip_message_init(ksip_message **sip)
{
    *sip = nullptr;
    // Sized so that both allocations below normally fit the first block. With 8-byte pointers the
    // record takes 264 bytes and the 18 lists 288; with 48 bytes of block and arena headers that
    // makes 600, rounded up to one granule of 1024.
    ksip_arena *arena = ksip_arena_create(sizeof(ksip_message) + KSIP_MESSAGE_LISTS * sizeof(ksip_list));
    if (!arena)
        return -1;
    auto *m = static_cast<ksip_message *>(ksip_arena_alloc(arena, sizeof(ksip_message)));
    auto *lists = static_cast<ksip_list *>(ksip_arena_alloc(arena, KSIP_MESSAGE_LISTS * sizeof(ksip_list)));
    if (!m || !lists) {
        ksip_arena_destroy(arena);
        return -1;
    }
    // Arena memory is not cleared. ksip_message_free and the single-header setter both read NULL
    // as "not set", so every field must start at zero.
    memset(m, 0, sizeof *m);
    for (size_t i = 0; i < KSIP_MESSAGE_LISTS; i++) {
        ksip_list_init(&lists[i]);
        // The lists are elements of one array, not separate allocations. Releasing one relies on
        // ksip_mem_free recognising arena memory; a plain free() on &lists[3] would corrupt the
        // heap.
        m->*list_kinds[i].list = &lists[i];
    }
    m->arena = arena;
    m->message_property = KSIP_MESSAGE_NEW;
    *sip = m;
    return 0;
}

static void free_lists(ksip_message *sip)
{
    for (const list_kind &k : list_kinds) {
        // Frees the elements, the nodes and then the list record. The field is cleared afterwards
        // so that it does not keep pointing at a released list.
        ksip_list_special_free(sip->*k.list, k.free_fn);
        sip->*k.list = nullptr;
    }
}

/* Every value goes back through its _free operation even in an arena message: a value
 * stored by hand is on the heap.  The arena goes last, with the record in it. */
void ksip_message_free(ksip_message *sip)
{
    if (!sip)
        return;
    ksip_mem_free(sip->sip_method);
    ksip_mem_free(sip->sip_version);
    ksip_uri_free(sip->req_uri);
    ksip_mem_free(sip->reason_phrase);
    free_lists(sip);
    ksip_call_id_free(sip->call_id);
    ksip_content_length_free(sip->content_length);
    ksip_content_type_free(sip->content_type);
    ksip_cseq_free(sip->cseq);
    ksip_from_free(sip->from);
    ksip_content_length_free(sip->mime_version);
    ksip_from_free(sip->to);
    ksip_mem_free(sip->message);
    // ksip_message_init always sets the arena, and destroying it releases the record too, so sip
    // must not be touched afterwards. A record without an arena is released by itself.
    if (sip->arena)
        ksip_arena_destroy(sip->arena);
    else
        ksip_mem_free(sip);
}

/* ---------------------------------------------------------------- clone */

static int copy_text(const char *from, char **to)
{
    *to = ksip_strdup(from);
    // A NULL source is a success and leaves *to without a text; only a text that could not be
    // copied is an error.
    return from && !*to ? -1 : 0;
}

static int clone_list(const list_kind &k, const ksip_message *sip, ksip_message *copy)
{
    if (!k.clone_fn)
        return ksip_list_size(sip->*k.list) > 0 ? -1 : 0;
    // The template's T is void here, which is why the table's void * wrappers fit. Nodes come from
    // ksip_mem's current source, not from the copy's arena: the heap, unless a caller has entered
    // an arena. That arena would then have to outlive the copy.
    return ksip_list_append_clones(copy->*k.list, sip->*k.list, k.clone_fn, k.free_fn);
}

/* In field order, as the lists. */
static int clone_singles(const ksip_message *sip, ksip_message *copy)
{
    // An absent header is NULL and is skipped, leaving the copy's field NULL from init.
    if (sip->call_id && ksip_call_id_clone(sip->call_id, &copy->call_id) < 0)
        return -1;
    if (sip->content_length
        && ksip_content_length_clone(sip->content_length, &copy->content_length) < 0)
        return -1;
    if (sip->content_type && ksip_content_type_clone(sip->content_type, &copy->content_type) < 0)
        return -1;
    if (sip->cseq && ksip_cseq_clone(sip->cseq, &copy->cseq) < 0)
        return -1;
    if (sip->from && ksip_from_clone(sip->from, &copy->from) < 0)
        return -1;
    if (sip->mime_version && ksip_content_length_clone(sip->mime_version, &copy->mime_version) < 0)
        return -1;
    if (sip->to && ksip_to_clone(sip->to, &copy->to) < 0)
        return -1;
    return 0;
}

int ksip_message_clone(const ksip_message *sip, ksip_message **dest)
{
    *dest = nullptr;
    if (!sip)
        return -1;
    ksip_message *copy;
    if (ksip_message_init(&copy) < 0)
        return -1;
    copy->status_code = sip->status_code;
    // The && chain stops at the first failure. Fields not reached are still zero or empty from
    // init, so ksip_message_free can release a half-made copy.
    bool ok = copy_text(sip->sip_method, &copy->sip_method) == 0
              && copy_text(sip->sip_version, &copy->sip_version) == 0
              && copy_text(sip->reason_phrase, &copy->reason_phrase) == 0
              && (!sip->req_uri || ksip_uri_clone(sip->req_uri, &copy->req_uri) == 0);
    // The loop runs on after a failure, but ok then keeps clone_list from being called again.
    for (const list_kind &k : list_kinds)
        ok = ok && clone_list(k, sip, copy) == 0;
    ok = ok && clone_singles(sip, copy) == 0 && copy_text(sip->message, &copy->message) == 0;
    if (!ok) {
        ksip_message_free(copy);
        return -1;
    }
    // The mark goes with the cached text copied above: a CACHED source gives a CACHED copy, a
    // CHANGED one stays CHANGED. Init had set NEW.
    copy->message_property = sip->message_property;
    *dest = copy;
    return 0;
}

/* ---------------------------------------------------------------- start line and cache */

void ksip_message_set_version(ksip_message *sip, char *version) { sip->sip_version = version; }
void ksip_message_set_uri(ksip_message *sip, ksip_uri *uri) { sip->req_uri = uri; }
// The text must come from the heap or ksip_mem, since ksip_message_free releases it; a string
// literal would end up in free(). To replace a method, release the old one with ksip_mem_free, set
// the new one, then call ksip_message_force_update.
void ksip_message_set_method(ksip_message *sip, char *method) { sip->sip_method = method; }
void ksip_message_set_status_code(ksip_message *sip, int status_code) { sip->status_code = status_code; }
void ksip_message_set_reason_phrase(ksip_message *sip, char *reason) { sip->reason_phrase = reason; }

// The pointer getters lend what the message owns: NULL when unset, and invalid once the message is
// freed.
char *ksip_message_get_version(const ksip_message *sip) { return sip->sip_version; }
ksip_uri *ksip_message_get_uri(const ksip_message *sip) { return sip->req_uri; }
char *ksip_message_get_method(const ksip_message *sip) { return sip->sip_method; }
int ksip_message_get_status_code(const ksip_message *sip) { return sip->status_code; }
char *ksip_message_get_reason_phrase(const ksip_message *sip) { return sip->reason_phrase; }

int ksip_message_get__property(const ksip_message *sip)
{
    return sip ? sip->message_property : -1;
}

int ksip_message_force_update(ksip_message *sip)
{
    if (!sip)
        return -1;
    // Only the mark changes; the old text stays allocated in sip->message.
    sip->message_property = KSIP_MESSAGE_CHANGED;
    return 0;
}

// Success is any result of 0 or more, not just 0: in a list of three, pos 2 returns 2 and pos 3
// returns -1. *dest is cleared first because __ksip_message_get_value passes it on even after a
// failure.
int __ksip_message_list_get(const ksip_list *list, int pos, void **dest)
{
    *dest = nullptr;
    if (!list || pos < 0 || pos >= ksip_list_size(list))
        return -1;
    *dest = ksip_list_get(list, pos);
    return pos;
}

/*
 * sdp_message - the session description records and their accessors.
 * Accessors never copy: they store and hand back the pointers themselves.  A failing accessor
 * leaves the description exactly as it was, so the caller can free what it meant to hand over.
 */
#include "sipparser/sdp_message.h"

#include <cstdlib>
#include <cstring>

// Builds, reads and frees a tree of heap records: an sdp_message at the root, lists of records and
// texts below it, and media sections with lists of their own. Accessors that take pos_media use -1
// for the session level and 0 upwards for a media section; level_ok and media_at settle which
// record is meant. An add call that needs a record allocates it, stores the caller's text pointers
// in it and appends it. Texts belong to the description once a call returns 0 and stay the
// caller's on -1. Since sdp_message_free releases them with free(), they must come from malloc or
// its kin.
static ksip_list      *list_new(void);
static int             list_append(ksip_list *li, void *element);
static void            free_bandwidth(void *p);
static void            free_time_descr(void *p);
static void            free_attribute(void *p);
static void            free_connection(void *p);
static void            free_media(void *p);
static sdp_media      *media_at(sdp_message *sdp, int pos_media);
static bool            level_ok(sdp_message *sdp, int pos_media);
static ksip_list      *level_bandwidths(sdp_message *sdp, int pos_media);
static ksip_list      *level_attributes(sdp_message *sdp, int pos_media);
static sdp_time_descr *time_descr_at(sdp_message *sdp, int pos_td);
static sdp_key        *key_at(sdp_message *sdp, int pos_media);

/* ---------------------------------------------------------------- records */

static ksip_list *list_new(void)
{
    // malloc leaves the list header unset, so ksip_list_init has to run before anything reads its
    // count or nodes.
    auto *li = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    if (li)
        ksip_list_init(li);
    return li;
}

/* ksip_list_add reports a lost node only by leaving the count alone. */
static int list_append(ksip_list *li, void *element)
{
    // The count must be read before the add, since it is the yardstick for the result: with 2
    // elements, a return of 3 means success, while 2 means the node could not be allocated and
    // becomes -1.
    int before = li->nb_elt;
    return ksip_list_add(li, element, -1) == before + 1 ? 0 : -1;
}

int sdp_bandwidth_init(sdp_bandwidth **b)
{
    *b = static_cast<sdp_bandwidth *>(calloc(1, sizeof(sdp_bandwidth)));
    return *b ? 0 : -1;
}

// Null texts are fine because free ignores them, so a record that was never filled can be released
// here too. The texts go with the record, which is why a failed add uses plain free instead.
void sdp_bandwidth_free(sdp_bandwidth *b)
{
    if (!b)
        return;
    free(b->b_bwtype);
    free(b->b_bandwidth);
    free(b);
}

// The caller's pointer is set only once the record and its repeat list both exist, so it is either
// null or fully usable.
int sdp_time_descr_init(sdp_time_descr **td)
{
    *td = nullptr;
    auto *t = static_cast<sdp_time_descr *>(calloc(1, sizeof(sdp_time_descr)));
    if (!t)
        return -1;
    t->r_repeats = list_new();
    if (!t->r_repeats) {
        free(t);
        return -1;
    }
    *td = t;
    return 0;
}

// Repeats are plain strings and need no record destructor, so their list goes through
// ksip_list_ofchar_free rather than a callback.
void sdp_time_descr_free(sdp_time_descr *td)
{
    if (!td)
        return;
    free(td->t_start_time);
    free(td->t_stop_time);
    ksip_list_ofchar_free(td->r_repeats);
    free(td);
}

int sdp_key_init(sdp_key **key)
{
    *key = static_cast<sdp_key *>(calloc(1, sizeof(sdp_key)));
    return *key ? 0 : -1;
}

void sdp_key_free(sdp_key *key)
{
    if (!key)
        return;
    free(key->k_keytype);
    free(key->k_keydata);
    free(key);
}

int sdp_attribute_init(sdp_attribute **attr)
{
    *attr = static_cast<sdp_attribute *>(calloc(1, sizeof(sdp_attribute)));
    return *attr ? 0 : -1;
}

void sdp_attribute_free(sdp_attribute *attr)
{
    if (!attr)
        return;
    free(attr->a_att_field);
    free(attr->a_att_value);
    free(attr);
}

// All five texts start out null; the multicast ones may stay so, and the getters then return null
// for them.
int sdp_connection_init(sdp_connection **c)
{
    *c = static_cast<sdp_connection *>(calloc(1, sizeof(sdp_connection)));
    return *c ? 0 : -1;
}

void sdp_connection_free(sdp_connection *c)
{
    if (!c)
        return;
    free(c->c_nettype);
    free(c->c_addrtype);
    free(c->c_addr);
    free(c->c_addr_multicast_ttl);
    free(c->c_addr_multicast_int);
    free(c);
}

// After success the four lists exist, and other code here relies on that by using them without a
// null test. Texts and the key remain null until they are set.
int sdp_media_init(sdp_media **med)
{
    *med = nullptr;
    auto *m = static_cast<sdp_media *>(calloc(1, sizeof(sdp_media)));
    if (!m)
        return -1;
    m->m_payloads = list_new();
    m->c_connections = list_new();
    m->b_bandwidths = list_new();
    m->a_attributes = list_new();
    // One test after all four allocations is enough: calloc and list_new leave null for whatever
    // is missing, and sdp_media_free copes with null members.
    if (!m->m_payloads || !m->c_connections || !m->b_bandwidths || !m->a_attributes) {
        sdp_media_free(m);
        return -1;
    }
    *med = m;
    return 0;
}

/* ksip_list_special_free ignores a null list, so a half-built record frees cleanly. */
void sdp_media_free(sdp_media *med)
{
    if (!med)
        return;
    free(med->m_media);
    free(med->m_port);
    free(med->m_number_of_port);
    free(med->m_proto);
    ksip_list_ofchar_free(med->m_payloads);
    free(med->i_info);
    ksip_list_special_free(med->c_connections, free_connection);
    ksip_list_special_free(med->b_bandwidths, free_bandwidth);
    ksip_list_special_free(med->a_attributes, free_attribute);
    // The key is optional; sdp_key_free returns at once when a section has none.
    sdp_key_free(med->k_key);
    free(med);
}

// Creates the six session lists up front so that the add calls never have to. The session
// connection and key are single pointers rather than lists and stay null until set.
int sdp_message_init(sdp_message **sdp)
{
    *sdp = nullptr;
    auto *s = static_cast<sdp_message *>(calloc(1, sizeof(sdp_message)));
    if (!s)
        return -1;
    s->e_emails = list_new();
    s->p_phones = list_new();
    s->b_bandwidths = list_new();
    s->t_descrs = list_new();
    s->a_attributes = list_new();
    s->m_medias = list_new();
    if (!s->e_emails || !s->p_phones || !s->b_bandwidths || !s->t_descrs || !s->a_attributes ||
        !s->m_medias) {
        sdp_message_free(s);
        return -1;
    }
    *sdp = s;
    return 0;
}

// Releases the whole tree, so pointers that getters handed out earlier are dead after this call.
// Null is accepted.
void sdp_message_free(sdp_message *sdp)
{
    if (!sdp)
        return;
    free(sdp->v_version);
    free(sdp->o_username);
    free(sdp->o_sess_id);
    free(sdp->o_sess_version);
    free(sdp->o_nettype);
    free(sdp->o_addrtype);
    free(sdp->o_addr);
    free(sdp->s_name);
    free(sdp->i_info);
    free(sdp->u_uri);
    ksip_list_ofchar_free(sdp->e_emails);
    ksip_list_ofchar_free(sdp->p_phones);
    sdp_connection_free(sdp->c_connection);
    ksip_list_special_free(sdp->b_bandwidths, free_bandwidth);
    ksip_list_special_free(sdp->t_descrs, free_time_descr);
    free(sdp->z_adjustments);
    sdp_key_free(sdp->k_key);
    ksip_list_special_free(sdp->a_attributes, free_attribute);
    // Each section is released through free_media, which also takes down its payloads,
    // connections, bandwidths, attributes and key.
    ksip_list_special_free(sdp->m_medias, free_media);
    free(sdp);
}

// These wrappers exist because the list calls its destructor with a void pointer. Calling a
// function through a pointer of another parameter type is undefined behaviour, so the typed free
// functions can't simply be cast.
static void free_bandwidth(void *p)   { sdp_bandwidth_free(static_cast<sdp_bandwidth *>(p)); }
static void free_time_descr(void *p)  { sdp_time_descr_free(static_cast<sdp_time_descr *>(p)); }
static void free_attribute(void *p)   { sdp_attribute_free(static_cast<sdp_attribute *>(p)); }
static void free_connection(void *p)  { sdp_connection_free(static_cast<sdp_connection *>(p)); }
static void free_media(void *p)       { sdp_media_free(static_cast<sdp_media *>(p)); }

/* ---------------------------------------------------------------- levels */

static sdp_media *media_at(sdp_message *sdp, int pos_media)
{
    // Negative positions stop here, so the session marker -1 never reaches the list lookup.
    // Accessors that exist only for media sections therefore return null or -1 when given -1.
    if (!sdp || pos_media < 0)
        return nullptr;
    return static_cast<sdp_media *>(ksip_list_get(sdp->m_medias, pos_media));
}

// Tells whether pos_media names an existing level. With two media sections, -1, 0 and 1 are
// accepted and -2 is refused; a position past the end is refused because the lookup finds no
// section there.
static bool level_ok(sdp_message *sdp, int pos_media)
{
    return sdp && (pos_media == -1 || media_at(sdp, pos_media));
}

// Picks the b= list of the session or of one section. The second media_at call can be dereferenced
// without a test because level_ok has just found that same section. Null means the level doesn't
// exist, not that the list is empty.
static ksip_list *level_bandwidths(sdp_message *sdp, int pos_media)
{
    if (!level_ok(sdp, pos_media))
        return nullptr;
    return pos_media == -1 ? sdp->b_bandwidths : media_at(sdp, pos_media)->b_bandwidths;
}

// Works like level_bandwidths for a= lines; adding, deleting and reading attributes all choose
// their list here.
static ksip_list *level_attributes(sdp_message *sdp, int pos_media)
{
    if (!level_ok(sdp, pos_media))
        return nullptr;
    return pos_media == -1 ? sdp->a_attributes : media_at(sdp, pos_media)->a_attributes;
}

// Time descriptions exist only at session level, so -1 has no special meaning here and pos_td goes
// to the list lookup unchanged.
static sdp_time_descr *time_descr_at(sdp_message *sdp, int pos_td)
{
    if (!sdp)
        return nullptr;
    return static_cast<sdp_time_descr *>(ksip_list_get(sdp->t_descrs, pos_td));
}

// Returns 0 while pos_media names an existing level and -1 once it doesn't, so a loop over the
// sections starts at 0 and continues as long as the result is 0. Passing -1 also gives 0 for any
// non-null description.
int sdp_message_endof_media(sdp_message *sdp, int pos_media)
{
    return level_ok(sdp, pos_media) ? 0 : -1;
}

/* ---------------------------------------------------------------- v= o= s= i= u= e= p= */

int sdp_message_v_version_set(sdp_message *sdp, char *v_version)
{
    if (!sdp)
        return -1;
    // Only the pointer is stored; sdp_message_free will free it, so a string literal or a stack
    // buffer must not be passed.
    sdp->v_version = v_version;
    return 0;
}

char *sdp_message_v_version_get(sdp_message *sdp)
{
    return sdp ? sdp->v_version : nullptr;
}

// The single check comes before the first assignment, so the six texts change hands together or
// not at all.
int sdp_message_o_origin_set(sdp_message *sdp, char *username, char *sess_id, char *sess_version,
                             char *nettype, char *addrtype, char *addr)
{
    if (!sdp)
        return -1;
    sdp->o_username = username;
    sdp->o_sess_id = sess_id;
    sdp->o_sess_version = sess_version;
    sdp->o_nettype = nettype;
    sdp->o_addrtype = addrtype;
    sdp->o_addr = addr;
    return 0;
}

// For these getters null means either no description or a part that was never set; the caller
// can't tell the two apart.
char *sdp_message_o_username_get(sdp_message *sdp)     { return sdp ? sdp->o_username : nullptr; }
char *sdp_message_o_sess_id_get(sdp_message *sdp)      { return sdp ? sdp->o_sess_id : nullptr; }
char *sdp_message_o_sess_version_get(sdp_message *sdp) { return sdp ? sdp->o_sess_version : nullptr; }
char *sdp_message_o_nettype_get(sdp_message *sdp)      { return sdp ? sdp->o_nettype : nullptr; }
char *sdp_message_o_addrtype_get(sdp_message *sdp)     { return sdp ? sdp->o_addrtype : nullptr; }
char *sdp_message_o_addr_get(sdp_message *sdp)         { return sdp ? sdp->o_addr : nullptr; }

int sdp_message_s_name_set(sdp_message *sdp, char *name)
{
    if (!sdp)
        return -1;
    sdp->s_name = name;
    return 0;
}

char *sdp_message_s_name_get(sdp_message *sdp)
{
    return sdp ? sdp->s_name : nullptr;
}

// The one setter here serves both the session's i= line and that of a section. Because level_ok
// runs first, a bad position stores nothing and info remains the caller's.
int sdp_message_i_info_set(sdp_message *sdp, int pos_media, char *info)
{
    if (!level_ok(sdp, pos_media))
        return -1;
    if (pos_media == -1)
        sdp->i_info = info;
    else
        media_at(sdp, pos_media)->i_info = info;
    return 0;
}

char *sdp_message_i_info_get(sdp_message *sdp, int pos_media)
{
    if (!level_ok(sdp, pos_media))
        return nullptr;
    return pos_media == -1 ? sdp->i_info : media_at(sdp, pos_media)->i_info;
}

int sdp_message_u_uri_set(sdp_message *sdp, char *uri)
{
    if (!sdp)
        return -1;
    sdp->u_uri = uri;
    return 0;
}

char *sdp_message_u_uri_get(sdp_message *sdp)
{
    return sdp ? sdp->u_uri : nullptr;
}

// The list holds the caller's pointer itself. On -1 nothing was added, and the caller still has to
// free email.
int sdp_message_e_email_add(sdp_message *sdp, char *email)
{
    return sdp ? list_append(sdp->e_emails, email) : -1;
}

char *sdp_message_e_email_get(sdp_message *sdp, int pos)
{
    return sdp ? static_cast<char *>(ksip_list_get(sdp->e_emails, pos)) : nullptr;
}

int sdp_message_p_phone_add(sdp_message *sdp, char *phone)
{
    return sdp ? list_append(sdp->p_phones, phone) : -1;
}

char *sdp_message_p_phone_get(sdp_message *sdp, int pos)
{
    return sdp ? static_cast<char *>(ksip_list_get(sdp->p_phones, pos)) : nullptr;
}

/* ---------------------------------------------------------------- c= */

int sdp_message_c_connection_add(sdp_message *sdp, int pos_media, char *nettype, char *addrtype,
                                 char *addr, char *multicast_ttl, char *multicast_int)
{
    if (!level_ok(sdp, pos_media))
        return -1;
    sdp_connection *c;
    // Allocation comes before any change to the description, so running out of memory here leaves
    // nothing to undo.
    if (sdp_connection_init(&c) != 0)
        return -1;
    c->c_nettype = nettype;
    c->c_addrtype = addrtype;
    c->c_addr = addr;
    c->c_addr_multicast_ttl = multicast_ttl;
    c->c_addr_multicast_int = multicast_int;
    if (pos_media == -1) {
        // The session has room for one connection, held directly, so no list append is involved
        // and this path can't fail any more.
        sdp->c_connection = c;
        return 0;
    }
    if (list_append(media_at(sdp, pos_media)->c_connections, c) != 0) {
        free(c);                   /* the texts stay the caller's */
        return -1;
    }
    return 0;
}

sdp_connection *sdp_message_connection_get(sdp_message *sdp, int pos_media, int pos)
{
    if (!level_ok(sdp, pos_media))
        return nullptr;
    // pos has no effect at session level: any value returns the single connection, or null if
    // there is none. Only sections look it up in a list.
    if (pos_media == -1)
        return sdp->c_connection;
    return static_cast<sdp_connection *>(
        ksip_list_get(media_at(sdp, pos_media)->c_connections, pos));
}

// The result points into the description and must not be freed by the caller. A null can mean a
// bad level, no connection at pos or an unset text.
char *sdp_message_c_nettype_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_connection *c = sdp_message_connection_get(sdp, pos_media, pos);
    return c ? c->c_nettype : nullptr;
}

char *sdp_message_c_addrtype_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_connection *c = sdp_message_connection_get(sdp, pos_media, pos);
    return c ? c->c_addrtype : nullptr;
}

char *sdp_message_c_addr_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_connection *c = sdp_message_connection_get(sdp, pos_media, pos);
    return c ? c->c_addr : nullptr;
}

char *sdp_message_c_addr_multicast_ttl_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_connection *c = sdp_message_connection_get(sdp, pos_media, pos);
    return c ? c->c_addr_multicast_ttl : nullptr;
}

char *sdp_message_c_addr_multicast_int_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_connection *c = sdp_message_connection_get(sdp, pos_media, pos);
    return c ? c->c_addr_multicast_int : nullptr;
}

/* ---------------------------------------------------------------- b= */

int sdp_message_b_bandwidth_add(sdp_message *sdp, int pos_media, char *bwtype, char *bandwidth)
{
    // Choosing the list also checks the arguments: a null description or an unknown section gives
    // null, and nothing has been allocated yet.
    ksip_list *li = level_bandwidths(sdp, pos_media);
    if (!li)
        return -1;
    sdp_bandwidth *b;
    if (sdp_bandwidth_init(&b) != 0)
        return -1;
    b->b_bwtype = bwtype;
    b->b_bandwidth = bandwidth;
    if (list_append(li, b) != 0) {
        // Plain free is deliberate: sdp_bandwidth_free would also release bwtype and bandwidth,
        // which the caller still owns after a failure.
        free(b);
        return -1;
    }
    return 0;
}

sdp_bandwidth *sdp_message_bandwidth_get(sdp_message *sdp, int pos_media, int pos)
{
    ksip_list *li = level_bandwidths(sdp, pos_media);
    return li ? static_cast<sdp_bandwidth *>(ksip_list_get(li, pos)) : nullptr;
}

char *sdp_message_b_bwtype_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_bandwidth *b = sdp_message_bandwidth_get(sdp, pos_media, pos);
    return b ? b->b_bwtype : nullptr;
}

char *sdp_message_b_bandwidth_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_bandwidth *b = sdp_message_bandwidth_get(sdp, pos_media, pos);
    return b ? b->b_bandwidth : nullptr;
}

/* ---------------------------------------------------------------- t= r= z= */

int sdp_message_t_time_descr_add(sdp_message *sdp, char *start, char *stop)
{
    if (!sdp)
        return -1;
    sdp_time_descr *td;
    if (sdp_time_descr_init(&td) != 0)
        return -1;
    td->t_start_time = start;
    td->t_stop_time = stop;
    if (list_append(sdp->t_descrs, td) != 0) {
        // Unlike a bandwidth, this record owns a list of its own, so plain free would leak
        // r_repeats. Clearing the two texts first lets the full destructor run without touching
        // what the caller still owns.
        td->t_start_time = td->t_stop_time = nullptr;
        sdp_time_descr_free(td);
        return -1;
    }
    return 0;
}

char *sdp_message_t_start_time_get(sdp_message *sdp, int pos_td)
{
    sdp_time_descr *td = time_descr_at(sdp, pos_td);
    return td ? td->t_start_time : nullptr;
}

char *sdp_message_t_stop_time_get(sdp_message *sdp, int pos_td)
{
    sdp_time_descr *td = time_descr_at(sdp, pos_td);
    return td ? td->t_stop_time : nullptr;
}

// A repeat belongs to one time description, so sdp_message_t_time_descr_add has to come first; if
// nothing is found at pos_td the result is -1 and repeat stays the caller's.
int sdp_message_r_repeat_add(sdp_message *sdp, int pos_td, char *repeat)
{
    sdp_time_descr *td = time_descr_at(sdp, pos_td);
    return td ? list_append(td->r_repeats, repeat) : -1;
}

char *sdp_message_r_repeat_get(sdp_message *sdp, int pos_td, int pos)
{
    sdp_time_descr *td = time_descr_at(sdp, pos_td);
    return td ? static_cast<char *>(ksip_list_get(td->r_repeats, pos)) : nullptr;
}

int sdp_message_z_adjustments_set(sdp_message *sdp, char *z)
{
    if (!sdp)
        return -1;
    sdp->z_adjustments = z;
    return 0;
}

char *sdp_message_z_adjustments_get(sdp_message *sdp)
{
    return sdp ? sdp->z_adjustments : nullptr;
}

/* ---------------------------------------------------------------- k= */

int sdp_message_k_key_set(sdp_message *sdp, int pos_media, char *keytype, char *keydata)
{
    if (!level_ok(sdp, pos_media))
        return -1;
    sdp_key *key;
    // This allocation is the last step that can fail. The key is linked only after it is filled,
    // so no failure can leave a partly set key in the description.
    if (sdp_key_init(&key) != 0)
        return -1;
    key->k_keytype = keytype;
    key->k_keydata = keydata;
    if (pos_media == -1)
        sdp->k_key = key;
    else
        media_at(sdp, pos_media)->k_key = key;
    return 0;
}

// Null covers both a level that doesn't exist and one without a key, so the two key getters need
// only one test.
static sdp_key *key_at(sdp_message *sdp, int pos_media)
{
    if (!level_ok(sdp, pos_media))
        return nullptr;
    return pos_media == -1 ? sdp->k_key : media_at(sdp, pos_media)->k_key;
}

char *sdp_message_k_keytype_get(sdp_message *sdp, int pos_media)
{
    sdp_key *key = key_at(sdp, pos_media);
    return key ? key->k_keytype : nullptr;
}

char *sdp_message_k_keydata_get(sdp_message *sdp, int pos_media)
{
    sdp_key *key = key_at(sdp, pos_media);
    return key ? key->k_keydata : nullptr;
}

/* ---------------------------------------------------------------- a= */

int sdp_message_a_attribute_add(sdp_message *sdp, int pos_media, char *field, char *value)
{
    ksip_list *li = level_attributes(sdp, pos_media);
    if (!li)
        return -1;
    sdp_attribute *attr;
    if (sdp_attribute_init(&attr) != 0)
        return -1;
    attr->a_att_field = field;
    attr->a_att_value = value;
    if (list_append(li, attr) != 0) {
        // Only the bare record is released; field and value go back to the caller, as for a failed
        // bandwidth.
        free(attr);
        return -1;
    }
    return 0;
}

/* Names are compared exactly: "RTPMAP" or "rtpmapx" survive a delete of "rtpmap". */
int sdp_message_a_attribute_del(sdp_message *sdp, int pos_media, const char *field)
{
    ksip_list *li = level_attributes(sdp, pos_media);
    if (!li)
        return -1;
    // The loop header has no step because the body takes it: removal leaves the iterator on the
    // following element, and the other branch advances it. Stepping after a removal as well would
    // skip a neighbour, so with rtpmap, rtpmap, ptime the second rtpmap would survive.
    for (ksip_list_iterator it = ksip_list_iterator_begin(li); ksip_list_iterator_ok(&it);) {
        auto *attr = static_cast<sdp_attribute *>(ksip_list_iterator_get(&it));
        // A null field matches nothing, and attributes without a name are passed over, so strcmp
        // never sees null. The function returns 0 even if no attribute matched.
        if (field && attr->a_att_field && strcmp(attr->a_att_field, field) == 0) {
            // The node is unlinked before the attribute is freed, so the list never holds a
            // pointer to released memory; attr was fetched beforehand for that reason.
            ksip_list_iterator_remove(&it);
            sdp_attribute_free(attr);
        } else {
            ksip_list_iterator_next(&it);
        }
    }
    return 0;
}

// Returns the stored record, not a copy. Positions count the current list, so after
// sdp_message_a_attribute_del removes an entry, later attributes have lower positions.
sdp_attribute *sdp_message_attribute_get(sdp_message *sdp, int pos_media, int pos)
{
    ksip_list *li = level_attributes(sdp, pos_media);
    return li ? static_cast<sdp_attribute *>(ksip_list_get(li, pos)) : nullptr;
}

char *sdp_message_a_att_field_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_attribute *attr = sdp_message_attribute_get(sdp, pos_media, pos);
    return attr ? attr->a_att_field : nullptr;
}

char *sdp_message_a_att_value_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_attribute *attr = sdp_message_attribute_get(sdp, pos_media, pos);
    return attr ? attr->a_att_value : nullptr;
}

/* ---------------------------------------------------------------- m= */

int sdp_message_m_media_add(sdp_message *sdp, char *media, char *port, char *number_of_port,
                            char *proto)
{
    if (!sdp)
        return -1;
    sdp_media *med;
    if (sdp_media_init(&med) != 0)
        return -1;
    // The section is appended while its texts are still null. If that fails, sdp_media_free can
    // release the record and its four lists without freeing the caller's strings; filling the
    // texts first would break this.
    if (list_append(sdp->m_medias, med) != 0) {
        sdp_media_free(med);
        return -1;
    }
    // Nothing can fail from here on, so the texts pass to the description only now. The list holds
    // the same pointer as med, so the values show up in the appended section.
    med->m_media = media;
    med->m_port = port;
    med->m_number_of_port = number_of_port;
    med->m_proto = proto;
    return 0;
}

// pos_media counts sections in the order they were added, from 0; -1 gives null because a session
// has no m= line.
char *sdp_message_m_media_get(sdp_message *sdp, int pos_media)
{
    sdp_media *med = media_at(sdp, pos_media);
    return med ? med->m_media : nullptr;
}

char *sdp_message_m_port_get(sdp_message *sdp, int pos_media)
{
    sdp_media *med = media_at(sdp, pos_media);
    return med ? med->m_port : nullptr;
}

char *sdp_message_m_number_of_port_get(sdp_message *sdp, int pos_media)
{
    sdp_media *med = media_at(sdp, pos_media);
    return med ? med->m_number_of_port : nullptr;
}

char *sdp_message_m_proto_get(sdp_message *sdp, int pos_media)
{
    sdp_media *med = media_at(sdp, pos_media);
    return med ? med->m_proto : nullptr;
}

// The section must already exist. After the first successful sdp_message_m_media_add its payloads
// go to position 0, after the second to position 1. On -1 the payload remains the caller's.
int sdp_message_m_payload_add(sdp_message *sdp, int pos_media, char *payload)
{
    sdp_media *med = media_at(sdp, pos_media);
    return med ? list_append(med->m_payloads, payload) : -1;
}

// Two lookups in a row: pos_media finds the section, then pos the payload within it. The text
// returned still belongs to the description.
char *sdp_message_m_payload_get(sdp_message *sdp, int pos_media, int pos)
{
    sdp_media *med = media_at(sdp, pos_media);
    return med ? static_cast<char *>(ksip_list_get(med->m_payloads, pos)) : nullptr;
}

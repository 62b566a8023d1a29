/*
 * sdp_message_parse - SDP text into an sdp_message and back.
 * The parser is strict about the order of the lines up to t= and forgiving after it: past the
 * time lines, the end of the text, an empty line or a line that fits nowhere ends the
 * description with success, and whatever follows is ignored.  A malformed line of a type that
 * is being looked for fails the whole parse; lines stored before it stay in the description.
 * A line's type is the letter before the next '=', wherever that is, so a line without '=' is
 * read together with the line after it.
 *
 * Sections: lines and tokens, the line parsers, the order of lines, the serialiser.
 */
#include "sipparser/sdp_message.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_port.h"

/* What a line parser found at the current position. */
enum {
    LINE_FAILED = -1,              /* a malformed line of its type, or no '=' left at all */
    LINE_OTHER  = 0,               /* a line of another type; the position did not move */
    LINE_TAKEN  = 1,               /* stored; the position is at the next line */
};

struct sdp_line {
    const char *value;             /* just after the '=' */
    const char *end;               /* the CR or LF that ends the value */
    const char *next;              /* the start of the following line */
};

using line_parser = int (*)(sdp_message *sdp, const char **pos);

static bool       at_end(const char *p);
static int        line_open(const char *p, char type, sdp_line *ln);
static int        take_token(char **dest, const char *p, const char *end, char sep,
                             const char **next);
static int        take_rest(char **dest, const char *p, const char *end);
static void       replace_text(char **field, char *text);
static sdp_media *last_media(sdp_message *sdp);
static int        list_append(ksip_list *li, void *element);
static int        split_name_value(const sdp_line *ln, char **name, char **value);
static int        take_payloads(sdp_media *med, const char *p, const char *end);
static int        parse_single(sdp_message *sdp, const char **pos, char type);
static int        parse_v(sdp_message *sdp, const char **pos);
static int        parse_o(sdp_message *sdp, const char **pos);
static int        parse_s(sdp_message *sdp, const char **pos);
static int        parse_i(sdp_message *sdp, const char **pos);
static int        parse_u(sdp_message *sdp, const char **pos);
static int        parse_e(sdp_message *sdp, const char **pos);
static int        parse_p(sdp_message *sdp, const char **pos);
static int        parse_c(sdp_message *sdp, const char **pos);
static int        parse_b(sdp_message *sdp, const char **pos);
static int        parse_t(sdp_message *sdp, const char **pos);
static int        parse_r(sdp_message *sdp, const char **pos);
static int        parse_z(sdp_message *sdp, const char **pos);
static int        parse_k(sdp_message *sdp, const char **pos);
static int        parse_a(sdp_message *sdp, const char **pos);
static int        parse_m(sdp_message *sdp, const char **pos);
static int        head_many(line_parser fn, sdp_message *sdp, const char **pos);
static int        tail_once(line_parser fn, sdp_message *sdp, const char **pos);
static int        tail_many(line_parser fn, sdp_message *sdp, const char **pos);
static int        parse_tail(sdp_message *sdp, const char **pos);
struct sdp_out;
static void       put(sdp_out *o, const char *s);
static void       put_line(sdp_out *o, const char *head, const char *value);
static int        put_connection(sdp_out *o, const sdp_connection *c);
static int        put_bandwidths(sdp_out *o, const ksip_list *li);
static int        put_key(sdp_out *o, const sdp_key *key);
static int        put_attributes(sdp_out *o, const ksip_list *li);
static int        put_times(sdp_out *o, const ksip_list *li);
static int        put_media(sdp_out *o, const sdp_media *med);
static int        put_session(sdp_out *o, const sdp_message *sdp);

/* ---------------------------------------------------------------- lines and tokens */

static bool at_end(const char *p)
{
    return *p == '\0' || *p == '\r' || *p == '\n';
}

/* The caller guarantees p is past the first character of the text, or that the text does not
 * start with '=', so the type letter before the '=' is always inside the text. */
static int line_open(const char *p, char type, sdp_line *ln)
{
    const char *equal = strchr(p, '=');
    if (!equal)
        return LINE_FAILED;
    if (equal[-1] != type)
        return LINE_OTHER;
    const char *value = equal + 1;
    const char *end = value + strcspn(value, "\r\n");
    if (*end == '\0' || end == value)      /* unended last line, or an empty value */
        return LINE_FAILED;
    ln->value = value;
    ln->end = end;
    ln->next = end[1] == '\n' ? end + 2 : end + 1;   /* CR LF, LF, CR and LF LF: one line end */
    return LINE_TAKEN;
}

/* A token up to sep on this line; empty, or no sep before the line end, fails. */
static int take_token(char **dest, const char *p, const char *end, char sep, const char **next)
{
    auto *s = static_cast<const char *>(memchr(p, sep, (size_t)(end - p)));
    if (!s || s == p)
        return -1;
    *dest = ksip_strdup_range(p, s);
    if (!*dest)
        return -1;
    *next = s + 1;
    return 0;
}

/* The last token of a line: everything up to the line end, which must not be empty. */
static int take_rest(char **dest, const char *p, const char *end)
{
    if (p >= end)
        return -1;
    *dest = ksip_strdup_range(p, end);
    return *dest ? 0 : -1;
}

/* The parser may meet a line whose field is already set (a second s=, a c= at session level
 * after the time lines): the newer line wins and the older text is released. */
static void replace_text(char **field, char *text)
{
    free(*field);
    *field = text;
}

static sdp_media *last_media(sdp_message *sdp)
{
    int n = ksip_list_size(sdp->m_medias);
    return n > 0 ? static_cast<sdp_media *>(ksip_list_get(sdp->m_medias, n - 1)) : nullptr;
}

static int list_append(ksip_list *li, void *element)
{
    int before = li->nb_elt;
    return ksip_list_add(li, element, -1) == before + 1 ? 0 : -1;
}

/* ---------------------------------------------------------------- the line parsers */

/* v, s, i, u, e, p, r and z: the whole value, spaces included. */
static int parse_single(sdp_message *sdp, const char **pos, char type)
{
    sdp_line ln;
    int r = line_open(*pos, type, &ln);
    if (r != LINE_TAKEN)
        return r;
    char *text = ksip_strdup_range(ln.value, ln.end);
    if (!text)
        return LINE_FAILED;
    sdp_media *med = last_media(sdp);
    int rc = 0;
    switch (type) {
    case 'v': replace_text(&sdp->v_version, text); break;
    case 's': replace_text(&sdp->s_name, text); break;
    case 'u': replace_text(&sdp->u_uri, text); break;
    case 'z': replace_text(&sdp->z_adjustments, text); break;
    case 'i': replace_text(med ? &med->i_info : &sdp->i_info, text); break;
    case 'e': rc = list_append(sdp->e_emails, text); break;
    case 'p': rc = list_append(sdp->p_phones, text); break;
    case 'r': {
        int n = ksip_list_size(sdp->t_descrs);
        auto *td = static_cast<sdp_time_descr *>(ksip_list_get(sdp->t_descrs, n - 1));
        rc = td ? list_append(td->r_repeats, text) : -1;
        break;
    }
    }
    if (rc != 0) {
        free(text);
        return LINE_FAILED;
    }
    *pos = ln.next;
    return LINE_TAKEN;
}

static int parse_v(sdp_message *sdp, const char **pos) { return parse_single(sdp, pos, 'v'); }
static int parse_s(sdp_message *sdp, const char **pos) { return parse_single(sdp, pos, 's'); }
static int parse_i(sdp_message *sdp, const char **pos) { return parse_single(sdp, pos, 'i'); }
static int parse_u(sdp_message *sdp, const char **pos) { return parse_single(sdp, pos, 'u'); }
static int parse_e(sdp_message *sdp, const char **pos) { return parse_single(sdp, pos, 'e'); }
static int parse_p(sdp_message *sdp, const char **pos) { return parse_single(sdp, pos, 'p'); }
static int parse_r(sdp_message *sdp, const char **pos) { return parse_single(sdp, pos, 'r'); }
static int parse_z(sdp_message *sdp, const char **pos) { return parse_single(sdp, pos, 'z'); }

/* o=<user> <session id> <version> <nettype> <addrtype> <address to the line end> */
static int parse_o(sdp_message *sdp, const char **pos)
{
    sdp_line ln;
    int r = line_open(*pos, 'o', &ln);
    if (r != LINE_TAKEN)
        return r;
    char *tok[6] = {};
    const char *p = ln.value;
    int rc = 0;
    for (int i = 0; i < 5 && rc == 0; i++)
        rc = take_token(&tok[i], p, ln.end, ' ', &p);
    if (rc == 0)
        rc = take_rest(&tok[5], p, ln.end);
    if (rc != 0) {
        for (char *t : tok)
            free(t);
        return LINE_FAILED;
    }
    replace_text(&sdp->o_username, tok[0]);
    replace_text(&sdp->o_sess_id, tok[1]);
    replace_text(&sdp->o_sess_version, tok[2]);
    replace_text(&sdp->o_nettype, tok[3]);
    replace_text(&sdp->o_addrtype, tok[4]);
    replace_text(&sdp->o_addr, tok[5]);
    *pos = ln.next;
    return LINE_TAKEN;
}

/* c=<nettype> <addrtype> <address>[/<ttl>[/<count>]] */
static int parse_c(sdp_message *sdp, const char **pos)
{
    sdp_line ln;
    int r = line_open(*pos, 'c', &ln);
    if (r != LINE_TAKEN)
        return r;
    sdp_connection *c;
    if (sdp_connection_init(&c) != 0)
        return LINE_FAILED;
    const char *p = ln.value;
    int rc = take_token(&c->c_nettype, p, ln.end, ' ', &p);
    if (rc == 0)
        rc = take_token(&c->c_addrtype, p, ln.end, ' ', &p);
    if (rc == 0 && memchr(p, '/', (size_t)(ln.end - p))) {
        rc = take_token(&c->c_addr, p, ln.end, '/', &p);
        if (rc == 0 && memchr(p, '/', (size_t)(ln.end - p))) {
            rc = take_token(&c->c_addr_multicast_ttl, p, ln.end, '/', &p);
            if (rc == 0)
                rc = take_rest(&c->c_addr_multicast_int, p, ln.end);
        } else if (rc == 0) {
            rc = take_rest(&c->c_addr_multicast_ttl, p, ln.end);
        }
    } else if (rc == 0) {
        rc = take_rest(&c->c_addr, p, ln.end);
    }
    sdp_media *med = last_media(sdp);
    if (rc == 0 && med)
        rc = list_append(med->c_connections, c);
    if (rc != 0) {
        sdp_connection_free(c);
        return LINE_FAILED;
    }
    if (!med) {
        sdp_connection_free(sdp->c_connection);
        sdp->c_connection = c;
    }
    *pos = ln.next;
    return LINE_TAKEN;
}

/* b=<modifier>:<value> */
static int parse_b(sdp_message *sdp, const char **pos)
{
    sdp_line ln;
    int r = line_open(*pos, 'b', &ln);
    if (r != LINE_TAKEN)
        return r;
    sdp_bandwidth *b;
    if (sdp_bandwidth_init(&b) != 0)
        return LINE_FAILED;
    const char *p = ln.value;
    int rc = take_token(&b->b_bwtype, p, ln.end, ':', &p);
    if (rc == 0)
        rc = take_rest(&b->b_bandwidth, p, ln.end);
    sdp_media *med = last_media(sdp);
    if (rc == 0)
        rc = list_append(med ? med->b_bandwidths : sdp->b_bandwidths, b);
    if (rc != 0) {
        sdp_bandwidth_free(b);
        return LINE_FAILED;
    }
    *pos = ln.next;
    return LINE_TAKEN;
}

/* t=<start> <stop> */
static int parse_t(sdp_message *sdp, const char **pos)
{
    sdp_line ln;
    int r = line_open(*pos, 't', &ln);
    if (r != LINE_TAKEN)
        return r;
    sdp_time_descr *td;
    if (sdp_time_descr_init(&td) != 0)
        return LINE_FAILED;
    const char *p = ln.value;
    int rc = take_token(&td->t_start_time, p, ln.end, ' ', &p);
    if (rc == 0)
        rc = take_rest(&td->t_stop_time, p, ln.end);
    if (rc == 0)
        rc = list_append(sdp->t_descrs, td);
    if (rc != 0) {
        sdp_time_descr_free(td);
        return LINE_FAILED;
    }
    *pos = ln.next;
    return LINE_TAKEN;
}

/* k= and a=: a name, then the value after the first ':' (later colons belong to the value). */
static int split_name_value(const sdp_line *ln, char **name, char **value)
{
    *name = *value = nullptr;
    auto *colon = static_cast<const char *>(memchr(ln->value, ':', (size_t)(ln->end - ln->value)));
    if (!colon)
        return take_rest(name, ln->value, ln->end);
    if (colon == ln->value || colon + 1 == ln->end)
        return -1;
    *name = ksip_strdup_range(ln->value, colon);
    *value = ksip_strdup_range(colon + 1, ln->end);
    if (!*name || !*value) {
        free(*name);
        free(*value);
        *name = *value = nullptr;
        return -1;
    }
    return 0;
}

static int parse_k(sdp_message *sdp, const char **pos)
{
    sdp_line ln;
    int r = line_open(*pos, 'k', &ln);
    if (r != LINE_TAKEN)
        return r;
    sdp_key *key;
    if (sdp_key_init(&key) != 0)
        return LINE_FAILED;
    if (split_name_value(&ln, &key->k_keytype, &key->k_keydata) != 0) {
        sdp_key_free(key);
        return LINE_FAILED;
    }
    sdp_media *med = last_media(sdp);
    sdp_key **slot = med ? &med->k_key : &sdp->k_key;
    sdp_key_free(*slot);
    *slot = key;
    *pos = ln.next;
    return LINE_TAKEN;
}

static int parse_a(sdp_message *sdp, const char **pos)
{
    sdp_line ln;
    int r = line_open(*pos, 'a', &ln);
    if (r != LINE_TAKEN)
        return r;
    sdp_attribute *attr;
    if (sdp_attribute_init(&attr) != 0)
        return LINE_FAILED;
    int rc = split_name_value(&ln, &attr->a_att_field, &attr->a_att_value);
    sdp_media *med = last_media(sdp);
    if (rc == 0)
        rc = list_append(med ? med->a_attributes : sdp->a_attributes, attr);
    if (rc != 0) {
        sdp_attribute_free(attr);
        return LINE_FAILED;
    }
    *pos = ln.next;
    return LINE_TAKEN;
}

/* The payload formats after the protocol: a trailing space adds no empty format, two spaces
 * in a row fail. */
static int take_payloads(sdp_media *med, const char *p, const char *end)
{
    while (memchr(p, ' ', (size_t)(end - p))) {
        char *fmt;
        if (take_token(&fmt, p, end, ' ', &p) != 0)
            return -1;
        if (list_append(med->m_payloads, fmt) != 0) {
            free(fmt);
            return -1;
        }
    }
    if (p < end) {
        char *fmt;
        if (take_rest(&fmt, p, end) != 0)
            return -1;
        if (list_append(med->m_payloads, fmt) != 0) {
            free(fmt);
            return -1;
        }
    }
    return 0;
}

/* m=<media> <port>[/<count>] <proto> <fmt>...  The protocol must be followed by a space. */
static int parse_m(sdp_message *sdp, const char **pos)
{
    sdp_line ln;
    int r = line_open(*pos, 'm', &ln);
    if (r != LINE_TAKEN)
        return r;
    sdp_media *med;
    if (sdp_media_init(&med) != 0)
        return LINE_FAILED;
    const char *p = ln.value;
    int rc = take_token(&med->m_media, p, ln.end, ' ', &p);
    if (rc == 0) {
        auto *space = static_cast<const char *>(memchr(p, ' ', (size_t)(ln.end - p)));
        if (space && memchr(p, '/', (size_t)(space - p))) {
            rc = take_token(&med->m_port, p, space, '/', &p);
            if (rc == 0)
                rc = take_token(&med->m_number_of_port, p, ln.end, ' ', &p);
        } else {
            rc = take_token(&med->m_port, p, ln.end, ' ', &p);
        }
    }
    if (rc == 0)
        rc = take_token(&med->m_proto, p, ln.end, ' ', &p);
    if (rc == 0)
        rc = take_payloads(med, p, ln.end);
    if (rc == 0)
        rc = list_append(sdp->m_medias, med);
    if (rc != 0) {
        sdp_media_free(med);
        return LINE_FAILED;
    }
    *pos = ln.next;
    return LINE_TAKEN;
}

/* ---------------------------------------------------------------- the order of lines */

/* Before t=: any number of lines of one type; LINE_FAILED or LINE_OTHER once they run out. */
static int head_many(line_parser fn, sdp_message *sdp, const char **pos)
{
    int r;
    while ((r = fn(sdp, pos)) == LINE_TAKEN)
        ;
    return r;
}

/* After t= every step first asks whether the description has ended: 1 ended (success),
 * 0 carry on, -1 failed. */
static int tail_once(line_parser fn, sdp_message *sdp, const char **pos)
{
    if (at_end(*pos))
        return 1;
    if (fn(sdp, pos) == LINE_FAILED)
        return -1;
    return at_end(*pos) ? 1 : 0;
}

static int tail_many(line_parser fn, sdp_message *sdp, const char **pos)
{
    for (;;) {
        if (at_end(*pos))
            return 1;
        int r = fn(sdp, pos);
        if (r == LINE_FAILED)
            return -1;
        if (r == LINE_OTHER)
            return 0;
    }
}

/* The result of one tail step that ended (1) or failed (-1) the parse. */
#define TAIL_STEP(call)                 \
    do {                                \
        int step_ = (call);             \
        if (step_ != 0)                 \
            return step_ > 0 ? 0 : -1;  \
    } while (0)

/* Everything after the first t= line. */
static int parse_tail(sdp_message *sdp, const char **pos)
{
    TAIL_STEP(tail_many(parse_r, sdp, pos));
    for (;;) {
        if (at_end(*pos))
            return 0;
        int r = parse_t(sdp, pos);
        if (r == LINE_FAILED)
            return -1;
        if (r == LINE_OTHER)
            break;
        TAIL_STEP(tail_many(parse_r, sdp, pos));
    }
    TAIL_STEP(tail_once(parse_z, sdp, pos));
    TAIL_STEP(tail_once(parse_k, sdp, pos));
    TAIL_STEP(tail_many(parse_a, sdp, pos));
    for (;;) {
        if (at_end(*pos))
            return 0;
        int m = parse_m(sdp, pos);
        if (m == LINE_FAILED)
            return -1;
        /* Even when no m= line was found, this pass still takes the i, c, b, k and a lines
         * it meets, for the last media or the session. */
        TAIL_STEP(tail_once(parse_i, sdp, pos));
        TAIL_STEP(tail_many(parse_c, sdp, pos));
        TAIL_STEP(tail_many(parse_b, sdp, pos));
        TAIL_STEP(tail_once(parse_k, sdp, pos));
        TAIL_STEP(tail_many(parse_a, sdp, pos));
        if (m == LINE_OTHER)
            return 0;
    }
}

int sdp_message_parse(sdp_message *sdp, const char *buf)
{
    if (!sdp || !buf || buf[0] == '=')
        return -1;
    const char *pos = buf;
    if (parse_v(sdp, &pos) != LINE_TAKEN)
        return -1;
    if (parse_s(sdp, &pos) == LINE_FAILED)
        return -1;
    if (parse_o(sdp, &pos) != LINE_TAKEN)
        return -1;
    static const line_parser before_time[] = {
        parse_s, parse_i, parse_u,
    };
    for (line_parser fn : before_time)
        if (fn(sdp, &pos) == LINE_FAILED)
            return -1;
    if (head_many(parse_e, sdp, &pos) == LINE_FAILED ||
        head_many(parse_p, sdp, &pos) == LINE_FAILED ||
        parse_c(sdp, &pos) == LINE_FAILED ||
        head_many(parse_b, sdp, &pos) == LINE_FAILED)
        return -1;
    if (parse_t(sdp, &pos) != LINE_TAKEN)
        return -1;
    return parse_tail(sdp, &pos);
}

/* ---------------------------------------------------------------- the serialiser */

constexpr size_t SDP_TEXT_START = 4000;   /* a typical offer fits without growing */

struct sdp_out {
    char   *start;
    size_t  size;
    char   *cur;
    bool    failed;                /* memory ran out; the text is dropped at the end */
};

static void put(sdp_out *o, const char *s)
{
    if (o->failed)
        return;
    char *cur = __ksip_sdp_append_string(&o->start, &o->size, o->cur, s);
    if (!cur)
        o->failed = true;
    else
        o->cur = cur;
}

static void put_line(sdp_out *o, const char *head, const char *value)
{
    put(o, head);
    put(o, value);
    put(o, "\r\n");
}

static int put_connection(sdp_out *o, const sdp_connection *c)
{
    if (!c->c_nettype || !c->c_addrtype || !c->c_addr)
        return -1;
    put(o, "c=");
    put(o, c->c_nettype);
    put(o, " ");
    put(o, c->c_addrtype);
    put(o, " ");
    put(o, c->c_addr);
    if (c->c_addr_multicast_ttl) {
        put(o, "/");
        put(o, c->c_addr_multicast_ttl);
    }
    if (c->c_addr_multicast_int) {
        put(o, "/");
        put(o, c->c_addr_multicast_int);
    }
    put(o, "\r\n");
    return 0;
}

static int put_bandwidths(sdp_out *o, const ksip_list *li)
{
    KSIP_LIST_FOREACH(it, li) {
        auto *b = static_cast<const sdp_bandwidth *>(ksip_list_iterator_get(&it));
        if (!b->b_bwtype || !b->b_bandwidth)
            return -1;
        put(o, "b=");
        put(o, b->b_bwtype);
        put(o, ":");
        put(o, b->b_bandwidth);
        put(o, "\r\n");
    }
    return 0;
}

static int put_key(sdp_out *o, const sdp_key *key)
{
    if (!key)
        return 0;
    if (!key->k_keytype)
        return -1;
    put(o, "k=");
    put(o, key->k_keytype);
    if (key->k_keydata) {
        put(o, ":");
        put(o, key->k_keydata);
    }
    put(o, "\r\n");
    return 0;
}

static int put_attributes(sdp_out *o, const ksip_list *li)
{
    KSIP_LIST_FOREACH(it, li) {
        auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
        if (!a->a_att_field)
            return -1;
        put(o, "a=");
        put(o, a->a_att_field);
        if (a->a_att_value) {
            put(o, ":");
            put(o, a->a_att_value);
        }
        put(o, "\r\n");
    }
    return 0;
}

static int put_times(sdp_out *o, const ksip_list *li)
{
    KSIP_LIST_FOREACH(it, li) {
        auto *td = static_cast<const sdp_time_descr *>(ksip_list_iterator_get(&it));
        if (!td->t_start_time || !td->t_stop_time)
            return -1;
        put(o, "t=");
        put(o, td->t_start_time);
        put(o, " ");
        put(o, td->t_stop_time);
        put(o, "\r\n");
        KSIP_LIST_FOREACH(jt, td->r_repeats)
            put_line(o, "r=", static_cast<const char *>(ksip_list_iterator_get(&jt)));
    }
    return 0;
}

static int put_media(sdp_out *o, const sdp_media *med)
{
    if (!med->m_media || !med->m_port || !med->m_proto)
        return -1;
    put(o, "m=");
    put(o, med->m_media);
    put(o, " ");
    put(o, med->m_port);
    if (med->m_number_of_port) {
        put(o, "/");
        put(o, med->m_number_of_port);
    }
    put(o, " ");
    put(o, med->m_proto);
    KSIP_LIST_FOREACH(it, med->m_payloads) {
        put(o, " ");
        put(o, static_cast<const char *>(ksip_list_iterator_get(&it)));
    }
    put(o, "\r\n");
    if (med->i_info)
        put_line(o, "i=", med->i_info);
    KSIP_LIST_FOREACH(it, med->c_connections)
        if (put_connection(o, static_cast<const sdp_connection *>(
                                  ksip_list_iterator_get(&it))) != 0)
            return -1;
    if (put_bandwidths(o, med->b_bandwidths) != 0 || put_key(o, med->k_key) != 0)
        return -1;
    return put_attributes(o, med->a_attributes);
}

static int put_session(sdp_out *o, const sdp_message *sdp)
{
    if (!sdp->v_version || !sdp->o_username || !sdp->o_sess_id || !sdp->o_sess_version ||
        !sdp->o_nettype || !sdp->o_addrtype || !sdp->o_addr)
        return -1;
    put_line(o, "v=", sdp->v_version);
    const char *origin[] = { sdp->o_username, sdp->o_sess_id, sdp->o_sess_version,
                             sdp->o_nettype, sdp->o_addrtype, sdp->o_addr };
    put(o, "o=");
    for (size_t i = 0; i < 6; i++) {
        if (i > 0)
            put(o, " ");
        put(o, origin[i]);
    }
    put(o, "\r\n");
    if (sdp->s_name)
        put_line(o, "s=", sdp->s_name);
    if (sdp->i_info)
        put_line(o, "i=", sdp->i_info);
    if (sdp->u_uri)
        put_line(o, "u=", sdp->u_uri);
    KSIP_LIST_FOREACH(it, sdp->e_emails)
        put_line(o, "e=", static_cast<const char *>(ksip_list_iterator_get(&it)));
    KSIP_LIST_FOREACH(it, sdp->p_phones)
        put_line(o, "p=", static_cast<const char *>(ksip_list_iterator_get(&it)));
    if (sdp->c_connection && put_connection(o, sdp->c_connection) != 0)
        return -1;
    if (put_bandwidths(o, sdp->b_bandwidths) != 0 || put_times(o, sdp->t_descrs) != 0)
        return -1;
    if (sdp->z_adjustments)
        put_line(o, "z=", sdp->z_adjustments);
    if (put_key(o, sdp->k_key) != 0 || put_attributes(o, sdp->a_attributes) != 0)
        return -1;
    KSIP_LIST_FOREACH(it, sdp->m_medias)
        if (put_media(o, static_cast<const sdp_media *>(ksip_list_iterator_get(&it))) != 0)
            return -1;
    return 0;
}

int sdp_message_to_str(sdp_message *sdp, char **dest)
{
    if (!dest)
        return -1;
    *dest = nullptr;
    if (!sdp)
        return -1;
    sdp_out o;
    o.start = static_cast<char *>(malloc(SDP_TEXT_START));
    if (!o.start)
        return -1;
    o.start[0] = '\0';
    o.size = SDP_TEXT_START;
    o.cur = o.start;
    o.failed = false;
    if (put_session(&o, sdp) != 0 || o.failed) {
        free(o.start);
        return -1;
    }
    *dest = o.start;
    return 0;
}

int sdp_message_clone(sdp_message *sdp, sdp_message **dest)
{
    if (!dest)
        return -1;
    *dest = nullptr;
    sdp_message *copy;
    if (sdp_message_init(&copy) != 0)
        return -1;
    char *text;
    if (sdp_message_to_str(sdp, &text) != 0) {
        sdp_message_free(copy);
        return -1;
    }
    int rc = sdp_message_parse(copy, text);
    free(text);
    if (rc != 0) {
        sdp_message_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

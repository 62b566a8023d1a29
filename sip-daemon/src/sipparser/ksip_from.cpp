/*
 * ksip_from - name-address values and generic parameters.
 * The generic-parameter parser does not honour quotes: a ';' inside a quoted value cuts it.
 * Values that hold several comma-separated entries are split by the message parser before
 * they reach this module.
 */
#include "sipparser/ksip_from.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_text.h"

// Parses, prints, copies and compares name-address values, and holds the generic-parameter code
// they use. Parsing first finds the display name and the start of the URI, then cuts off the
// header parameters, and parses those before the URI itself. A parse that fails may leave the
// record partly filled, and the matching free function releases whatever is there. The To,
// Contact, Route and Record-Route functions are thin layers over the From ones, except that
// Contact also handles the "*" wildcard. The message setters pass these functions as callbacks to
// shared helpers, one for single values and one for lists.
static const char *first_tag_prefixed(const ksip_from *from);
static int   parse_display_name(ksip_from *from, const char *hvalue, const char **url_start);
static int   parse_url(ksip_from *from, const char *begin, const char *end, int bracketed);
static int   parse_one_param(ksip_list *params, const char *seg, const char *seg_end, int last);

/* ---------------------------------------------------------------- lifetime */

int ksip_from_init(ksip_from **from)
{
    *from = static_cast<ksip_from *>(ksip_mem_calloc(sizeof(ksip_from)));
    if (!*from)
        return -1;
    (*from)->gen_params = ksip_uri_param_list_new();
    // A record without its parameter list is never handed out, since parse and clone append to the
    // list without testing it.
    if (!(*from)->gen_params) {
        ksip_mem_free(*from);
        *from = nullptr;
        return -1;
    }
    return 0;
}

void ksip_from_free(ksip_from *from)
{
    if (!from)
        return;
    ksip_uri_free(from->url);
    ksip_mem_free(from->displayname);
    ksip_uri_param_freelist(from->gen_params);
    ksip_mem_free(from);
}

int ksip_from_clone(const ksip_from *from, ksip_from **dest)
{
    *dest = nullptr;
    if (!from)
        return -1;
    ksip_from *copy;
    if (ksip_from_init(&copy) < 0)
        return -1;
    // Every step after this runs only while ok holds, so all failures meet at one place that frees
    // the partial copy. Display name and URI are optional, which lets a wildcard Contact be cloned
    // too.
    bool ok = true;
    if (from->displayname) {
        copy->displayname = ksip_strdup(from->displayname);
        ok = copy->displayname != nullptr;
    }
    if (ok && from->url)
        ok = ksip_uri_clone(from->url, &copy->url) == 0;
    if (ok)
        ok = ksip_uri_param_list_clone(from->gen_params, copy->gen_params) == 0;
    if (!ok) {
        ksip_from_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

/* ---------------------------------------------------------------- parse */

int ksip_from_parse(ksip_from *from, const char *hvalue)
{
    if (!from || !hvalue)
        return -1;
    const char *url_start;
    if (parse_display_name(from, hvalue, &url_start) < 0)
        return -1;

    // The search starts at the URI, behind any display name, so a '>' inside a quoted name is not
    // taken for the closing bracket.
    const char *gt = strchr(url_start, '>');
    const char *url_end, *params;
    if (gt) {
        url_end = gt;
        // Searching from '>' leaves a ';' inside the brackets to the URI: "<sip:b@h;lr>;tag=7"
        // gives the URI "sip:b@h;lr" and the parameters ";tag=7". Text between '>' and the next
        // ';' is skipped.
        params = strchr(gt, ';');
    } else {
        /* A bare URI: a ';' in the user part is the URI's, not a header parameter. */
        const char *at = strchr(url_start, '@');
        // In "sip:a;x@h;tag=7" the search begins at '@', so the cut falls before ";tag=7" and not
        // before ";x". Without an '@' the first ';' ends the URI.
        params = strchr(at ? at : url_start, ';');
        url_end = params ? params : url_start + strlen(url_start);
    }
    if (params && __ksip_generic_param_parseall(from->gen_params, params) < 0)
        return -1;
    // The last argument is true when '>' or ';' ended the URI, and false when it ran to the end of
    // the text; it selects the minimum length.
    return parse_url(from, url_start, url_end, gt || params);
}

/* Finds where the URI text begins and stores the display name in front of it, if any. */
static int parse_display_name(ksip_from *from, const char *hvalue, const char **url_start)
{
    const char *quote = strchr(hvalue, '"');
    const char *lt = strchr(hvalue, '<');
    *url_start = hvalue;
    if (!lt)
        return 0;   /* no brackets: quotes mean nothing, the URI starts at once */
    if (!strchr(lt, '>'))
        return -1;
    // A quote behind the '<' belongs to the URI or the parameters, so whatever stands before the
    // bracket is an unquoted name.
    if (!quote || quote > lt) {
        *url_start = lt + 1;
        if (lt == hvalue)
            return 0;
        from->displayname = ksip_trimmed_copy(hvalue, lt);
        return from->displayname ? 0 : -1;
    }
    const char *open = __ksip_quote_find(hvalue);
    const char *close = open ? __ksip_quote_find(open + 1) : nullptr;
    if (!open || !close || open > lt)
        return -1;
    // The bracket is searched again behind the closing quote because lt may lie inside the name:
    // in "A <b>" <sip:x@h> it points at <b>, and the URI starts only at the second '<'.
    const char *after = strchr(close + 1, '<');
    if (!after)
        return -1;
    // The end is exclusive, so close + 1 keeps the closing quote. Text before the opening quote,
    // or between the closing one and the '<', is not stored.
    from->displayname = ksip_mem_range(open, close + 1);
    if (!from->displayname)
        return -1;
    *url_start = after + 1;
    return 0;
}

/* A URI text cut at '>' or ';' needs six characters, one running to the end five. */
static int parse_url(ksip_from *from, const char *begin, const char *end, int bracketed)
{
    size_t len = (size_t)(end - begin);
    // "sip:a" has five characters: as the whole value it passes, but as "<sip:a>" it is one short
    // and fails.
    if (len < (bracketed ? 6u : 5u))
        return -1;
    // The URI parser gets no end pointer, so the range is copied into a string of its own;
    // otherwise it would read on into '>' or the parameters.
    ksip_text_copy text(begin, end);
    // The URI is attached to the record before it is parsed, so ksip_from_free releases it even if
    // the parse fails.
    if (!text.c_str() || ksip_uri_init(&from->url) < 0)
        return -1;
    return ksip_uri_parse(from->url, text.c_str());
}

/* ---------------------------------------------------------------- generic parameters */

void ksip_generic_params_print(ksip_out *out, const ksip_list *params)
{
    // Writes the same text as __ksip_generic_param_printall, only to another kind of output; a
    // change to the format must be made in both.
    KSIP_LIST_FOREACH(it, params) {
        auto *p = static_cast<const ksip_uri_param *>(ksip_list_iterator_get(&it));
        ksip_out_putc(out, ';');
        if (p->name)
            ksip_out_puts(out, p->name);
        // NULL and "" print differently: a NULL value gives ";name", an empty one ";name=".
        if (p->value) {
            ksip_out_putc(out, '=');
            ksip_out_puts(out, p->value);
        }
    }
}

void __ksip_generic_param_printall(std::string &out, const ksip_list *params)
{
    KSIP_LIST_FOREACH(it, params) {
        auto *p = static_cast<const ksip_uri_param *>(ksip_list_iterator_get(&it));
        out += ';';
        out += p->name ? p->name : "";
        if (p->value)
            out.append("=").append(p->value);
    }
}

int __ksip_generic_param_parseall(ksip_list *params, const char *text)
{
    const char *item = text;   /* at the ';' in front of the current segment */
    // Text that is NULL or does not begin with ';' appends nothing and gives 0. For ";a=1;b" the
    // segments are "a=1" and "b", and the second is marked as last because no ';' follows it.
    while (item && *item == ';') {
        const char *seg = item + 1;
        const char *next = strchr(seg, ';');
        const char *seg_end = next ? next : seg + strlen(seg);
        if (parse_one_param(params, seg, seg_end, next == nullptr) < 0)
            return -1;
        item = next;
    }
    return 0;
}

static int parse_one_param(ksip_list *params, const char *seg, const char *seg_end, int last)
{
    // The search is bounded by the segment, so in ";lr;tag=7" the '=' of tag is not taken for one
    // belonging to lr.
    const char *equal = static_cast<const char *>(memchr(seg, '=', (size_t)(seg_end - seg)));
    const char *name_end = equal ? equal : seg_end;
    char *value = nullptr;
    if (equal) {
        // Only a segment with another behind it fails here; a final "a=" is accepted and stored
        // with a NULL value.
        if (!last && equal + 1 == seg_end)
            return -1;   /* "a=;b": a value was announced and is missing */
        const char *v = equal + 1;
        // The loop needs no bound of its own: the segment ends at a ';' or at the terminator, and
        // neither is a blank.
        while (*v == ' ' || *v == '\t')
            v++;
        // A value that starts with ',' or has only blanks up to the end of the text is left NULL.
        // Blanks in front of a ';' pass this test instead, so "a= ;b" stores a trimmed, empty
        // value for a.
        if (*v != ',' && *v != '\0') {
            value = ksip_trimmed_copy(equal + 1, seg_end);
            if (!value)
                return -1;
        }
    }
    char *name = ksip_trimmed_copy(seg, name_end);
    if (!name) {
        // The value is not in the list yet, so it has to be released here, as in the empty-name
        // case below.
        ksip_mem_free(value);
        return -1;
    }
    if (!*name) {   /* ";;", ";=x", a trailing ';', or a name of blanks only */
        ksip_mem_free(name);
        ksip_mem_free(value);
        return -1;
    }
    return ksip_uri_param_append(params, name, value);
}

char *ksip_generic_param_get_name(const ksip_generic_param *param)
{
    return param ? param->name : nullptr;
}

char *ksip_generic_param_get_value(const ksip_generic_param *param)
{
    // A parameter without a name reports no value, even if one is stored.
    return param && param->name ? param->value : nullptr;
}

// Both setters store the pointer itself and do not free the previous string; a caller replacing
// one must deal with the old string first.
void ksip_generic_param_set_name(ksip_generic_param *param, char *name) { param->name = name; }
void ksip_generic_param_set_value(ksip_generic_param *param, char *value) { param->value = value; }

/* ---------------------------------------------------------------- print */

int ksip_from_print(ksip_out *out, const ksip_from *from)
{
    // Contact wildcards have no URI and would be refused here, which is why ksip_contact_print
    // handles them before calling this.
    if (!from || !from->url)
        return -1;
    if (from->displayname) {
        ksip_out_puts(out, from->displayname);
        ksip_out_lit(out, " <");
    } else {
        // The brackets are written even without a display name. They keep URI parameters apart: a
        // bare "sip:b@h;lr" would be read back with lr as a header parameter.
        ksip_out_putc(out, '<');
    }
    // Text is already in out when this fails, so the result must be checked before the output is
    // used.
    if (ksip_uri_print(out, from->url) < 0)
        return -1;
    ksip_out_putc(out, '>');
    ksip_generic_params_print(out, from->gen_params);
    return 0;
}

int ksip_from_to_str(const ksip_from *from, char **dest)
{
    return ksip_print_to_str(ksip_from_print, from, dest);
}

/* ---------------------------------------------------------------- compare */

static const char *first_tag_prefixed(const ksip_from *from)
{
    KSIP_LIST_FOREACH(it, from->gen_params) {
        auto *p = static_cast<const ksip_uri_param *>(ksip_list_iterator_get(&it));
        // Just three characters are compared, with letter case: "tag" and "tagged" both count,
        // "Tag" does not. The first hit decides, even if its value is NULL.
        if (p->name && strncmp(p->name, "tag", 3) == 0)
            return p->value;
    }
    return nullptr;
}

int ksip_from_compare(const ksip_from *a, const ksip_from *b)
{
    if (!a || !b || !a->url || !b->url)
        return -1;
    const ksip_uri *ua = a->url, *ub = b->url;
    // Without a host on either side the raw URI texts decide. If they differ, control falls
    // through to the host test below, which gives -1 because both hosts are NULL.
    if (!ua->host && !ub->host) {
        if (!ua->raw || !ub->raw)
            return -1;
        if (strcmp(ua->raw, ub->raw) == 0)
            return 0;
    }
    if (!ua->host || !ub->host || strcmp(ua->host, ub->host) != 0)
        return -1;
    // A user name counts only when both sides have one, so "sip:h" and "sip:bob@h" are the same
    // party here; the tag test below is equally lenient.
    if (ua->username && ub->username && strcmp(ua->username, ub->username) != 0)
        return -1;
    const char *ta = first_tag_prefixed(a), *tb = first_tag_prefixed(b);
    if (ta && tb && strcmp(ta, tb) != 0)
        return -1;
    return 0;
}

int ksip_from_tag_match(const ksip_from *a, const ksip_from *b)
{
    // These start out unset, so the tests below depend on the lookup storing NULL when there is no
    // tag.
    ksip_uri_param *ta, *tb;
    ksip_uri_param_get_byname(a->gen_params, "tag", &ta);
    ksip_uri_param_get_byname(b->gen_params, "tag", &tb);
    // Two values without a tag match, but a tag on one side only does not; this is stricter than
    // ksip_from_compare, which ignores a one-sided tag. Two tags without values fail as well.
    if (!ta && !tb)
        return 0;
    if (!ta || !tb || !ta->value || !tb->value)
        return -1;
    return strcmp(ta->value, tb->value) == 0 ? 0 : -1;
}

/* ---------------------------------------------------------------- accessors */

char *ksip_from_get_displayname(const ksip_from *from) { return from ? from->displayname : nullptr; }
ksip_uri *ksip_from_get_url(const ksip_from *from) { return from ? from->url : nullptr; }
// The record takes over the pointer, and ksip_from_free later releases it; the previous name is
// not freed here. The URI setter below works the same way.
void ksip_from_set_displayname(ksip_from *from, char *displayname) { from->displayname = displayname; }
void ksip_from_set_url(ksip_from *from, ksip_uri *url) { from->url = url; }

int ksip_from_param_get(const ksip_from *from, int pos, ksip_uri_param **dest)
{
    *dest = nullptr;
    if (!from)
        return -1;
    return __ksip_message_get_value(from->gen_params, pos, dest);
}

/* ---------------------------------------------------------------- the five headers */

int  ksip_to_init(ksip_to **to) { return ksip_from_init(to); }
// The header types are aliases of ksip_from, so the compiler does not tell a To from a Contact or
// a Route; these wrappers add only the names.
void ksip_to_free(ksip_to *to) { ksip_from_free(to); }
int  ksip_to_parse(ksip_to *to, const char *hvalue) { return ksip_from_parse(to, hvalue); }
int  ksip_to_to_str(const ksip_to *to, char **dest) { return ksip_from_to_str(to, dest); }
int  ksip_to_clone(const ksip_to *to, ksip_to **dest) { return ksip_from_clone(to, dest); }
int  ksip_to_tag_match(const ksip_to *a, const ksip_to *b) { return ksip_from_tag_match(a, b); }

int  ksip_contact_init(ksip_contact **contact) { return ksip_from_init(contact); }
void ksip_contact_free(ksip_contact *contact) { ksip_from_free(contact); }
int  ksip_contact_clone(const ksip_contact *contact, ksip_contact **dest)
{
    return ksip_from_clone(contact, dest);
}

/* "*" (the wildcard of a REGISTER that removes every binding) is kept whole as the display
 * name; whatever follows the star is not printed back. */
int ksip_contact_parse(ksip_contact *contact, const char *hvalue)
{
    if (!contact || !hvalue)
        return -1;
    // Only the very first character is tested, so a star behind a blank goes to the ordinary
    // parser.
    if (hvalue[0] != '*')
        return ksip_from_parse(contact, hvalue);
    contact->displayname = ksip_mem_strdup(hvalue);
    return contact->displayname ? 0 : -1;
}

int ksip_contact_print(ksip_out *out, const ksip_contact *contact)
{
    if (!contact)
        return -1;
    // This test must come before ksip_from_print, which would return -1 for the missing URI.
    if (contact->displayname && contact->displayname[0] == '*') {
        ksip_out_putc(out, '*');
        return 0;
    }
    return ksip_from_print(out, contact);
}

int ksip_contact_to_str(const ksip_contact *contact, char **dest)
{
    return ksip_print_to_str(ksip_contact_print, contact, dest);
}

int  ksip_route_init(ksip_route **route) { return ksip_from_init(route); }
void ksip_route_free(ksip_route *route) { ksip_from_free(route); }
int  ksip_route_parse(ksip_route *route, const char *hvalue) { return ksip_from_parse(route, hvalue); }
// Printing goes through the Record-Route function to ksip_from_to_str, so a change to Record-Route
// output changes Route as well.
int  ksip_route_to_str(const ksip_route *route, char **dest) { return ksip_record_route_to_str(route, dest); }

int  ksip_record_route_init(ksip_record_route **rr) { return ksip_from_init(rr); }
void ksip_record_route_free(ksip_record_route *rr) { ksip_from_free(rr); }
int  ksip_record_route_parse(ksip_record_route *rr, const char *hvalue) { return ksip_from_parse(rr, hvalue); }
int  ksip_record_route_to_str(const ksip_record_route *rr, char **dest) { return ksip_from_to_str(rr, dest); }

/* ---------------------------------------------------------------- message accessors */

int ksip_message_set_from(ksip_message *sip, const char *hvalue)
{
    // The helper gets the address of the slot, since a message has one From; the list headers
    // below pass their list instead.
    return __ksip_message_set_single(sip, &sip->from, hvalue, ksip_from_init, ksip_from_parse,
                                     ksip_from_free);
}

int ksip_message_set_to(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_set_single(sip, &sip->to, hvalue, ksip_to_init, ksip_to_parse,
                                     ksip_to_free);
}

int ksip_message_set_contact(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->contacts, hvalue, ksip_contact_init, ksip_contact_parse,
                                    ksip_contact_free);
}

int ksip_message_set_route(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->routes, hvalue, ksip_route_init, ksip_route_parse,
                                    ksip_route_free);
}

int ksip_message_set_record_route(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_add_value(sip, sip->record_routes, hvalue, ksip_record_route_init, ksip_record_route_parse,
                                    ksip_record_route_free);
}

// The message's own record is returned, not a copy; freeing it would leave the message with a
// dangling pointer.
ksip_from *ksip_message_get_from(const ksip_message *sip) { return sip ? sip->from : nullptr; }
ksip_to *ksip_message_get_to(const ksip_message *sip) { return sip ? sip->to : nullptr; }

int ksip_message_get_contact(const ksip_message *sip, int pos, ksip_contact **dest)
{
    *dest = nullptr;
    if (!sip)
        return -1;
    return __ksip_message_get_value(sip->contacts, pos, dest);
}

int ksip_message_get_route(const ksip_message *sip, int pos, ksip_route **dest)
{
    *dest = nullptr;
    if (!sip)
        return -1;
    return __ksip_message_get_value(sip->routes, pos, dest);
}

int ksip_message_get_record_route(const ksip_message *sip, int pos, ksip_record_route **dest)
{
    *dest = nullptr;
    if (!sip)
        return -1;
    return __ksip_message_get_value(sip->record_routes, pos, dest);
}

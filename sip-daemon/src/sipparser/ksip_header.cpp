/*
 * ksip_header - plain name/value headers.
 */
#include "sipparser/ksip_header.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_text.h"

// Stores headers as plain name and value pairs, and adds, finds, copies and prints them. Both
// message setters go through one insert function that differs only in the position it is given; it
// trims and copies the texts, so the caller keeps its own. Lookups return the record that sits in
// the message's list, which the message still owns.
static int set_header_at(ksip_message *sip, const char *hname, const char *hvalue, int pos);

int ksip_header_init(ksip_header **header)
{
    *header = static_cast<ksip_header *>(ksip_mem_calloc(sizeof(ksip_header)));
    return *header ? 0 : -1;
}

void ksip_header_free(ksip_header *header)
{
    if (!header)
        return;
    ksip_mem_free(header->hname);
    ksip_mem_free(header->hvalue);
    ksip_mem_free(header);
}

int ksip_header_clone(const ksip_header *header, ksip_header **dest)
{
    *dest = nullptr;
    if (!header || !header->hname)
        return -1;
    ksip_header *copy;
    if (ksip_header_init(&copy) < 0)
        return -1;
    copy->hname = ksip_strdup(header->hname);
    copy->hvalue = ksip_strdup(header->hvalue);
    // A NULL value is legal, so a NULL copy counts as a failure only when the source had a value.
    if (!copy->hname || (header->hvalue && !copy->hvalue)) {
        ksip_header_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

int ksip_header_print(ksip_out *out, const ksip_header *header)
{
    if (!header || !header->hname)
        return -1;
    ksip_out_puts(out, header->hname);
    ksip_out_lit(out, ": ");
    // Without a value the output is "Name: ", with the colon and the space still there.
    if (header->hvalue)
        ksip_out_puts(out, header->hvalue);
    return 0;
}

int ksip_header_to_str(const ksip_header *header, char **dest)
{
    return ksip_print_to_str(ksip_header_print, header, dest);
}

char *ksip_header_get_name(const ksip_header *header) { return header ? header->hname : nullptr; }
char *ksip_header_get_value(const ksip_header *header) { return header ? header->hvalue : nullptr; }
// The setters store the caller's pointer without trimming or copying it and do not free the old
// string; ksip_header_free later releases the new one.
void ksip_header_set_name(ksip_header *header, char *name) { header->hname = name; }
void ksip_header_set_value(ksip_header *header, char *value) { header->hvalue = value; }

/* ---------------------------------------------------------------- in the message */

static int set_header_at(ksip_message *sip, const char *hname, const char *hvalue, int pos)
{
    if (!hname)
        return -1;
    ksip_header *h;
    if (ksip_header_init(&h) < 0)
        return -1;
    h->hname = ksip_trimmed_copy(hname, hname + strlen(hname));
    h->hvalue = hvalue ? ksip_trimmed_copy(hvalue, hvalue + strlen(hvalue)) : nullptr;
    // Success is judged by growth: with three headers in the list, the add must return more than
    // 3.
    int before = ksip_list_size(sip->headers);
    // The add stands last in the condition, so a header with a failed copy never enters the list
    // and can be freed here.
    if (!h->hname || (hvalue && !h->hvalue) || ksip_list_add(sip->headers, h, pos) <= before) {
        ksip_header_free(h);
        return -1;
    }
    // Set only after the header is in the list; a failed call leaves the property as it was.
    sip->message_property = KSIP_MESSAGE_CHANGED;
    return 0;
}

int ksip_message_set_header(ksip_message *sip, const char *hname, const char *hvalue)
{
    return set_header_at(sip, hname, hvalue, -1);
}

int ksip_message_set_topheader(ksip_message *sip, const char *hname, const char *hvalue)
{
    return set_header_at(sip, hname, hvalue, 0);
}

int ksip_message_get_header(const ksip_message *sip, int pos, ksip_header **dest)
{
    // The helper's non-negative results are all folded into 0.
    return __ksip_message_get_value(sip->headers, pos, dest) < 0 ? -1 : 0;
}

int ksip_message_header_get_byname(const ksip_message *sip, const char *hname, int pos,
                                   ksip_header **dest)
{
    *dest = nullptr;
    // With pos below the list size, the skip loop that follows cannot run past the end.
    if (!hname || pos < 0 || pos >= ksip_list_size(sip->headers))
        return -1;
    ksip_list_iterator it = ksip_list_iterator_begin(sip->headers);
    for (int skip = 0; skip < pos; skip++)
        ksip_list_iterator_next(&it);
    for (; ksip_list_iterator_ok(&it); ksip_list_iterator_next(&it)) {
        auto *h = static_cast<ksip_header *>(ksip_list_iterator_get(&it));
        if (h->hname && ksip_strcasecmp(h->hname, hname) == 0) {
            *dest = h;
            // With Event, Expires, Event in the list, a search for "event" from 0 gives 0, from 1
            // gives 2, and from 3 gives -1 through the range test.
            return it.pos;
        }
    }
    return -1;
}

/*
 * ksip_call_id - parsing, printing and matching of Call-ID values.
 */
#include "sipparser/ksip_call_id.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_text.h"

// Splits a Call-ID into number and host, prints it back and compares two of them. The parser fills
// a record from text, the printer joins the parts again with '@', and the match works on the
// stored parts. The record owns both strings, and ksip_call_id_free releases them.
int ksip_call_id_init(ksip_call_id **callid)
{
    *callid = static_cast<ksip_call_id *>(ksip_mem_calloc(sizeof(ksip_call_id)));
    return *callid ? 0 : -1;
}

void ksip_call_id_free(ksip_call_id *callid)
{
    if (!callid)
        return;
    ksip_mem_free(callid->number);
    ksip_mem_free(callid->host);
    ksip_mem_free(callid);
}

int ksip_call_id_clone(const ksip_call_id *callid, ksip_call_id **dest)
{
    *dest = nullptr;
    if (!callid || !callid->number)
        return -1;
    ksip_call_id *copy;
    if (ksip_call_id_init(&copy) < 0)
        return -1;
    copy->number = ksip_strdup(callid->number);
    copy->host = ksip_strdup(callid->host);
    // A null host is valid in the source, so a null copy means failure only when the source had a
    // host.
    if (!copy->number || (callid->host && !copy->host)) {
        ksip_call_id_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

/* A number that is empty or only blanks fails: it would print as a value that no longer
 * reads back. */
int ksip_call_id_parse(ksip_call_id *callid, const char *hvalue)
{
    if (!callid || !hvalue)
        return -1;
    // Earlier strings are dropped without being freed, so the record should be a fresh one.
    callid->number = nullptr;
    callid->host = nullptr;
    // The first '@' splits: "a@b@c" gives number "a" and host "b@c". An empty text or a leading
    // '@' leaves no number and fails below.
    const char *at = strchr(hvalue, '@');
    const char *end = at ? at : hvalue + strlen(hvalue);
    if (end == hvalue)
        return -1;
    if (at) {
        callid->host = ksip_trimmed_copy(at + 1, at + 1 + strlen(at + 1));
        if (!callid->host)
            return -1;
    }
    callid->number = ksip_trimmed_copy(hvalue, end);
    if (!callid->number)
        return -1;
    // A number of blanks, as in " @h", passes the earlier test and is caught here after trimming.
    // The strings stay in the record for the caller to free with it.
    return *callid->number ? 0 : -1;
}

int ksip_call_id_print(ksip_out *out, const ksip_call_id *callid)
{
    if (!callid || !callid->number)
        return -1;
    ksip_out_puts(out, callid->number);
    // An empty host still prints its '@', so "abc@" reads back as it was.
    if (callid->host) {
        ksip_out_putc(out, '@');
        ksip_out_puts(out, callid->host);
    }
    return 0;
}

int ksip_call_id_to_str(const ksip_call_id *callid, char **dest)
{
    return ksip_print_to_str(ksip_call_id_print, callid, dest);
}

int ksip_call_id_match(const ksip_call_id *a, const ksip_call_id *b)
{
    if (!a || !b || !a->number || !b->number || strcmp(a->number, b->number) != 0)
        return -1;
    // A missing host equals only another missing host: "abc" does not match "abc@", whose host is
    // an empty string.
    if (!a->host && !b->host)
        return 0;
    if (!a->host || !b->host)
        return -1;
    return strcmp(a->host, b->host) == 0 ? 0 : -1;
}

char *ksip_call_id_get_number(const ksip_call_id *callid) { return callid ? callid->number : nullptr; }
char *ksip_call_id_get_host(const ksip_call_id *callid) { return callid ? callid->host : nullptr; }
// Stores the pointer itself, which ksip_call_id_free later releases, so the string must come from
// the ksip_mem allocator and the caller gives it up.
void ksip_call_id_set_number(ksip_call_id *callid, char *number) { callid->number = number; }
void ksip_call_id_set_host(ksip_call_id *callid, char *host) { callid->host = host; }

int ksip_message_set_call_id(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_set_single(sip, &sip->call_id, hvalue, ksip_call_id_init,
                                     ksip_call_id_parse, ksip_call_id_free);
}

ksip_call_id *ksip_message_get_call_id(const ksip_message *sip) { return sip->call_id; }

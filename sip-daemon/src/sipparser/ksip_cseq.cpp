/*
 * ksip_cseq - parsing, printing and matching of CSeq values.
 * Only a space separates number and method; a tab does not.
 */
#include "sipparser/ksip_cseq.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_mem.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_print.h"
#include "sipparser/ksip_text.h"

// Turns CSeq text into a record of two heap strings, prints it back and compares two such records.
// Parsing fills the record; cloning, printing and matching refuse one that lacks either string, so
// a record fresh from init gives -1 there. The message setter passes init, parse and free as
// callbacks to the helper shared by single-valued headers.
static bool invite_or_ack(const char *method);

int ksip_cseq_init(ksip_cseq **cseq)
{
    *cseq = static_cast<ksip_cseq *>(ksip_mem_calloc(sizeof(ksip_cseq)));
    return *cseq ? 0 : -1;
}

void ksip_cseq_free(ksip_cseq *cseq)
{
    if (!cseq)
        return;
    ksip_mem_free(cseq->method);
    ksip_mem_free(cseq->number);
    ksip_mem_free(cseq);
}

int ksip_cseq_clone(const ksip_cseq *cseq, ksip_cseq **dest)
{
    *dest = nullptr;
    if (!cseq || !cseq->method || !cseq->number)
        return -1;
    ksip_cseq *copy;
    if (ksip_cseq_init(&copy) < 0)
        return -1;
    copy->method = ksip_strdup(cseq->method);
    copy->number = ksip_strdup(cseq->number);
    // The copy reaches *dest only when both strings exist, so after a failure the caller sees NULL
    // and has nothing to free.
    if (!copy->method || !copy->number) {
        ksip_cseq_free(copy);
        return -1;
    }
    *dest = copy;
    return 0;
}

int ksip_cseq_parse(ksip_cseq *cseq, const char *hvalue)
{
    if (!cseq || !hvalue)
        return -1;
    // The old pointers are dropped, not freed, so the record must own no strings when it comes in.
    cseq->number = nullptr;
    cseq->method = nullptr;
    const char *space = strchr(hvalue, ' ');
    // A value that starts with a space has no number and fails; "1 INVITE" splits into "1" and
    // "INVITE".
    if (!space || space == hvalue)
        return -1;
    cseq->number = ksip_trimmed_copy(hvalue, space);
    cseq->method = ksip_trimmed_copy(space + 1, space + 1 + strlen(space + 1));
    // One of the two strings may already be stored here; it stays in the record and goes when the
    // caller frees that.
    if (!cseq->number || !cseq->method)
        return -1;
    return 0;
}

int ksip_cseq_print(ksip_out *out, const ksip_cseq *cseq)
{
    if (!cseq || !cseq->number || !cseq->method)
        return -1;
    ksip_out_puts(out, cseq->number);
    ksip_out_putc(out, ' ');
    ksip_out_puts(out, cseq->method);
    return 0;
}

int ksip_cseq_to_str(const ksip_cseq *cseq, char **dest)
{
    return ksip_print_to_str(ksip_cseq_print, cseq, dest);
}

static bool invite_or_ack(const char *method)
{
    return strcmp(method, "INVITE") == 0 || strcmp(method, "ACK") == 0;
}

int ksip_cseq_match(const ksip_cseq *a, const ksip_cseq *b)
{
    if (!a || !b || !a->number || !a->method || !b->number || !b->method)
        return -1;
    // Numbers are compared as text, so "1" and "01" differ.
    if (strcmp(a->number, b->number) != 0)
        return -1;
    // INVITE and ACK form one group: "1 INVITE" matches "1 ACK" in either order, but not "1
    // CANCEL".
    if (invite_or_ack(b->method))
        return invite_or_ack(a->method) ? 0 : -1;
    return strcmp(a->method, b->method) == 0 ? 0 : -1;
}

char *ksip_cseq_get_number(const ksip_cseq *cseq) { return cseq->number; }
char *ksip_cseq_get_method(const ksip_cseq *cseq) { return cseq->method; }
void ksip_cseq_set_number(ksip_cseq *cseq, char *number) { cseq->number = number; }
void ksip_cseq_set_method(ksip_cseq *cseq, char *method) { cseq->method = method; }

int ksip_message_set_cseq(ksip_message *sip, const char *hvalue)
{
    return __ksip_message_set_single(sip, &sip->cseq, hvalue, ksip_cseq_init, ksip_cseq_parse,
                                     ksip_cseq_free);
}

ksip_cseq *ksip_message_get_cseq(const ksip_message *sip) { return sip->cseq; }

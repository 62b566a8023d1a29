/*
 * ksip_dialog - making, refreshing and matching dialogs.
 * The three creators differ only in which header gives which side; they fill one list of
 * parts and share a builder, so a failure anywhere unwinds the same way.
 * A received request is tied to its dialog by the Call-ID and the peer's tag alone: our own
 * tag in its To is not compared, so dialogs that differ only in their local tags (a forked
 * call) all match it.
 */
#include "sipstack/ksip_dialog.h"

#include <cstdlib>
#include <cstring>

#include "sipparser/ksip_call_id.h"
#include "sipparser/ksip_cseq.h"
#include "sipparser/ksip_from.h"
#include "sipparser/ksip_message.h"
#include "sipparser/ksip_port.h"
#include "sipparser/ksip_uri.h"

/* Which header gives what, for the shared builder. */
struct dialog_parts {
    const ksip_call_id *call_id;
    const ksip_from    *local;          /* gives local_tag (required) and local_uri */
    const ksip_from    *remote;         /* gives remote_tag (optional) and remote_uri */
    const ksip_list    *record_routes;  /* NULL: empty route set */
    const ksip_message *contact_of;     /* NULL: no remote contact */
    int                 local_cseq;
    int                 remote_cseq;
    int                 type;
    int                 state;
};

static int         dialog_build(ksip_dialog **out, const dialog_parts *p);
static int         dialog_fill(ksip_dialog *d, const dialog_parts *p);
static const char *dialog_tag_of(const ksip_from *from);
static char       *dialog_call_id_text(const ksip_call_id *call_id);
static int         dialog_append_routes(ksip_list *set, const ksip_list *record_routes);
static int         dialog_copy_contact(ksip_dialog *d, const ksip_message *sip);
static int         dialog_cseq_number(const ksip_message *sip, int *number);
static bool        dialog_call_id_equal(const ksip_dialog *dialog, const ksip_message *sip);
static bool        dialog_tags_equal(const char *tag, const char *dialog_tag);
static void        dialog_route_free(void *route);

/* ---------------------------------------------------------------- creation and release */

int ksip_dialog_init_as_uac(ksip_dialog **dialog, const ksip_message *response)
{
    *dialog = nullptr;
    int cseq;
    if (!response || dialog_cseq_number(response, &cseq) < 0)
        return -1;
    int status = response->status_code;
    dialog_parts p = {
        .call_id       = response->call_id,
        .local         = response->from,
        .remote        = response->to,
        .record_routes = response->record_routes,
        .contact_of    = response,
        .local_cseq    = cseq,
        .remote_cseq   = -1,
        .type          = KSIP_DIALOG_CALLER,
        .state         = status >= 200 && status <= 299 ? DIALOG_CONFIRMED : DIALOG_EARLY,
    };
    return dialog_build(dialog, &p);
}

/* RFC 3261 leaves the callee's own CSeq empty until it sends a request; here it starts at
 * the caller's number, which the daemon's in-dialog builders count up from. */
int ksip_dialog_init_as_uas(ksip_dialog **dialog, const ksip_message *invite,
                            const ksip_message *response)
{
    *dialog = nullptr;
    int cseq;
    if (!invite || !response || dialog_cseq_number(response, &cseq) < 0)
        return -1;
    int status = response->status_code;
    dialog_parts p = {
        .call_id       = response->call_id,
        .local         = response->to,
        .remote        = response->from,
        .record_routes = response->record_routes,
        .contact_of    = invite,
        .local_cseq    = cseq,
        .remote_cseq   = cseq,
        .type          = KSIP_DIALOG_CALLEE,
        .state         = status >= 200 && status <= 299 ? DIALOG_CONFIRMED : DIALOG_EARLY,
    };
    return dialog_build(dialog, &p);
}

int ksip_dialog_init_as_uac_with_remote_request(ksip_dialog **dialog,
                                                const ksip_message *request, int local_cseq)
{
    *dialog = nullptr;
    int cseq;
    if (!request || dialog_cseq_number(request, &cseq) < 0)
        return -1;
    dialog_parts p = {
        .call_id       = request->call_id,
        .local         = request->to,
        .remote        = request->from,
        .record_routes = nullptr,
        .contact_of    = nullptr,
        .local_cseq    = local_cseq,
        .remote_cseq   = cseq,
        .type          = KSIP_DIALOG_CALLER,
        .state         = DIALOG_EARLY,
    };
    return dialog_build(dialog, &p);
}

void ksip_dialog_free(ksip_dialog *dialog)
{
    if (!dialog)
        return;
    ksip_from_free(dialog->remote_contact);
    ksip_from_free(dialog->local_uri);
    ksip_from_free(dialog->remote_uri);
    ksip_list_special_free(dialog->route_set, dialog_route_free);
    free(dialog->remote_tag);
    free(dialog->local_tag);
    free(dialog->call_id);
    free(dialog);
}

void ksip_dialog_set_state(ksip_dialog *dialog, int state)
{
    if (dialog)
        dialog->state = state;
}

static int dialog_build(ksip_dialog **out, const dialog_parts *p)
{
    auto *d = static_cast<ksip_dialog *>(calloc(1, sizeof(ksip_dialog)));
    if (!d)
        return -1;
    if (dialog_fill(d, p) < 0) {
        ksip_dialog_free(d);
        return -1;
    }
    *out = d;
    return 0;
}

static int dialog_fill(ksip_dialog *d, const dialog_parts *p)
{
    d->type = p->type;
    d->state = p->state;
    d->secure = -1;
    d->local_cseq = p->local_cseq;
    d->remote_cseq = p->remote_cseq;
    if (!p->call_id || !p->local || !p->remote)
        return -1;
    if (!(d->call_id = dialog_call_id_text(p->call_id)))
        return -1;
    const char *local_tag = dialog_tag_of(p->local);
    if (!local_tag || !(d->local_tag = ksip_strdup(local_tag)))
        return -1;
    const char *remote_tag = dialog_tag_of(p->remote);
    if (remote_tag && !(d->remote_tag = ksip_strdup(remote_tag)))
        return -1;
    d->route_set = static_cast<ksip_list *>(malloc(sizeof(ksip_list)));
    if (!d->route_set)
        return -1;
    ksip_list_init(d->route_set);
    if (p->record_routes && dialog_append_routes(d->route_set, p->record_routes) < 0)
        return -1;
    if (ksip_from_clone(p->remote, &d->remote_uri) < 0 || ksip_from_clone(p->local, &d->local_uri) < 0)
        return -1;
    if (p->contact_of && dialog_copy_contact(d, p->contact_of) < 0)
        return -1;
    return 0;
}

/* ---------------------------------------------------------------- pieces */

static void dialog_route_free(void *route)
{
    ksip_from_free(static_cast<ksip_from *>(route));
}

/* The value of the "tag" parameter; NULL when there is none or it has no value. */
static const char *dialog_tag_of(const ksip_from *from)
{
    ksip_uri_param *tag;
    if (!from || ksip_uri_param_get_byname(from->gen_params, "tag", &tag) < 0 || !tag)
        return nullptr;
    return tag->value;
}

static char *dialog_call_id_text(const ksip_call_id *call_id)
{
    char *text = nullptr;
    if (!call_id || ksip_call_id_to_str(call_id, &text) < 0)
        return nullptr;
    return text;
}

static int dialog_append_routes(ksip_list *set, const ksip_list *record_routes)
{
    return ksip_list_append_clones(set, record_routes, ksip_from_clone, ksip_from_free);
}

/* Replaces the remote contact by a copy of the message's first Contact, when it has one. */
static int dialog_copy_contact(ksip_dialog *d, const ksip_message *sip)
{
    ksip_contact *contact;
    if (ksip_message_get_contact(sip, 0, &contact) < 0 || !contact)
        return 0;
    ksip_from_free(d->remote_contact);
    d->remote_contact = nullptr;
    return ksip_from_clone(contact, &d->remote_contact) < 0 ? -1 : 0;
}

static int dialog_cseq_number(const ksip_message *sip, int *number)
{
    if (!sip->cseq || !sip->cseq->number)
        return -1;
    *number = ksip_atoi(sip->cseq->number);
    return 0;
}

/* A tag present without a value equals no tag of the dialog. */
static bool dialog_tags_equal(const char *tag, const char *dialog_tag)
{
    return tag && dialog_tag && strcmp(tag, dialog_tag) == 0;
}

/* ---------------------------------------------------------------- refreshing */

int ksip_dialog_update_route_set_as_uac(ksip_dialog *dialog, const ksip_message *response)
{
    if (!dialog || !response)
        return -1;
    if (dialog_copy_contact(dialog, response) < 0)
        return -1;
    /* The route set is fixed by the first response that carries one; a later 2xx on a
     * different path must not reroute the dialog. */
    if (dialog->state == DIALOG_EARLY && ksip_list_size(dialog->route_set) == 0 &&
        dialog_append_routes(dialog->route_set, response->record_routes) < 0)
        return -1;
    if (response->status_code >= 200 && response->status_code <= 299)
        dialog->state = DIALOG_CONFIRMED;
    return 0;
}

int ksip_dialog_update_route_set_as_uas(ksip_dialog *dialog, const ksip_message *request)
{
    if (!dialog || !request)
        return -1;
    return dialog_copy_contact(dialog, request);
}

int ksip_dialog_update_ksip_cseq_as_uas(ksip_dialog *dialog, const ksip_message *request)
{
    int cseq;
    if (!dialog || !request || dialog_cseq_number(request, &cseq) < 0)
        return -1;
    dialog->remote_cseq = cseq;
    return 0;
}

int ksip_dialog_update_tag_as_uac(ksip_dialog *dialog, const ksip_message *response)
{
    if (!dialog || !response)
        return -1;
    free(dialog->remote_tag);
    dialog->remote_tag = nullptr;
    const char *tag = dialog_tag_of(response->to);
    if (tag && !(dialog->remote_tag = ksip_strdup(tag)))
        return -1;
    return 0;
}

/* ---------------------------------------------------------------- matching */

static bool dialog_call_id_equal(const ksip_dialog *dialog, const ksip_message *sip)
{
    char *text = dialog_call_id_text(sip->call_id);
    bool equal = text && dialog->call_id && strcmp(text, dialog->call_id) == 0;
    free(text);
    return equal;
}

int ksip_dialog_match_as_uac(const ksip_dialog *dialog, const ksip_message *response)
{
    if (!dialog || !response || !response->from || !response->to)
        return -1;
    if (!dialog_call_id_equal(dialog, response))
        return -1;
    if (!dialog_tags_equal(dialog_tag_of(response->from), dialog->local_tag))
        return -1;
    if (dialog->remote_tag)
        return dialog_tags_equal(dialog_tag_of(response->to), dialog->remote_tag) ? 0 : -1;
    /* Early dialog without the peer's tag: the addresses decide. */
    if (ksip_from_compare(dialog->local_uri, response->from) == 0 &&
        ksip_from_compare(dialog->remote_uri, response->to) == 0)
        return 0;
    return -1;
}

int ksip_dialog_match_as_uas(const ksip_dialog *dialog, const ksip_message *request)
{
    if (!dialog || !request || !request->from || !request->to)
        return -1;
    if (!dialog_call_id_equal(dialog, request))
        return -1;
    if (!dialog->local_tag)
        return -1;
    if (dialog->remote_tag)
        return dialog_tags_equal(dialog_tag_of(request->from), dialog->remote_tag) ? 0 : -1;
    if (ksip_from_compare(dialog->remote_uri, request->from) == 0 &&
        ksip_from_compare(dialog->local_uri, request->to) == 0)
        return 0;
    return -1;
}

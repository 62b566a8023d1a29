/*
 * ksip_dialog - the peer-to-peer relation an INVITE sets up: Call-ID, the two tags, the route
 * set, the two CSeq numbers and both parties' addresses.  The stack never makes or uses one
 * itself; the call that owns it does.
 * The route set is always kept in the order of the Record-Route headers as received, for
 * both roles: whoever writes the Route headers of a caller's request reverses it.
 * The match names tell our role for the message matched, not the dialog's type:
 * ksip_dialog_match_as_uac takes a response, ksip_dialog_match_as_uas a received request,
 * and both work on dialogs of either type.
 */
#pragma once

#include "sipparser/ksip_list.h"

struct ksip_message;
struct ksip_from;

/* Values of type. */
constexpr int KSIP_DIALOG_CALLER = 0;   /* made from a response to our INVITE */
constexpr int KSIP_DIALOG_CALLEE = 1;   /* made from an INVITE we received */

/* Values of state. */
enum {
    DIALOG_EARLY     = 20,   /* made from a provisional response */
    DIALOG_CONFIRMED = 21,   /* made from, or refreshed by, a 2xx */
};

struct ksip_dialog {
    char      *call_id;          /* the Call-ID as printed: number[@host] */
    char      *local_tag;        /* our tag: From tag as caller, To tag as callee */
    char      *remote_tag;       /* the peer's; NULL while unknown */
    ksip_list *route_set;        /* ksip_from copies of Record-Route, in received order */
    int        local_cseq;       /* our CSeq number */
    int        remote_cseq;      /* the peer's; -1 while unknown */
    ksip_from *remote_uri;       /* the peer's name-addr, tag included */
    ksip_from *local_uri;        /* ours */
    ksip_from *remote_contact;   /* the peer's first Contact (remote target), or NULL */
    int        secure;           /* -1; nothing reads it */
    int        type;             /* KSIP_DIALOG_CALLER / _CALLEE */
    int        state;            /* DIALOG_EARLY / _CONFIRMED */
};

/* Creation: 0, or -1 with *dialog NULL and nothing left allocated.
 * as_uac: from a 1xx or 2xx to our INVITE; fails without a From tag.
 * as_uas: from the INVITE received and the response we send to it; fails without a To tag
 *   in the response (the tag we added).
 * as_uac_with_remote_request: a caller dialog from a request the peer sent and our next
 *   CSeq number; fails without a To tag in the request.
 * Any of them also fails when the message lacks its Call-ID, From, To or CSeq. */
int  ksip_dialog_init_as_uac(ksip_dialog **dialog, const ksip_message *response);
int  ksip_dialog_init_as_uas(ksip_dialog **dialog, const ksip_message *invite,
                             const ksip_message *response);
int  ksip_dialog_init_as_uac_with_remote_request(ksip_dialog **dialog,
                                                 const ksip_message *request, int local_cseq);
/* Frees everything the dialog holds and the record; nothing for NULL. */
void ksip_dialog_free(ksip_dialog *dialog);
void ksip_dialog_set_state(ksip_dialog *dialog, int state);

/* Refreshing from a response to a request of ours within the dialog: a new remote contact
 * when it has a Contact, the route set while the dialog is early and has none yet, and
 * DIALOG_CONFIRMED on a 2xx.  0, or -1 when a copy fails (the dialog stays usable, with its
 * remote contact NULL or its route set partly filled). */
int  ksip_dialog_update_route_set_as_uac(ksip_dialog *dialog, const ksip_message *response);
/* From a request received within the dialog: a new remote contact when it has a Contact;
 * the route set is left alone.  0, or -1 when the copy fails (remote contact then NULL). */
int  ksip_dialog_update_route_set_as_uas(ksip_dialog *dialog, const ksip_message *request);
/* remote_cseq = the request's CSeq number.  0, or -1 without a CSeq. */
int  ksip_dialog_update_ksip_cseq_as_uas(ksip_dialog *dialog, const ksip_message *request);
/* remote_tag = the response's To tag, or NULL without one.  0, or -1 when the copy fails. */
int  ksip_dialog_update_tag_as_uac(ksip_dialog *dialog, const ksip_message *response);

/* 0 when the message belongs to the dialog, else -1 (also for a message without Call-ID,
 * From or To).  Tags and Call-IDs are compared exactly; a tag present without a value
 * equals no tag of the dialog. */
int  ksip_dialog_match_as_uac(const ksip_dialog *dialog, const ksip_message *response);
int  ksip_dialog_match_as_uas(const ksip_dialog *dialog, const ksip_message *request);

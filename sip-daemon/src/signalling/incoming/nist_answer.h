/*
 * nist_answer - answers on a non-INVITE server transaction for the request handlers.
 * An answer is built here, may be given more headers or a body by the caller, and is then
 * handed to the transaction, which owns it from then on whatever happens.  A request no
 * handler answers keeps its transaction in the stack for good: every path of a handler ends
 * in an answer.
 */
#pragma once

struct phone;
struct ksip_message;
struct ksip_transaction;

/* Values of nist_response's tag. */
enum { NIST_KEEP_TO = 0, NIST_ADD_TAG = 1 };

/* The answer to request with status: the request's dialog headers and Vias, User-Agent,
 * Content-Length 0.  With NIST_ADD_TAG a To without a tag gets a fresh one (a To that has one
 * already is the dialog's and stays).  NULL after a logged failure. */
ksip_message *nist_response(phone *p, const ksip_message *request, int status, int tag);
/* Hands the answer to the transaction; 0, or -1 after "something wrong!" (the answer freed). */
int nist_respond(ksip_transaction *tr, ksip_message *response);
/* Both at once; 0, or -1 when nothing was sent. */
int nist_answer(phone *p, ksip_transaction *tr, int status, int tag);

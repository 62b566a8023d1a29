/*
 * nist_refer_message - REFER (the peer asks the device to transfer the current call) and
 * MESSAGE (a text for the handset), which reach the device through the stack's callback for
 * other requests.  Each answers its request itself when it succeeds; on -1 nothing was sent
 * and the caller answers 400.
 */
#pragma once

struct phone;
struct ksip_message;
struct ksip_transaction;

/* Places the call to the Refer-To target in a new transfer session of the current call's
 * line and answers 202.  -1 for a REFER outside the line's current call, without Refer-To, or
 * when the call or the answer cannot be made (logged). */
int refer_process(phone *p, ksip_message *request, ksip_transaction *tr);
/* Shows the text on the first line of the group of the addressed account ("MSG ..."), then
 * answers 200.  -1 for an unknown account, a group without lines, no body, or when the
 * answer cannot be made (logged). */
int message_process(phone *p, ksip_message *request, ksip_transaction *tr);

/*
 * nist_notify - NOTIFY requests: message summaries of the accounts' voice mail (shown on
 * the handset as "MWI" texts) and the progress of a transfer this side asked for with REFER
 * (turned into transfer-session events).  nist_notify_received itself is declared with the
 * other stack callbacks in incoming/sip_callbacks.h.
 */
#pragma once

struct ksip_message;
struct ksip_transaction;

/* What a message-summary body says; -1 in a field means the body did not say. */
struct mwi_summary {
    int count;      /* new voice messages */
    int waiting;    /* Messages-Waiting: 1 yes, 0 anything else */
};

/* Reads a message-summary body: lines end at LF, and the text after the last LF is not
 * read.  "Voice-Message: n/m" (or "Voicemail: n/m") gives the count and ends the reading;
 * "Messages-Waiting: yes" sets waiting.  0, or -1 for a Voice-Message line without ':' or
 * '/' or a Messages-Waiting line without ':' (what was read before stays in *out). */
int mwi_scan_body(const char *text, mwi_summary *out);

/* Shows the summary on the first line of the group whose account the NOTIFY's Request-URI
 * names.  0 when the body was understood (shown, or nothing to show), -1 otherwise. */
int process_notify_for_message_summary(int slot, ksip_transaction *tr, ksip_message *notify);

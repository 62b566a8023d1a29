/*
 * phone_search - finding the line, account, call or transfer session that a transaction or a
 * dialog belongs to, and freeing the transactions that ended.
 * Every search walks the same order: groups from the head of group_list, then their lines (or
 * accounts) from the head, then a line's current call before its pending calls (or its
 * sessions from the head).  The first match wins; NULL when nothing matches.
 */
#pragma once

struct alias;
struct call;
struct ct_session;
struct line;
struct phone;
struct ksip_message;
struct ksip_transaction;

line  *phone_search_line_by_transaction(phone *p, ksip_transaction *tr);
alias *phone_search_alias_by_transaction(phone *p, ksip_transaction *tr);      /* REGISTER */
alias *phone_search_alias_by_inv_transaction(phone *p, ksip_transaction *tr);
alias *phone_search_alias_by_sub_trans(phone *p, ksip_transaction *tr);
alias *phone_search_alias_by_bye_transaction(phone *p, ksip_transaction *tr);
call  *phone_search_call_by_inv_trans(phone *p, ksip_transaction *tr);
call  *phone_search_call_by_reinv_trans(phone *p, ksip_transaction *tr);
call  *phone_search_call_by_dialog_uas(phone *p, ksip_message *request);
call  *phone_search_call_by_dialog_uac(phone *p, ksip_message *response);
ct_session *phone_search_ct_session_by_transaction(phone *p, ksip_transaction *tr);
ct_session *phone_search_ct_session_by_dialog_uac(phone *p, ksip_message *response);
ct_session *phone_search_ct_session_by_dialog_uas(phone *p, ksip_message *request);
ct_session *phone_search_ct_session_by_call(phone *p, call *c);

/* Unlinks every finished transaction from the stack and frees it, oldest first; 0. */
int phone_trans_remove(phone *p);

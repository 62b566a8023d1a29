/*
 * csp_expr - what server pages compute with: expressions and conditions.
 * All values are texts of at most 127 characters; numbers are read from them as needed.
 * Operators have no precedence: '1 + 2 * 3' is (1 + 2) * 3.
 *
 * The trap: an expression's value lives in a buffer of this module and is overwritten by the
 * next evaluation.  Copy it (or write it out) before evaluating anything else.
 */
#pragma once

#include <cstddef>

struct csp_page;

/* Operator codes, as get_op returns them and the failure messages show them. */
constexpr int CSP_OP_EQ     = 129;   /* "="  */
constexpr int CSP_OP_NE     = 130;   /* "!=" */
constexpr int CSP_OP_GE     = 131;   /* "-ge" */
constexpr int CSP_OP_GT     = 132;   /* "-gt", or "-g" alone */
constexpr int CSP_OP_LE     = 133;   /* "-le" */
constexpr int CSP_OP_LT     = 134;   /* "-lt", or "-l" alone */
constexpr int CSP_OP_ADD    = 135;
constexpr int CSP_OP_SUB    = 136;
constexpr int CSP_OP_MUL    = 137;
constexpr int CSP_OP_DIV    = 138;
constexpr int CSP_OP_CONCAT = 139;   /* "#" */
constexpr int CSP_OP_NOT    = 12;    /* the leading '!', in its failure message */

/* The value of the expression text, or NULL when it fails: a bad operand, a missing operator,
 * arithmetic or ordering on a text that is no integer, a division by zero, a result out of
 * range, or '?' without ':' (all but the first and last write a message). */
const char *eval_expr(csp_page *page, const char *text);

/* The same over the first len characters of text. */
const char *eval_expr_len(csp_page *page, const char *text, size_t len);

/* The value of a condition: 0 false, anything else true.  Terms are literal words or
 * '$(expression)'; '!' negates a term; "&&" and "||" combine strictly left to right.  An
 * expression that fails writes "eval_expr() failed" and counts as 0.  Cannot fail. */
long eval_cond(csp_page *page, const char *text);

/* The operator at the start of text (after white space): its code with *rest just after it,
 * or 0 when none stands there. */
int get_op(const char *text, const char **rest);

/* 0 with *value when text, without white space at both ends, reads completely as a number
 * with an optional sign (decimal, "0x" hexadecimal, leading-0 octal) that fits a long; -1
 * otherwise. */
int csp_read_integer(const char *text, long *value);

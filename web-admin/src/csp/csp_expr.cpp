/*
 * csp_expr - expressions and conditions of server pages.
 * Sections: reading operands; operators; expressions; conditions.
 *
 * The evaluator works in two process-wide value buffers, the accumulator (the running value,
 * then the result) and the operand.  A choice evaluates its branch with the same buffers,
 * which is sound because the text left of the '?' has been used up by then.  Every scan is
 * bounded by an end pointer, so a branch is evaluated in place, without a copy.
 *
 * Integer arithmetic is done in long; a result that does not fit, and a division by zero,
 * fail the expression instead of wrapping or trapping.
 */
#include "csp/csp_expr.h"

#include "csp/csp_module.h"
#include "csp/csp_page.h"
#include "util/msgcat.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

static const char *skip_space(const char *p, const char *end);
static const char *read_operand(csp_page *page, const char *p, const char *end, char *out);
static const char *read_quoted(const char *p, const char *end, char *out, size_t size);
static const char *number_end(const char *p, const char *end);
static void        set_value(char *out, const char *text, size_t len);
static int         op_read(const char *p, const char *end, const char **rest);
static int         do_op(int op, char *acc, const char *operand);
static int         do_compare(int op, char *acc, const char *operand);
static int         do_arith(int op, char *acc, const char *operand);
static const char *eval_range(csp_page *page, const char *p, const char *end);
static const char *eval_choice(csp_page *page, const char *p, const char *end);
static int         value_true(const char *text);
static long        cond_term(csp_page *page, const char **pp);

static char expr_acc[CSP_VALUE_SIZE];       /* the value so far, and the result */
static char expr_operand[CSP_VALUE_SIZE];   /* the operand right of an operator */

/* ---------------------------------------------------------------------------------------------
 * Reading operands
 */

static const char *skip_space(const char *p, const char *end)
{
    while (p < end && isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

static void set_value(char *out, const char *text, size_t len)
{
    if (len > CSP_VALUE_SIZE - 1)
        len = CSP_VALUE_SIZE - 1;
    memmove(out, text, len);
    out[len] = '\0';
}

static int is_name_char(int c)
{
    return isalnum(c) || c == '_' || c == '.';
}

/* Reads one operand at p into out.  The text after it, or NULL when no operand starts there. */
static const char *read_operand(csp_page *page, const char *p, const char *end, char *out)
{
    p = skip_space(p, end);
    if (p == end)
        return nullptr;
    unsigned char c = static_cast<unsigned char>(*p);

    if (c == '"' || c == '\'') {
        char text[CSP_LINE_SIZE];                  /* a quoted text is never longer than a line */
        p = read_quoted(p + 1, end, text, sizeof text);
        const char *value = c == '"' ? webadmin::gettext(text) : text;
        set_value(out, value, strlen(value));
        return p;
    }
    if (isdigit(c)) {
        const char *e = number_end(p, end);
        set_value(out, p, static_cast<size_t>(e - p));
        return e;
    }
    if (!isalpha(c) && c != '_' && c != '@')
        return nullptr;

    const char *start = p++;
    while (p < end && is_name_char(static_cast<unsigned char>(*p)))
        p++;
    /* A name longer than any value may be cannot name anything; cutting it could name
     * something else. */
    size_t len = static_cast<size_t>(p - start);
    out[0] = '\0';
    if (len < CSP_VALUE_SIZE) {
        char name[CSP_VALUE_SIZE];
        memcpy(name, start, len);
        name[len] = '\0';
        const char *value = csp_getvar(page, name);
        if (value)
            set_value(out, value, strlen(value));
    }
    return p;
}

/* The text of a quoted operand, p being just after its opening quote p[-1].  Returns the text
 * after the closing quote (or end). */
static const char *read_quoted(const char *p, const char *end, char *out, size_t size)
{
    char quote = p[-1];
    size_t n = 0;
    while (p < end && *p != quote) {
        char c = *p++;
        if (c == '\\') {
            if (p == end)
                break;                             /* a backslash at the very end ends it */
            c = *p++;
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
        if (n < size - 1)
            out[n++] = c;
    }
    out[n] = '\0';
    return p < end ? p + 1 : p;
}

/* The end of the number written at p, as strtol with base 0 would read it. */
static const char *number_end(const char *p, const char *end)
{
    if (p[0] == '0' && end - p > 2 && (p[1] == 'x' || p[1] == 'X') &&
        isxdigit(static_cast<unsigned char>(p[2]))) {
        p += 2;
        while (p < end && isxdigit(static_cast<unsigned char>(*p)))
            p++;
        return p;
    }
    if (p[0] == '0') {
        p++;
        while (p < end && *p >= '0' && *p <= '7')
            p++;
        return p;
    }
    while (p < end && isdigit(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

int csp_read_integer(const char *text, long *value)
{
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    size_t len = strlen(text);
    while (len > 0 && isspace(static_cast<unsigned char>(text[len - 1])))
        len--;
    if (len == 0 || len >= CSP_LINE_SIZE)
        return -1;
    char buf[CSP_LINE_SIZE];
    memcpy(buf, text, len);
    buf[len] = '\0';
    /* strtol would pass white space after a sign: "- 5" is no number */
    if (isspace(static_cast<unsigned char>(buf[(buf[0] == '-' || buf[0] == '+') ? 1 : 0])))
        return -1;
    char *e;
    errno = 0;
    long v = strtol(buf, &e, 0);
    if (errno == ERANGE || e == buf || *e != '\0')
        return -1;
    *value = v;
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Operators
 */

int get_op(const char *text, const char **rest)
{
    return op_read(text, text + strlen(text), rest);
}

static int op_read(const char *p, const char *end, const char **rest)
{
    p = skip_space(p, end);
    if (p == end)
        return 0;
    char next = p + 1 < end ? p[1] : '\0';
    int op = 0, len = 1;
    switch (*p) {
    case '=': op = CSP_OP_EQ; break;
    case '!': if (next == '=') { op = CSP_OP_NE; len = 2; } break;
    case '+': op = CSP_OP_ADD; break;
    case '*': op = CSP_OP_MUL; break;
    case '/': op = CSP_OP_DIV; break;
    case '#': op = CSP_OP_CONCAT; break;
    case '-': {
        char third = p + 2 < end ? p[2] : '\0';
        if (next == 'g') {
            op = third == 'e' ? CSP_OP_GE : CSP_OP_GT;
            len = third == 'e' || third == 't' ? 3 : 2;
        } else if (next == 'l') {
            op = third == 'e' ? CSP_OP_LE : CSP_OP_LT;
            len = third == 'e' || third == 't' ? 3 : 2;
        } else {
            op = CSP_OP_SUB;
        }
        break;
    }
    default: break;
    }
    if (op)
        *rest = p + len;
    return op;
}

/* Applies op to the accumulator acc and operand, leaving the result in acc.  0, or -1 when
 * the operation is not defined on these values. */
static int do_op(int op, char *acc, const char *operand)
{
    if (op == CSP_OP_CONCAT) {
        size_t have = strlen(acc);
        set_value(acc + have, operand, strnlen(operand, CSP_VALUE_SIZE - 1 - have));
        return 0;
    }
    if (op >= CSP_OP_EQ && op <= CSP_OP_LT)
        return do_compare(op, acc, operand);
    return do_arith(op, acc, operand);
}

static int do_compare(int op, char *acc, const char *operand)
{
    bool same = strncmp(acc, operand, CSP_VALUE_SIZE) == 0;
    long a, b;
    bool ints = csp_read_integer(acc, &a) == 0 && csp_read_integer(operand, &b) == 0;
    bool r;
    switch (op) {
    case CSP_OP_EQ: r = same || (ints && a == b); break;
    case CSP_OP_NE: r = !same && (!ints || a != b); break;
    default:
        if (same && (op == CSP_OP_GE || op == CSP_OP_LE)) {
            r = true;
            break;
        }
        if (!ints)
            return -1;
        r = op == CSP_OP_GE ? a >= b : op == CSP_OP_GT ? a > b : op == CSP_OP_LE ? a <= b : a < b;
        break;
    }
    strcpy(acc, r ? "1" : "0");
    return 0;
}

static int do_arith(int op, char *acc, const char *operand)
{
    long a, b, r;
    if (csp_read_integer(acc, &a) < 0 || csp_read_integer(operand, &b) < 0)
        return -1;
    bool overflow;
    switch (op) {
    case CSP_OP_ADD: overflow = __builtin_add_overflow(a, b, &r); break;
    case CSP_OP_SUB: overflow = __builtin_sub_overflow(a, b, &r); break;
    case CSP_OP_MUL: overflow = __builtin_mul_overflow(a, b, &r); break;
    case CSP_OP_DIV:
        /* no result for a zero divisor, and LONG_MIN / -1 does not fit */
        overflow = b == 0 || (b == -1 && a == LONG_MIN);
        r = overflow ? 0 : a / b;
        break;
    default: return -1;
    }
    if (overflow)
        return -1;
    snprintf(acc, CSP_VALUE_SIZE, "%ld", r);
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Expressions
 */

const char *eval_expr(csp_page *page, const char *text)
{
    return eval_range(page, text, text + strlen(text));
}

const char *eval_expr_len(csp_page *page, const char *text, size_t len)
{
    return eval_range(page, text, text + strnlen(text, len));
}

static const char *eval_range(csp_page *page, const char *p, const char *end)
{
    p = skip_space(p, end);
    if (p < end && *p == '!') {
        p = read_operand(page, p + 1, end, expr_acc);
        if (!p)
            return nullptr;
        long v;
        if (csp_read_integer(expr_acc, &v) < 0) {
            fprintf(stderr, "do op(%d, %s, NULL, %s) failed\n", CSP_OP_NOT, expr_acc, expr_acc);
            return nullptr;
        }
        strcpy(expr_acc, v == 0 ? "1" : "0");
    } else if (!(p = read_operand(page, p, end, expr_acc))) {
        return nullptr;
    }

    int op = 0;
    for (;;) {
        p = skip_space(p, end);
        if (p == end)
            return expr_acc;
        if (*p == '?')
            return eval_choice(page, p + 1, end);
        const char *rest;
        int next = op_read(p, end, &rest);
        if (!next) {
            fprintf(stderr, "get op(%.*s, %d) failed\n", static_cast<int>(end - p), p, op);
            return nullptr;
        }
        op = next;
        if (!(p = read_operand(page, rest, end, expr_operand)))
            return nullptr;
        if (do_op(op, expr_acc, expr_operand) < 0) {           /* acc is left as it was */
            fprintf(stderr, "do op(%d, %s, %s, %s) failed\n", op, expr_acc, expr_operand,
                    expr_acc);
            return nullptr;
        }
    }
}

/* The branch of a choice, p being just after its '?'.  The true branch ends at the next ':',
 * so it holds none; the false branch runs to the end and may choose again. */
static const char *eval_choice(csp_page *page, const char *p, const char *end)
{
    const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(end - p)));
    if (!colon)
        return nullptr;
    if (value_true(expr_acc))
        return eval_range(page, p, colon);
    return eval_range(page, colon + 1, end);
}

static int value_true(const char *text)
{
    long v;
    if (csp_read_integer(text, &v) == 0)
        return v != 0;
    return text[0] != '\0';
}

/* ---------------------------------------------------------------------------------------------
 * Conditions
 */

long eval_cond(csp_page *page, const char *text)
{
    const char *p = text;
    long result = 0;
    int op = 0;                                    /* 0, '&' or '|' before the next term */
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    while (*p) {
        long v = cond_term(page, &p);
        if (op == '&')
            result = result && v;
        else if (op == '|')
            result = result || v;
        else
            result = v;
        op = 0;
        while (isspace(static_cast<unsigned char>(*p)))
            p++;
        if ((p[0] == '&' && p[1] == '&') || (p[0] == '|' && p[1] == '|')) {
            op = p[0];
            p += 2;
            while (isspace(static_cast<unsigned char>(*p)))
                p++;
        }
    }
    return result;
}

/* One term: '!' and a '$(expression)' or a literal word.  Its value, *pp moved past it. */
static long cond_term(csp_page *page, const char **pp)
{
    const char *p = *pp;
    bool negate = *p == '!';
    if (negate)
        p++;

    char word[CSP_LINE_SIZE];                      /* a word is judged whole, never cut */
    const char *value = word;
    if (p[0] == '$' && p[1] == '(') {
        const char *close = strchr(p + 2, ')');
        size_t len = close ? static_cast<size_t>(close - (p + 2)) : strlen(p + 2);
        value = eval_expr_len(page, p + 2, len);
        if (!value) {
            fputs("eval_expr() failed", stderr);
            value = "";
        }
        p = close ? close + 1 : p + 2 + len;
    } else {
        const char *start = p;
        while (*p && !isspace(static_cast<unsigned char>(*p)))
            p++;
        size_t len = static_cast<size_t>(p - start);
        if (len > sizeof word - 1)
            len = sizeof word - 1;
        memcpy(word, start, len);
        word[len] = '\0';
    }
    *pp = p;

    long v;
    if (csp_read_integer(value, &v) < 0)
        v = value[0] != '\0';
    return negate ? v == 0 : v;
}

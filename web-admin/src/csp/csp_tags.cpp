/*
 * csp_tags - the control tags of server pages.
 * Sections: dispatch; branches; loops; locals and assignments; calls; include, output, exit
 * and trace; gain.
 *
 * While a branch is skipped only the tags that keep the nesting act (if, elif, else, endif,
 * for, done) and include, whose page is read through so that its errors still count; every
 * other tag succeeds without doing anything.
 *
 * The messages are the engine's own diagnostics; several have no line feed, and the scanner's
 * "process control tag failed!" follows them on the same line.
 */
#include "csp/csp_page.h"

#include "csp/csp_expr.h"
#include "csp/csp_log.h"
#include "csp/csp_module.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

static int         tag_if(csp_page *page, const char *text);
static int         tag_elif(csp_page *page, const char *text);
static int         tag_else(csp_page *page, const char *text);
static int         tag_endif(csp_page *page, const char *text);
static int         tag_for(csp_page *page, const char *text);
static int         tag_done(csp_page *page, const char *text);
static int         tag_local(csp_page *page, const char *text);
static int         tag_set(csp_page *page, const char *text);
static int         tag_call(csp_page *page, const char *text);
static int         tag_include(csp_page *page, const char *text);
static int         tag_output(csp_page *page, const char *text);
static int         tag_exit(csp_page *page, const char *text);
static int         tag_trace(csp_page *page, const char *text);
static int         tag_gain(csp_page *page, const char *text);

static const char *skip_space(const char *p);
static void        copy_trimmed(char *out, size_t size, const char *start, const char *end);
static const char *read_local_name(const char *p, char *name);
static int         read_value(csp_page *page, const char *p, char *out);
static csp_ctl    *ctl_push(csp_page *page);
static void        ctl_pop(csp_page *page);
static int         for_parse(csp_page *page, csp_ctl *c, const char *p);
static int         for_number(csp_page *page, const char **pp, const char *what,
                              const char *not_numeric, bool signed_ok, int *out);
static int         call_args(csp_page *page, const char *p, char *buf, size_t size, char **args);
static int         include_run(csp_page *page, csp_input *in);
static const char *url_filter(csp_page *page, const char *text, int length);

struct tag_row {
    const char  *name;
    int        (*run)(csp_page *page, const char *text);
    bool         while_skipping;   /* runs while a branch is skipped */
};

static const tag_row tag_rows[] = {
    { "if",      tag_if,      true  },
    { "elif",    tag_elif,    true  },
    { "else",    tag_else,    true  },
    { "endif",   tag_endif,   true  },
    { "for",     tag_for,     true  },   /* pushes an empty entry for its done */
    { "done",    tag_done,    true  },
    { "local",   tag_local,   false },
    { "gain",    tag_gain,    false },
    { "set",     tag_set,     false },
    { "call",    tag_call,    false },
    { "include", tag_include, true  },
    { "output",  tag_output,  false },
    { "exit",    tag_exit,    false },
    { "trace",   tag_trace,   false },
};

/* ---------------------------------------------------------------------------------------------
 * Dispatch
 */

int process_ctrl_tag(csp_page *page, const char *text)
{
    const char *p = skip_space(text);
    if (!isalpha(static_cast<unsigned char>(*p))) {
        CSP_LOG("process_ctrl_tag", "invalid tag name: %s", p);
        return -1;
    }
    const char *name = p;
    while (isalpha(static_cast<unsigned char>(*p)))
        p++;
    size_t len = static_cast<size_t>(p - name);
    if (*p && !isspace(static_cast<unsigned char>(*p))) {
        CSP_LOG("process_ctrl_tag", "trailing charator: %c", *p);
        return -1;
    }
    p = skip_space(p);

    for (const tag_row &row : tag_rows) {
        if (strlen(row.name) != len || strncmp(row.name, name, len) != 0)
            continue;
        if (page->skip && !row.while_skipping)
            return 0;
        return row.run(page, p);
    }
    fprintf(stderr, "unkown control tag: \"%.*s\"\n", static_cast<int>(len), name);
    return -1;
}

static const char *skip_space(const char *p)
{
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

/* The text from start to end without white space at both ends, cut to fit size. */
static void copy_trimmed(char *out, size_t size, const char *start, const char *end)
{
    while (start < end && isspace(static_cast<unsigned char>(*start)))
        start++;
    while (end > start && isspace(static_cast<unsigned char>(end[-1])))
        end--;
    size_t len = static_cast<size_t>(end - start);
    if (len > size - 1)
        len = size - 1;
    memcpy(out, start, len);
    out[len] = '\0';
}

/* A local's name as the for and local tags read it: after white space, one character
 * whatever it is, then letters, digits and '_', CSP_NAME_SIZE characters in all.  name has
 * room for CSP_NAME_SIZE + 1.  Returns the text after the name. */
static const char *read_local_name(const char *p, char *name)
{
    p = skip_space(p);
    size_t n = 0;
    if (*p)
        name[n++] = *p++;
    while (n < CSP_NAME_SIZE && (isalnum(static_cast<unsigned char>(*p)) || *p == '_'))
        name[n++] = *p++;
    name[n] = '\0';
    return p;
}

/* The value after ":=" of the local, set and gain tags: '$(expression)' up to the next ')'
 * (or the end of the tag), otherwise the rest of the tag as it stands, without white space at
 * its ends.  out holds CSP_VALUE_SIZE.  0, or -1 when the expression fails. */
static int read_value(csp_page *page, const char *p, char *out)
{
    p = skip_space(p);
    if (p[0] != '$' || p[1] != '(') {
        copy_trimmed(out, CSP_VALUE_SIZE, p, p + strlen(p));
        return 0;
    }
    const char *close = strchr(p + 2, ')');
    size_t len = close ? static_cast<size_t>(close - (p + 2)) : strlen(p + 2);
    const char *value = eval_expr_len(page, p + 2, len);
    if (!value)
        return -1;
    snprintf(out, CSP_VALUE_SIZE, "%s", value);
    return 0;
}

static csp_ctl *ctl_push(csp_page *page)
{
    csp_ctl *c = page->ctl_top ? page->ctl_top + 1 : page->ctl_stack;
    if (c == page->ctl_stack + CSP_CTL_MAX)
        return nullptr;
    memset(c, 0, sizeof *c);
    page->ctl_top = c;
    return c;
}

static void ctl_pop(csp_page *page)
{
    if (page->ctl_top)
        page->ctl_top = page->ctl_top == page->ctl_stack ? nullptr : page->ctl_top - 1;
}

/* ---------------------------------------------------------------------------------------------
 * Branches
 */

static int tag_if(csp_page *page, const char *text)
{
    csp_ctl *c = ctl_push(page);
    if (!c) {
        fputs("to many nested control", stderr);
        return -1;
    }
    c->kind = CSP_CTL_IF;
    if (page->skip) {
        c->state = -1;                             /* the whole if lies in a skipped region */
        return 0;
    }
    if (eval_cond(page, text)) {
        c->state = 1;
    } else {
        c->state = 0;
        page->skip = 1;
    }
    return 0;
}

static int tag_elif(csp_page *page, const char *text)
{
    csp_ctl *c = page->ctl_top;
    if (!c || c->kind != CSP_CTL_IF) {
        fputs("elif not match", stderr);
        return -1;
    }
    if (c->state == -1)
        return 0;
    page->skip = 1;
    if (c->state == 1)
        return 0;                                  /* an earlier branch was taken */
    if (eval_cond(page, text)) {
        c->state = 1;
        page->skip = 0;
    }
    return 0;
}

static int tag_else(csp_page *page, const char *text)
{
    (void)text;
    csp_ctl *c = page->ctl_top;
    if (!c || c->kind != CSP_CTL_IF) {
        fputs("else not match", stderr);
        return -1;
    }
    if (c->state != -1)
        page->skip = c->state == 1;
    return 0;
}

static int tag_endif(csp_page *page, const char *text)
{
    (void)text;
    csp_ctl *c = page->ctl_top;
    if (!c || c->kind != CSP_CTL_IF) {
        fputs("endif not match", stderr);
        return -1;
    }
    int state = c->state;
    ctl_pop(page);
    if (state != -1)
        page->skip = 0;
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Loops
 *
 * A loop does not keep its body: the for tag remembers where the text after it starts in the
 * source, and each done that goes on seeks back there.  The rest of the done's own line is
 * still scanned first.
 */

static int tag_for(csp_page *page, const char *text)
{
    csp_ctl *c = ctl_push(page);
    if (!c) {
        fputs("too many nested control", stderr);
        return -1;
    }
    c->kind = CSP_CTL_FOR;
    if (page->skip)
        return 0;                                  /* step 0: its done pops it */
    if (for_parse(page, c, text) < 0) {
        ctl_pop(page);
        return -1;
    }
    return 0;
}

static int for_parse(csp_page *page, csp_ctl *c, const char *p)
{
    char name[CSP_NAME_SIZE + 1];
    p = read_local_name(p, name);
    csp_local *var = csp_local_find(page, name);
    if (!var && !(var = csp_local_add(page, name))) {
        fputs("too many local varialbe", stderr);
        return -1;
    }
    p = skip_space(p);
    if (*p != '=') {
        fputs("= expected!", stderr);
        return -1;
    }
    p++;

    int start, to, step = 1;
    if (for_number(page, &p, "for", nullptr, false, &start) < 0)
        return -1;
    p = skip_space(p);
    if (strncmp(p, "to", 2) != 0) {
        fputs("'to' expected", stderr);
        return -1;
    }
    p += 2;
    if (for_number(page, &p, "to", "'to' must follow a numeric expression", false, &to) < 0)
        return -1;
    p = skip_space(p);
    if (*p) {
        if (strncmp(p, "step", 4) != 0)
            return -1;
        p += 4;
        if (for_number(page, &p, "step", "'step' must follow a numeric expression", true,
                       &step) < 0)
            return -1;                             /* what follows the step is ignored */
    }
    if (step == 0 || (start < to && step < 0) || (start > to && step > 0))
        return -1;                                 /* the loop would never run */

    snprintf(var->value, sizeof var->value, "%d", start);
    c->state = start;
    c->to = to;
    c->step = step;
    c->var = var;
    c->position = page->input->ops->tell(page->input) - static_cast<long>(strlen(page->cursor));
    return 0;
}

/* One number of a for tag, after white space: written with digits (and a sign when
 * signed_ok), or '$(expression)' whose value must be an integer.  Values outside an int fail
 * the tag rather than wrap.  0 with *out, *pp moved past it; -1 otherwise. */
static int for_number(csp_page *page, const char **pp, const char *what,
                      const char *not_numeric, bool signed_ok, int *out)
{
    const char *p = skip_space(*pp);
    long v;
    bool sign = *p == '-' || *p == '+';
    if (isdigit(static_cast<unsigned char>(*p)) ||
        (signed_ok && sign && isdigit(static_cast<unsigned char>(p[1])))) {
        char *e;
        errno = 0;
        v = strtol(p, &e, 0);
        if (errno == ERANGE)
            return -1;
        p = e;
    } else if (p[0] == '$' && p[1] == '(') {
        const char *close = strchr(p + 2, ')');
        if (!close) {
            fputs(") missing!", stderr);
            return -1;
        }
        const char *value = eval_expr_len(page, p + 2, static_cast<size_t>(close - (p + 2)));
        if (!value)
            return -1;
        if (csp_read_integer(value, &v) < 0) {
            if (not_numeric)
                fputs(not_numeric, stderr);
            return -1;
        }
        p = close + 1;
    } else {
        CSP_LOG("process_ctrl_tag", "invalid %s statement: %s\n", what, p);
        return -1;
    }
    if (v < INT_MIN || v > INT_MAX)
        return -1;
    *out = static_cast<int>(v);
    *pp = p;
    return 0;
}

static int tag_done(csp_page *page, const char *text)
{
    (void)text;
    csp_ctl *c = page->ctl_top;
    if (!c || c->kind != CSP_CTL_FOR)
        return 0;
    int next;
    /* A loop up to INT_MAX ends instead of wrapping round and running for ever. */
    if (c->step == 0 || __builtin_add_overflow(c->state, c->step, &next) ||
        (c->step > 0 ? next > c->to : next < c->to)) {
        ctl_pop(page);
        return 0;
    }
    c->state = next;
    snprintf(c->var->value, sizeof c->var->value, "%d", next);
    page->input->ops->seek(page->input, c->position, SEEK_SET);
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Locals and assignments
 */

static int tag_local(csp_page *page, const char *text)
{
    char name[CSP_NAME_SIZE + 1];
    const char *p = read_local_name(text, name);
    if (csp_local_find(page, name)) {
        fprintf(stderr, "local variable \"%.32s\" already exist\n", name);
        return -1;
    }
    csp_local *l = csp_local_add(page, name);
    if (!l) {
        fputs("too many local varialbe\n", stderr);
        return -1;
    }
    p = skip_space(p);
    if (p[0] != ':' || p[1] != '=')
        return 0;                                  /* the rest of the tag is ignored */
    return read_value(page, p + 2, l->value);
}

static int tag_set(csp_page *page, const char *text)
{
    const char *p = skip_space(text);
    const char *start = p;
    if (!isalpha(static_cast<unsigned char>(*p)) && *p != '_' && *p != '@') {
        fputs("cannot get ident!\n", stderr);
        return -1;
    }
    p++;
    while (isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '.')
        p++;
    size_t len = static_cast<size_t>(p - start);
    if (len > CSP_VALUE_SIZE - 1) {                /* cut, it would set another name */
        fputs("cannot get ident!\n", stderr);
        return -1;
    }
    char name[CSP_VALUE_SIZE];
    memcpy(name, start, len);
    name[len] = '\0';

    p = skip_space(p);
    if (p[0] != ':' || p[1] != '=') {
        fputs("':=' required", stderr);
        return -1;
    }
    char value[CSP_VALUE_SIZE];
    if (read_value(page, p + 2, value) < 0) {
        fputs("eval_expr failed!\n", stderr);
        return -1;
    }
    return csp_setvar(page, name, value);
}

/* ---------------------------------------------------------------------------------------------
 * Calls
 */

constexpr size_t CSP_ARGS_SIZE = 256;   /* every argument of one call with its terminator */

static int tag_call(csp_page *page, const char *text)
{
    const char *colon = strchr(text, ':');
    char name[CSP_VALUE_SIZE];
    copy_trimmed(name, sizeof name, text, colon ? colon : text + strlen(text));

    char buf[CSP_ARGS_SIZE];
    char *args[CSP_ARGS_MAX + 1] = {};
    if (colon && call_args(page, colon + 1, buf, sizeof buf, args) < 0)
        return -1;

    int rc = csp_call_method(page, name, args);
    if (rc < 0) {
        const char *dot = strchr(name, '.');
        CSP_LOG("process_ctrl_tag", "function call %.*s.%s failed!\n",
                static_cast<int>(dot ? dot - name : static_cast<long>(strlen(name))), name,
                dot ? dot + 1 : "");
    }
    return rc;
}

/* Splits the argument text at its commas into buf and args (ended by NULL).  Quotes are
 * dropped but do not group; an expression's value is taken whole, commas and all.  0, or -1
 * when an expression fails, an eleventh argument starts or buf is too small. */
static int call_args(csp_page *page, const char *p, char *buf, size_t size, char **args)
{
    size_t n = 0, cur = 0;                         /* the text so far; where the current one began */
    int argc = 0;
    p = skip_space(p);
    while (*p) {
        if (p[0] == '$' && p[1] == '(') {
            const char *close = strchr(p + 2, ')');
            size_t len = close ? static_cast<size_t>(close - (p + 2)) : strlen(p + 2);
            const char *value = eval_expr_len(page, p + 2, len);
            if (!value)
                return -1;
            size_t vlen = strlen(value);
            if (n + vlen > size - 1)
                return -1;
            memcpy(buf + n, value, vlen);
            n += vlen;
            p = close ? close + 1 : p + 2 + len;
        } else if (*p == '"' || *p == '\'') {
            p++;
        } else if (*p == ',') {
            while (n > cur && isspace(static_cast<unsigned char>(buf[n - 1])))
                n--;
            if (n + 1 > size - 1)
                return -1;
            buf[n++] = '\0';
            args[argc++] = buf + cur;
            if (argc == CSP_ARGS_MAX)
                return -1;                         /* this comma starts an eleventh */
            cur = n;
            p = skip_space(p + 1);
        } else {
            if (n + 1 > size - 1)
                return -1;
            buf[n++] = *p++;
        }
    }
    while (n > cur && isspace(static_cast<unsigned char>(buf[n - 1])))
        n--;
    buf[n] = '\0';
    if (n > cur || argc > 0)                       /* 'a,' is 'a' and '' */
        args[argc++] = buf + cur;
    args[argc] = nullptr;
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Include, output, exit and trace
 */

static int tag_include(csp_page *page, const char *text)
{
    char path[CSP_LINE_SIZE];
    const char *p = skip_space(text);
    if (p[0] == '$' && p[1] == '(') {
        const char *close = strchr(p + 2, ')');
        size_t len = close ? static_cast<size_t>(close - (p + 2)) : strlen(p + 2);
        const char *value = eval_expr_len(page, p + 2, len);
        if (!value)
            return -1;
        snprintf(path, sizeof path, "%s", value);
    } else {
        copy_trimmed(path, sizeof path, p, p + strlen(p));
    }
    fprintf(stderr, "include %s\n", path);

    if (page->include_depth >= CSP_INCLUDE_MAX) {
        fprintf(stderr, "include %s: more than %d nested includes\n", path, CSP_INCLUDE_MAX);
        return -1;
    }
    char joined[CSP_INCLUDE_PATH];
    const char *open_path = path;
    if (path[0] != '/' && page->input->dir) {
        int n = snprintf(joined, sizeof joined, "%s/%s", page->input->dir, path);
        if (n < 0 || n >= static_cast<int>(sizeof joined))
            return 0;                              /* a cut path names another file */
        open_path = joined;
    }
    csp_input *in = csp_input_open(open_path);
    if (!in)
        return 0;
    return include_run(page, in);
}

/* Runs the included source in the including page's context.  The included page reads its
 * lines into page->line, so the rest of the including line is kept aside and put back. */
static int include_run(csp_page *page, csp_input *in)
{
    char saved_line[CSP_LINE_SIZE];
    memcpy(saved_line, page->line, sizeof saved_line);
    size_t cursor = static_cast<size_t>(page->cursor - page->line);
    csp_input *outer = page->input;

    page->input = in;
    page->include_depth++;
    int rc = csp_page_exec(page);
    page->include_depth--;
    in->ops->close(in);
    page->input = outer;

    memcpy(page->line, saved_line, sizeof saved_line);
    page->cursor = page->line + cursor;
    return rc;
}

static int tag_output(csp_page *page, const char *text)
{
    char mode[CSP_VALUE_SIZE];
    copy_trimmed(mode, sizeof mode, text, text + strlen(text));
    fprintf(stderr, "set output: %s\n", mode);
    if (strcasecmp(mode, "disable") == 0) {
        page->output_disabled = 1;
        fputs("disable output\n", stderr);
    } else if (strcasecmp(mode, "enable") == 0) {
        page->output_disabled = 0;
        fputs("enable output\n", stderr);
    } else if (strcasecmp(mode, "html-safe") == 0 || strcasecmp(mode, "xml-safe") == 0) {
        page->filter = xml_escape;
    } else if (strcasecmp(mode, "url-encoded") == 0) {
        page->filter = url_filter;
    } else if (strcasecmp(mode, "none") == 0) {
        page->filter = nullptr;
    } else {
        return -1;
    }
    return 0;
}

/* The filter slot's form of url_encode; values end at their NUL anyway. */
static const char *url_filter(csp_page *page, const char *text, int length)
{
    (void)length;
    return url_encode(page, text);
}

static int tag_exit(csp_page *page, const char *text)
{
    (void)page;
    (void)text;
    return 1;
}

static int tag_trace(csp_page *page, const char *text)
{
    fputs("trace: ", stderr);
    for (const char *p = text; *p;) {
        if (p[0] != '$' || p[1] != '(') {
            fputc(*p++, stderr);
            continue;
        }
        const char *close = strchr(p + 2, ')');
        if (!close)
            fputs("missing ')'\n", stderr);        /* the rest is the expression */
        size_t len = close ? static_cast<size_t>(close - (p + 2)) : strlen(p + 2);
        const char *value = eval_expr_len(page, p + 2, len);
        if (!value)
            return -1;
        fputs(value, stderr);
        p = close ? close + 1 : p + 2 + len;
    }
    fputc('\n', stderr);
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Gain
 */

static int tag_gain(csp_page *page, const char *text)
{
    printf("%s(): %d\n", "process_ctrl_tag", __LINE__);
    const char *p = skip_space(text);
    char target[CSP_VALUE_SIZE];
    size_t n = 0;
    if (*p)
        target[n++] = *p++;
    /* A longer target leaves name characters where ":=" is due, which fails the tag. */
    while (n < sizeof target - 1 &&
           (isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '.'))
        target[n++] = *p++;
    target[n] = '\0';
    printf("%s(): %d\n", "process_ctrl_tag", __LINE__);

    p = skip_space(p);
    if (p[0] != ':' || p[1] != '=') {
        fputs("':=' required", stderr);
        return -1;
    }
    char value[CSP_VALUE_SIZE];
    if (read_value(page, p + 2, value) < 0) {
        fputs("eval_expr failed!\n", stderr);
        return -1;
    }
    return dsp_gain_setting(target, value);
}

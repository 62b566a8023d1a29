/*
 * cspm_utils - the "utils" page module: the keyed digest, time arithmetic, translation, locale
 * switching, ranges, token splitting and the current time.
 * Times are the texts the "gettime" variable writes, "YYYY:DDD:HH:MM:SS:" in UTC; "timecmp"
 * walks two of them side by side, so both must have fields of the same widths.  For people,
 * "datetime" writes the same moment as "YYYY-MM-DD HH:MM:SS UTC".
 * The digest key is the store setting WEB_CRYPT_KEY (factory value "QTZ"): pages keep the
 * digests of passwords, so changing the key makes every stored digest stale.
 * "secret" is drawn once at start from the system's random source and lives only in this
 * process: the pages digest it with a time to sign their forms, and never write it out.
 */
#include "csp/csp_module.h"

#include "base/ptime.h"
#include "csp/csp_page.h"
#include "syscfg/syscfg.h"
#include "util/msgcat.h"
#include "util/sha1.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/random.h>

constexpr const char *UTILS_CRYPT_KEY_SETTING = "WEB_CRYPT_KEY";
constexpr const char *UTILS_CRYPT_KEY_DEFAULT = "QTZ";
constexpr int         UTILS_TIME_SIZE         = 24;   /* "YYYY:DDD:HH:MM:SS:" + NUL, and room */
constexpr int         UTILS_TIME_FIELDS       = 5;    /* year, day, hours, minutes, seconds */
constexpr int         UTILS_NUMBER_SIZE       = 24;   /* a long in decimal + NUL */
constexpr long        UTILS_FIELD_MAX         = 999999999;
constexpr size_t      UTILS_SECRET_BYTES      = 16;   /* written as 32 hexadecimal digits */

static int         cspm_utils_init(void);
static const char *utils_getvar(csp_page *page, const char *name);
static int         utils_setvar(csp_page *page, const char *name, const char *value);
static int         utils_crypt(csp_page *page, char **args);
static int         utils_timecmp(csp_page *page, char **args);
static int         utils_gettext(csp_page *page, char **args);
static int         utils_setlocale(csp_page *page, char **args);
static int         utils_get_lower(csp_page *page, char **args);
static int         utils_get_upper(csp_page *page, char **args);
static int         utils_parse_tokens(csp_page *page, char **args);
static int         put_result(csp_page *page, const char *var, const char *value);
static int         put_bound(csp_page *page, char **args, const char *what, int upper);
static void        read_range(const char *text, long *lower, long *upper);

static const csp_method cspm_utils_methods[] = {
    { "crypt",       utils_crypt },
    { "timecmp",     utils_timecmp },
    { "gettext",     utils_gettext },
    { "setlocale",   utils_setlocale },
    { "getLower",    utils_get_lower },
    { "getUpper",    utils_get_upper },
    { "parseTokens", utils_parse_tokens },
    { nullptr,       nullptr },
};

const csp_module cspm_utils = {
    .name    = "utils",
    .init    = cspm_utils_init,
    .getvar  = utils_getvar,
    .setvar  = utils_setvar,
    .methods = cspm_utils_methods,
};

static char utils_time[UTILS_TIME_SIZE];   /* the last "gettime" value */
static char utils_secret[2 * UTILS_SECRET_BYTES + 1];

/* The secret comes from the kernel's generator (waiting once for it to be ready at boot);
 * without it the module cannot start: forms signed with a guessable secret would be no guard. */
static int cspm_utils_init(void)
{
    uint8_t raw[UTILS_SECRET_BYTES];
    size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fprintf(stderr, "csp:%s():%d: no random source: %s\n", __func__, __LINE__, strerror(errno));
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < sizeof raw; i++)
        snprintf(utils_secret + 2 * i, 3, "%02x", raw[i]);
    return 0;
}

/* The calendar year with the day of the year: "%G" would give the ISO week-based year, which
 * differs around 1 January and would put timecmp out by a whole year. */
static const char *utils_getvar(csp_page *page, const char *name)
{
    (void)page;
    time_t now = ptime_seconds();
    struct tm tm;
    if (strcmp(name, "datetime") == 0) {
        if (!gmtime_r(&now, &tm)
            || strftime(utils_time, sizeof utils_time, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
            utils_time[0] = '\0';
        return utils_time;
    }
    if (strcmp(name, "secret") == 0)
        return utils_secret;
    if (strncmp(name, "gettime", 7) != 0)
        return nullptr;
    if (!gmtime_r(&now, &tm) || strftime(utils_time, sizeof utils_time, "%Y:%j:%H:%M:%S:", &tm) == 0)
        utils_time[0] = '\0';
    return utils_time;
}

static int utils_setvar(csp_page *page, const char *name, const char *value)
{
    (void)page;
    (void)name;
    (void)value;
    return 0;
}

/* A result goes to the named variable when there is one, else into the page. */
static int put_result(csp_page *page, const char *var, const char *value)
{
    if (var)
        return csp_setvar(page, var, value);
    csp_write(page, value, static_cast<int>(strlen(value)));
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * crypt and timecmp
 */

/* Every other byte of the digest: 20 hexadecimal digits that stored digests already use. */
static int utils_crypt(csp_page *page, char **args)
{
    if (!args[0] || !args[1])
        return -1;
    const char *key = getsyscfg(UTILS_CRYPT_KEY_SETTING);
    if (!key || !*key)
        key = UTILS_CRYPT_KEY_DEFAULT;
    uint8_t d[SHA_DIGEST];
    hmac_sha(args[0], strlen(args[0]), key, strlen(key), d);
    char hex[SHA_DIGEST + 1];
    for (size_t i = 0; i < SHA_DIGEST / 2; i++)
        snprintf(hex + 2 * i, 3, "%02x", d[2 * i]);
    return csp_setvar(page, args[1], hex);
}

/* The decimal number at the start of the n characters of text; 0 when there is none.  Kept
 * within nine digits, so the sum of the differences cannot overflow whatever a form sends. */
static long field_value(const char *text, size_t n)
{
    char buf[UTILS_NUMBER_SIZE];
    if (n > sizeof buf - 1)
        n = sizeof buf - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
    long v = strtol(buf, nullptr, 10);
    return v > UTILS_FIELD_MAX ? UTILS_FIELD_MAX : v < -UTILS_FIELD_MAX ? -UTILS_FIELD_MAX : v;
}

/* The fields of both texts end where both hold ':' at the same position; a field cut short
 * by the end of either text still counts, the fields after it are 0. */
static long long time_difference(const char *t1, const char *t2)
{
    long diff[UTILS_TIME_FIELDS] = {};
    long year1 = 0, year2 = 0;
    size_t start = 0, i = 0;
    for (int f = 0; f < UTILS_TIME_FIELDS; f++) {
        while (t1[i] && t2[i] && !(t1[i] == ':' && t2[i] == ':'))
            i++;
        long a = field_value(t1 + start, i - start);
        long b = field_value(t2 + start, i - start);
        if (f == 0) {
            year1 = a;
            year2 = b;
        }
        diff[f] = b - a;
        if (!t1[i] || !t2[i])
            break;
        start = ++i;
    }
    long earlier = diff[0] >= 0 ? year1 : year2;
    long long year_days = earlier % 4 == 0 ? 366 : 365;
    long long days = diff[0] * year_days + diff[1];
    return days * 86400 + diff[2] * 3600LL + diff[3] * 60LL + diff[4];
}

static int utils_timecmp(csp_page *page, char **args)
{
    if (!args[0] || !args[1] || !args[2])
        return -1;
    char text[UTILS_NUMBER_SIZE];
    snprintf(text, sizeof text, "%lld", time_difference(args[0], args[1]));
    return csp_setvar(page, args[2], text);
}

/* ---------------------------------------------------------------------------------------------
 * Translation and locale
 */

static int utils_gettext(csp_page *page, char **args)
{
    if (!args[0])
        return -1;
    fprintf(stderr, "gettext: \"%s\"\n", args[0]);
    return put_result(page, args[1], webadmin::gettext(args[0]));
}

static const struct {
    const char *name;
    int         category;
} locale_categories[] = {
    { "LC_ALL",      LC_ALL },      { "LC_COLLATE",  LC_COLLATE },
    { "LC_CTYPE",    LC_CTYPE },    { "LC_MESSAGES", LC_MESSAGES },
    { "LC_MONETARY", LC_MONETARY }, { "LC_NUMERIC",  LC_NUMERIC },
    { "LC_TIME",     LC_TIME },
};

/* A locale the machine does not have leaves the current one; that is no failure of the page. */
static int utils_setlocale(csp_page *page, char **args)
{
    (void)page;
    if (!args[0])
        return -1;
    int category = LC_MESSAGES;
    if (args[1]) {
        size_t i = 0;
        while (i < sizeof locale_categories / sizeof locale_categories[0]
               && strcmp(locale_categories[i].name, args[1]) != 0)
            i++;
        if (i == sizeof locale_categories / sizeof locale_categories[0])
            return -1;
        category = locale_categories[i].category;
    }
    setlocale(category, args[0]);
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Ranges and tokens
 */

/* 'a - b': the lower bound once a number is followed by more text, the upper one once '-'
 * and a second number follow it; anything less leaves the bound at 0. */
static void read_range(const char *text, long *lower, long *upper)
{
    *lower = *upper = 0;
    char *end;
    long a = strtol(text, &end, 0);
    if (end == text || *end == '\0')
        return;
    *lower = a;
    const char *p = end;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    if (*p != '-')
        return;
    p++;
    long b = strtol(p, &end, 0);
    if (end != p)
        *upper = b;
}

static int put_bound(csp_page *page, char **args, const char *what, int upper)
{
    if (!args[0])
        return -1;
    fprintf(stderr, "%s: %s\n", what, args[0]);
    long lower, up;
    read_range(args[0], &lower, &up);
    char text[UTILS_NUMBER_SIZE];
    snprintf(text, sizeof text, "%ld", upper ? up : lower);
    if (args[1])
        return csp_setvar(page, args[1], text);
    fprintf(stderr, "write: %s\n", text);
    csp_write(page, text, static_cast<int>(strlen(text)));
    return 0;
}

static int utils_get_lower(csp_page *page, char **args)
{
    return put_bound(page, args, "getLower", 0);
}

static int utils_get_upper(csp_page *page, char **args)
{
    return put_bound(page, args, "getUpper", 1);
}

/* Pieces beyond the last variable are dropped, variables beyond the last piece left alone. */
static int utils_parse_tokens(csp_page *page, char **args)
{
    if (!args[0] || !args[1])
        return -1;
    const char *p = args[0];
    const char *delims = args[1];
    for (char **var = args + 2; *var; var++) {
        p += strspn(p, delims);
        if (!*p)
            break;
        size_t n = strcspn(p, delims);
        char piece[CSP_VALUE_SIZE];
        snprintf(piece, sizeof piece, "%.*s", static_cast<int>(n), p);
        csp_setvar(page, *var, piece);
        p += n;
    }
    return 0;
}

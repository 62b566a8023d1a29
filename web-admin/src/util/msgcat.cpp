/*
 * msgcat - webadmin's own message catalogues.
 * Sections: the lookup and its cache; choosing the file from the locale list; loading and
 * checking a file; searching a loaded catalogue.
 *
 * Every number of the file is checked against the data before it is used: a table or string
 * that would reach past the end, or a string without its NUL, refuses the whole file, so the
 * search can run strcmp on the texts without bounds of its own.
 */
#include "util/msgcat.h"

#include "base/devpath.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webadmin {

static const char          *category_name(int category);
static textdomain_binding  *binding_find(const char *domain);
static int                  cache_hit(const char *domain, const char *category,
                                      const textdomain_binding *b);
static int                  cache_store(const char *domain, const char *category);
static int                  catalogue_find(textdomain_binding *b, const char *category,
                                           const char *domain);
static int                  catalogue_load(textdomain_binding *b, const char *file);
static void                 catalogue_discard(textdomain_binding *b);
static int                  catalogue_tables(textdomain_binding *b, bool swap);
static int                  table_fill(const textdomain_binding *b, bool swap, uint64_t table,
                                       uint32_t n, msgcat_string *out);
static const char          *catalogue_search(const textdomain_binding *b, const char *text);
static uint32_t             mo_word(const unsigned char *p, bool swap);
static ssize_t              read_full(int fd, void *buf, size_t len);

static char                 current_domainname[MSGCAT_NAME_MAX] = "messages";
static textdomain_binding  *bindings;          /* newest first; never freed */

/* The one-entry cache: which (domain, category, locale) was loaded last. */
static char                *cached_domain;
static char                *cached_category;
static char                 cached_locale[MSGCAT_NAME_MAX];
static char                 current_locale[MSGCAT_NAME_MAX];

static const char *const category_names[] = {
    "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES",
};

/* ---------------------------------------------------------------------------------------------
 * The lookup and its cache
 */

const char *gettext(const char *key)
{
    return dcngettext(nullptr, key, nullptr, 1, MSGCAT_LC_MESSAGES);
}

const char *dcngettext(const char *domain, const char *key, const char *plural,
                       unsigned long count, int category)
{
    printf("%s %s %s \n", domain ? domain : "-", key ? key : "-", plural ? plural : "-");

    const char *text = count == 1 ? key : plural;
    if (!text)
        return text;
    if (!domain)
        domain = current_domainname;
    const char *catname = category_name(category);
    if (!catname)
        return text;

    /* An empty LANG counts as unset, as it does for the C library. */
    const char *locale = getenv("LANG");
    if (!locale || !*locale)
        locale = setlocale(LC_MESSAGES, nullptr);
    if (!locale || strlen(locale) >= MSGCAT_NAME_MAX)
        return text;
    strlcpy(current_locale, locale, sizeof current_locale);

    textdomain_binding *b = binding_find(domain);
    if (!b) {
        std::string dir = devpath(MSGCAT_LOCALE_DIR);
        if (!bindtextdomain(domain, dir.c_str()))
            return text;
        b = binding_find(domain);
    }

    if (!cache_hit(domain, catname, b)) {
        if (catalogue_find(b, catname, domain) < 0)
            return text;                           /* the cache stays as it was */
        if (cache_store(domain, catname) < 0)
            return text;
    }
    const char *found = catalogue_search(b, text);
    return found ? found : text;
}

const char *bindtextdomain(const char *domain, const char *dir)
{
    if (!domain || !*domain || strlen(domain) >= MSGCAT_NAME_MAX)
        return nullptr;
    if (!dir || dir[0] != '/' || strlen(dir) >= MSGCAT_NAME_MAX)
        return nullptr;

    textdomain_binding *b = binding_find(domain);
    if (b) {
        strlcpy(b->dirName, dir, sizeof b->dirName);
        b->magic = 0;                              /* the next lookup loads from dir */
        return domain;
    }
    b = static_cast<textdomain_binding *>(calloc(1, sizeof *b));
    if (!b)
        return nullptr;
    strlcpy(b->domainName, domain, sizeof b->domainName);
    strlcpy(b->dirName, dir, sizeof b->dirName);
    b->next = bindings;
    bindings = b;
    return domain;
}

size_t strlcpy(char *dst, const char *src, size_t size)
{
    size_t len = strlen(src);
    if (size) {
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

static const char *category_name(int category)
{
    if (category < 0 || category >= static_cast<int>(sizeof category_names / sizeof category_names[0]))
        return nullptr;
    return category_names[category];
}

static textdomain_binding *binding_find(const char *domain)
{
    for (textdomain_binding *b = bindings; b; b = b->next)
        if (strcmp(b->domainName, domain) == 0)
            return b;
    return nullptr;
}

static int cache_hit(const char *domain, const char *category, const textdomain_binding *b)
{
    return cached_domain && cached_category && strcmp(cached_domain, domain) == 0 &&
           strcmp(cached_category, category) == 0 &&
           strcmp(cached_locale, current_locale) == 0 && b->magic != 0;
}

/* 0, or -1 when a copy cannot be made; the cache is then empty, so the next lookup loads. */
static int cache_store(const char *domain, const char *category)
{
    free(cached_domain);
    free(cached_category);
    cached_domain = strdup(domain);
    cached_category = strdup(category);
    if (!cached_domain || !cached_category) {
        free(cached_domain);
        free(cached_category);
        cached_domain = cached_category = nullptr;
        return -1;
    }
    strlcpy(cached_locale, current_locale, sizeof cached_locale);
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Choosing the file from the locale list
 */

/* Tries each element of the current locale list in turn.  0 once a file is loaded into b, -1
 * when "C"/"POSIX" comes first or no element names a usable file. */
static int catalogue_find(textdomain_binding *b, const char *category, const char *domain)
{
    std::string list = current_locale;
    std::string file;                              /* the last name built, for the message */
    size_t at = 0;

    for (;;) {
        size_t end = list.find(':', at);
        std::string elem = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (elem == "C" || elem == "POSIX")
            return -1;
        /* A '/' would let the locale text climb out of the directory. */
        if (!elem.empty() && elem.find('/') == std::string::npos && !strchr(category, '/') &&
            !strchr(domain, '/')) {
            file = std::string(b->dirName) + "/" + elem + "/" + category + "/" + domain + ".mo";
            struct stat st;
            if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                catalogue_load(b, file.c_str()) == 0) {
                fprintf(stderr, "map mo file: %s OK\n", file.c_str());
                return 0;
            }
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (!file.empty())
        fprintf(stderr, "map mo file: %s FAILED!\n", file.c_str());
    return -1;
}

/* ---------------------------------------------------------------------------------------------
 * Loading and checking a file
 */

/* Reads file into b and checks its tables.  0, or -1 with b left without a catalogue. */
static int catalogue_load(textdomain_binding *b, const char *file)
{
    catalogue_discard(b);

    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_size < MSGCAT_FILE_MIN ||
        st.st_size > MSGCAT_FILE_MAX) {
        close(fd);
        return -1;
    }

    unsigned char head[8];
    if (read_full(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head)) {
        close(fd);
        return -1;
    }
    uint32_t magic = mo_word(head, false);
    if (magic != MSGCAT_MAGIC && magic != MSGCAT_MAGIC_SWAP) {
        close(fd);
        return -1;
    }
    bool swap = magic == MSGCAT_MAGIC_SWAP;
    uint32_t revision = mo_word(head + 4, swap);
    if (revision != 0) {
        close(fd);
        return -1;
    }

    size_t size = static_cast<size_t>(st.st_size);
    b->moData = static_cast<unsigned char *>(malloc(size));
    if (!b->moData) {
        close(fd);
        return -1;
    }
    if (lseek(fd, 0, SEEK_SET) < 0 || read_full(fd, b->moData, size) != static_cast<ssize_t>(size)) {
        if (errno == 0)
            errno = EIO;                           /* the file shrank under us */
        fprintf(stderr, "read mo file failed: %m\n");
        close(fd);
        catalogue_discard(b);
        return -1;
    }
    close(fd);
    b->moSize = static_cast<int>(size);

    if (catalogue_tables(b, swap) < 0) {
        catalogue_discard(b);
        return -1;
    }
    b->revision = revision;
    b->magic = magic;
    return 0;
}

static void catalogue_discard(textdomain_binding *b)
{
    free(b->moData);
    free(b->keys);
    free(b->translations);
    b->moData = nullptr;
    b->keys = b->translations = nullptr;
    b->moSize = 0;
    b->count = 0;
    b->magic = 0;
    b->revision = 0;
}

/* Fills one table of string records from the file's table at offset table, which the caller
 * has checked to lie inside the data.  0, or -1 when one of its strings does not. */
static int table_fill(const textdomain_binding *b, bool swap, uint64_t table, uint32_t n,
                      msgcat_string *out)
{
    uint64_t size = static_cast<uint64_t>(b->moSize);
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *e = b->moData + table + 8ull * i;
        uint64_t len = mo_word(e, swap);
        uint64_t off = mo_word(e + 4, swap);
        if (off >= size || off + len + 1 > size)
            return -1;
        /* The texts are used as C strings: without its NUL a string would run off the data. */
        if (b->moData[off + len] != '\0')
            return -1;
        out[i].length = static_cast<uint32_t>(len);
        out[i].text = reinterpret_cast<const char *>(b->moData + off);
    }
    return 0;
}

static int catalogue_tables(textdomain_binding *b, bool swap)
{
    uint32_t n = mo_word(b->moData + 8, swap);
    uint32_t keys_at = mo_word(b->moData + 12, swap);
    uint32_t trans_at = mo_word(b->moData + 16, swap);

    /* Both tables must fit before anything is allocated for them: a huge N is refused here
     * instead of becoming a huge allocation. */
    uint64_t size = static_cast<uint64_t>(b->moSize);
    if (keys_at + 8ull * n > size || trans_at + 8ull * n > size)
        return -1;
    b->keys = static_cast<msgcat_string *>(calloc(n ? n : 1, sizeof *b->keys));
    b->translations = static_cast<msgcat_string *>(calloc(n ? n : 1, sizeof *b->translations));
    if (!b->keys || !b->translations)
        return -1;
    if (table_fill(b, swap, keys_at, n, b->keys) < 0 ||
        table_fill(b, swap, trans_at, n, b->translations) < 0)
        return -1;
    b->count = n;
    return 0;
}

static uint32_t mo_word(const unsigned char *p, bool swap)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return swap ? __builtin_bswap32(w) : w;
}

static ssize_t read_full(int fd, void *buf, size_t len)
{
    size_t done = 0;
    errno = 0;
    while (done < len) {
        ssize_t n = read(fd, static_cast<char *>(buf) + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -1 : static_cast<ssize_t>(done);
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

/* ---------------------------------------------------------------------------------------------
 * Searching a loaded catalogue
 */

/* Binary search with the lower end kept at the last middle: it stops when the middle repeats,
 * which is also how a text missing from the table ends. */
static const char *catalogue_search(const textdomain_binding *b, const char *text)
{
    long lo = 0, hi = static_cast<long>(b->count), last = -1;
    for (;;) {
        long mid = (lo + hi) / 2;
        if (mid == last || mid < 0 || mid >= static_cast<long>(b->count))
            return nullptr;
        last = mid;
        int cmp = strcmp(text, b->keys[mid].text);
        if (cmp == 0)
            return b->translations[mid].text;
        if (cmp < 0)
            hi = mid;
        else
            lo = mid;
    }
}

}  // namespace webadmin

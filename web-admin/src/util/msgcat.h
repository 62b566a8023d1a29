/*
 * msgcat - webadmin's own message catalogues (the MO files msgfmt writes, either byte order).
 * A lookup picks the catalogue from LANG (a ':' list, "C" or "POSIX" meaning untranslated),
 * loads it once into its domain's binding and binary-searches it in place.  These names would
 * clash with the C library's, so they live in the webadmin namespace.
 * A returned translation points into the loaded catalogue: it stays valid only until the next
 * lookup loads another file into the same domain (another locale, or a new binding directory).
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace webadmin {

constexpr size_t   MSGCAT_NAME_MAX    = 4095;          /* domain, directory and locale buffers */
constexpr int      MSGCAT_LC_MESSAGES = 5;             /* the category gettext uses */
constexpr uint32_t MSGCAT_MAGIC       = 0x950412de;    /* as read when the byte order matches */
constexpr uint32_t MSGCAT_MAGIC_SWAP  = 0xde120495;    /* written on the other byte order */
constexpr long     MSGCAT_FILE_MIN    = 20;            /* magic, revision, N, O, T */
constexpr long     MSGCAT_FILE_MAX    = 65536;         /* bounds what one catalogue may take */
constexpr const char *MSGCAT_LOCALE_DIR = "/usr/share/locale";   /* through devpath() */

struct msgcat_string {
    uint32_t    length;            /* without the terminating NUL */
    const char *text;              /* into moData */
};

struct textdomain_binding {
    textdomain_binding *next;
    char            domainName[MSGCAT_NAME_MAX];
    char            dirName[MSGCAT_NAME_MAX];    /* holds the <locale>/<category>/ folders */
    unsigned char  *moData;        /* the whole file, or NULL */
    int             moSize;
    uint32_t        magic;         /* as read; 0 while no catalogue is loaded */
    uint32_t        revision;
    uint32_t        count;
    msgcat_string  *keys;          /* count entries, sorted by byte value as in the file */
    msgcat_string  *translations;  /* count entries, same order */
};

/* The translation of key in the current domain for LC_MESSAGES, or key itself.  Cannot fail. */
const char *gettext(const char *key);

/* The translation of key (count 1) or of plural (any other count) in domain (NULL: the current
 * one) for the category number, or that text itself (NULL when it is NULL).  Writes a trace
 * line to standard output.  Cannot fail: every problem gives back the text. */
const char *dcngettext(const char *domain, const char *key, const char *plural,
                       unsigned long count, int category);

/* Binds domain to the absolute directory dir; an existing binding loads from the new directory
 * on its next lookup.  Returns domain, or NULL when domain is empty or missing, dir is not
 * absolute, either is MSGCAT_NAME_MAX characters or longer, or memory is short. */
const char *bindtextdomain(const char *domain, const char *dir);

/* Copies at most size - 1 characters of src and a NUL (nothing when size is 0).  Returns the
 * length of src, so a result >= size means the copy was cut. */
size_t strlcpy(char *dst, const char *src, size_t size);

}  // namespace webadmin

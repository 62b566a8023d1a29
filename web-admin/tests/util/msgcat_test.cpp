/*
 * Checks the message catalogue lookup against real files in a temporary directory. Catalogues come
 * from two sources: compile() runs msgfmt for well-formed files, while mo_build() lays out an
 * image in memory whose fields a test can damage before write_file() stores it. A test typically
 * binds a domain to a directory, sets LANG to name the locale, and then compares what the lookup
 * returns. A miss gives back the key pointer itself, and text captured from stderr shows whether a
 * file was loaded or refused. Binding, LANG and the loaded catalogue are process-wide state, so
 * their order within a test matters.
 */
#include "util/msgcat.h"

#include "testing/proc_harness.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

PROCESS_TESTS(Msgcat);

/* Always qualified: the C library's declarations of the same names are in scope too. */
namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

// The stream is closed on return, so whatever reads the file next, msgfmt or the lookup, sees the
// complete contents. Binary mode keeps the bytes of a hand-built image unchanged.
void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/* Compiles the pairs with msgfmt into path, in the given byte order. */
void compile(const test_dir &td, const std::string &path, const pairs &p, const char *endian)
{
    std::string po = td.path + "/in.po";
    // The entry with the empty msgid is the PO header; it declares the encoding of translations
    // such as "Réseau". The doubled backslash puts an escaped \n into the PO text, not a real line
    // break.
    std::string text = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    // Keys and values are pasted in without escaping, so they must not hold quotes, backslashes or
    // line breaks.
    for (const auto &[k, v] : p)
        text += "msgid \"" + k + "\"\nmsgstr \"" + v + "\"\n\n";
    write_file(po, text);

    proc_harness msgfmt;
    // A failed ASSERT leaves compile() but not the calling test, which then goes on without a
    // fresh catalogue.
    ASSERT_EQ(0, proc_start(&msgfmt, {"msgfmt", std::string("--endianness=") + endian, "-o", path, po},
                            td.path));
    ASSERT_EQ(0, proc_wait_exit(&msgfmt, 20000)) << proc_output(&msgfmt);
}

/* A catalogue written by hand, so single fields can be broken afterwards.  Layout: the 28-byte
 * header, the key table at 28, the translation table after it, then the strings. */
struct mo_image {
    std::string bytes;
    bool        big;

    // Stores v as four bytes in the byte order of the image: 28 becomes 00 00 00 1c when big, 1c
    // 00 00 00 when little. It overwrites and never grows the string, so at + 3 must lie inside
    // bytes.
    void put(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes[at + i] = static_cast<char>(big ? v >> (24 - 8 * i) : v >> (8 * i));
    }
};

// Writes the pairs in the order given, so the caller must pass the keys sorted. For Cancel/Annuler
// and Save/Enregistrer the key table is at 28, the translation table at 28 + 8 * 2 = 44 and the
// strings begin at 28 + 16 * 2 = 60: Cancel at 60, Save at 67, Annuler at 72, Enregistrer at 80,
// 92 bytes in total.
mo_image mo_build(const pairs &p, bool big)
{
    // Each pair takes 16 bytes, one length and offset for the key and one for the translation. The
    // zero fill also supplies revision 0 and an absent hash table.
    mo_image m{std::string(28 + 16 * p.size(), '\0'), big};
    uint32_t n = static_cast<uint32_t>(p.size());
    m.put(0, webadmin::MSGCAT_MAGIC);
    m.put(8, n);
    m.put(12, 28);
    m.put(16, 28 + 8 * n);
    for (uint32_t i = 0; i < n; i++) {
        m.put(28 + 8 * i, static_cast<uint32_t>(p[i].first.size()));
        // The offset is the size before the string is appended, so it must be stored first. The
        // stored length leaves out the closing NUL.
        m.put(28 + 8 * i + 4, static_cast<uint32_t>(m.bytes.size()));
        m.bytes += p[i].first + '\0';
    }
    for (uint32_t i = 0; i < n; i++) {
        m.put(28 + 8 * n + 8 * i, static_cast<uint32_t>(p[i].second.size()));
        m.put(28 + 8 * n + 8 * i + 4, static_cast<uint32_t>(m.bytes.size()));
        m.bytes += p[i].second + '\0';
    }
    return m;
}

/* Keys sorted by byte value, as msgfmt writes them. */
const pairs words = {
    {"Apply", "Appliquer"}, {"Cancel", "Annuler"}, {"Network", "Réseau"},
    {"Reboot", "Redémarrer"}, {"Save", "Enregistrer"}, {"Volume", "Volume sonore"},
};

/* Each test takes its own domain and locale directory, so the process-wide bindings and cache
 * left by another test cannot answer for it. */
struct Msgcat : ::testing::Test {
    test_dir    td;
    // Initialised from td, so it must stay declared after it. mo_path() builds its paths under the
    // same "locale" directory.
    std::string dir = td.path + "/locale";

    void SetUp() override { unsetenv("LANG"); }
    void TearDown() override { unsetenv("LANG"); }

    std::string mo_path(const char *locale, const char *domain, const char *category = "LC_MESSAGES")
    {
        return td.sub((std::string("locale/") + locale + "/" + category + "/" + domain + ".mo").c_str());
    }
    // The count of 1 selects the singular key, so the null plural is not used; category 5 is
    // LC_MESSAGES.
    const char *look(const char *domain, const char *key) { return webadmin::dcngettext(domain, key, nullptr, 1, 5); }
};

}  // namespace

// No directory is bound here: the default domain "messages" has to be found in usr/share/locale
// below DEVICE_ROOT.
TEST_F(Msgcat, GettextUsesCurrentDomainUnderDeviceRoot)
{
    setenv("DEVICE_ROOT", td.path.c_str(), 1);
    compile(td, td.sub("usr/share/locale/zh_CN/LC_MESSAGES/messages.mo"), {{"Save", "保存"}}, "little");
    setenv("LANG", "zh_CN", 1);

    EXPECT_STREQ("保存", webadmin::gettext("Save"));
    const char *other = "Not translated";
    EXPECT_EQ(other, webadmin::gettext(other));              /* the very pointer, not a copy */
    unsetenv("DEVICE_ROOT");
}

TEST_F(Msgcat, BothByteOrdersGiveTheSameTranslations)
{
    ASSERT_TRUE(webadmin::bindtextdomain("order", dir.c_str()));
    compile(td, mo_path("le", "order"), words, "little");
    compile(td, mo_path("be", "order"), words, "big");
    // Makes sure msgfmt really wrote two different byte orders; otherwise the loop below could
    // pass without testing a swapped file.
    ASSERT_EQ(std::string("\x95\x04\x12\xde", 4), read_file(mo_path("be", "order")).substr(0, 4));
    ASSERT_EQ(std::string("\xde\x12\x04\x95", 4), read_file(mo_path("le", "order")).substr(0, 4));

    for (const char *locale : {"le", "be"}) {
        SCOPED_TRACE(locale);
        setenv("LANG", locale, 1);
        // v is a std::string, so hits are compared by text, whereas the misses below compare two
        // pointers and must return the key passed in.
        for (const auto &[k, v] : words)
            EXPECT_EQ(v, look("order", k.c_str()));
        /* before the first key, between two, after the last, a prefix of a key */
        for (const char *miss : {"AAA", "Delete", "Zoom", "Sav"})
            EXPECT_EQ(miss, look("order", miss));
    }
}

TEST_F(Msgcat, LocaleListPicksTheFirstUsableElement)
{
    ASSERT_TRUE(webadmin::bindtextdomain("list", dir.c_str()));
    compile(td, mo_path("fr", "list"), words, "little");
    // A decoy: if C were treated as an ordinary locale directory, "C:fr" would give "from C".
    compile(td, mo_path("C", "list"), {{"Save", "from C"}}, "little");

    // The path "../locale/fr" would lead back to the existing fr catalogue if it were opened, so
    // the untranslated "Save" proves that the element was rejected.
    static const struct { const char *lang; const char *want; } cases[] = {
        {"de:fr", "Enregistrer"},   /* no de catalogue: fr */
        {"C:fr", "Save"},           /* C comes first: untranslated */
        {"de:POSIX:fr", "Save"},
        {"::fr", "Enregistrer"},    /* empty elements are passed over */
        {"fr", "Enregistrer"},
        {"../locale/fr", "Save"},   /* a '/' in an element never reaches the file system */
        {"de", "Save"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lang);
        setenv("LANG", c.lang, 1);
        EXPECT_STREQ(c.want, look("list", "Save"));
    }
}

TEST_F(Msgcat, CLocaleLeavesTheFileSystemAlone)
{
    ASSERT_TRUE(webadmin::bindtextdomain("plain", dir.c_str()));
    compile(td, mo_path("C", "plain"), {{"Save", "from C"}}, "little");
    compile(td, mo_path("POSIX", "plain"), {{"Save", "from POSIX"}}, "little");
    ASSERT_STREQ("C", setlocale(LC_MESSAGES, nullptr));

    // The cast gives the list a single element type, since nullptr and a string literal would not
    // deduce to one. Null stands for LANG unset, as distinct from set but empty.
    for (const char *lang : {static_cast<const char *>(nullptr), "C", "POSIX", ""}) {
        SCOPED_TRACE(lang ? lang : "(unset)");
        if (lang)
            setenv("LANG", lang, 1);
        else
            unsetenv("LANG");
        ::testing::internal::CaptureStderr();
        EXPECT_STREQ("Save", look("plain", "Save"));
        EXPECT_EQ("", ::testing::internal::GetCapturedStderr());   /* no "map mo file" at all */
    }
}

TEST_F(Msgcat, CatalogueIsReadOnceWhileTheLocaleStays)
{
    ASSERT_TRUE(webadmin::bindtextdomain("once", dir.c_str()));
    compile(td, mo_path("fr", "once"), words, "little");
    compile(td, mo_path("it", "once"), {{"Save", "Salva"}}, "little");
    setenv("LANG", "fr", 1);
    ASSERT_STREQ("Enregistrer", look("once", "Save"));

    /* A new file in place of the old one is not seen: the lookup did not go back to disk. */
    compile(td, mo_path("fr", "once"), {{"Save", "Sauver"}}, "little");
    ::testing::internal::CaptureStderr();
    EXPECT_STREQ("Enregistrer", look("once", "Save"));
    // "Cancel" is missing from the replacement file, so this answer can come from nothing but the
    // catalogue loaded earlier.
    EXPECT_STREQ("Annuler", look("once", "Cancel"));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());

    /* Another locale and back loads again, and so does a new binding directory. */
    setenv("LANG", "it", 1);
    EXPECT_STREQ("Salva", look("once", "Save"));
    setenv("LANG", "fr", 1);
    EXPECT_STREQ("Sauver", look("once", "Save"));

    std::string other = td.path + "/other";
    compile(td, td.sub("other/fr/LC_MESSAGES/once.mo"), {{"Save", "Garder"}}, "big");
    // LANG stays "fr" here, so the new binding alone has to make the loaded catalogue stale.
    ASSERT_TRUE(webadmin::bindtextdomain("once", other.c_str()));
    EXPECT_STREQ("Garder", look("once", "Save"));
}

TEST_F(Msgcat, PluralCategoryAndMissingTexts)
{
    ASSERT_TRUE(webadmin::bindtextdomain("forms", dir.c_str()));
    // The plural is an entry of its own under the key "calls", not a plural form of "one call". A
    // count of 1 looks up the first key; the other counts tried, 0 included, look up the second.
    compile(td, mo_path("fr", "forms"), {{"one call", "un appel"}, {"calls", "appels"}}, "little");
    compile(td, mo_path("fr", "forms", "LC_TIME"), {{"one call", "time"}}, "little");
    setenv("LANG", "fr", 1);

    EXPECT_STREQ("un appel", webadmin::dcngettext("forms", "one call", "calls", 1, 5));
    EXPECT_STREQ("appels", webadmin::dcngettext("forms", "one call", "calls", 3, 5));
    EXPECT_STREQ("appels", webadmin::dcngettext("forms", "one call", "calls", 0, 5));
    // With a count of 2 the plural key is chosen, and as that is null the result is null rather
    // than the singular text.
    EXPECT_EQ(nullptr, webadmin::dcngettext("forms", "one call", nullptr, 2, 5));
    EXPECT_EQ(nullptr, webadmin::dcngettext("forms", nullptr, nullptr, 1, 5));
    EXPECT_STREQ("time", webadmin::dcngettext("forms", "one call", nullptr, 1, 2));
    EXPECT_STREQ("one call", webadmin::dcngettext("forms", "one call", nullptr, 1, 6));    /* no such category */
    EXPECT_STREQ("one call", webadmin::dcngettext("forms", "one call", nullptr, 1, -1));
    EXPECT_STREQ("one call", webadmin::dcngettext("no/such", "one call", nullptr, 1, 5));  /* '/' in the domain */

    // A name this long leaves no room for its NUL within MSGCAT_NAME_MAX, so the lookup falls back
    // to the key.
    std::string huge(webadmin::MSGCAT_NAME_MAX, 'x');
    setenv("LANG", huge.c_str(), 1);
    EXPECT_STREQ("one call", look("forms", "one call"));
}

/* Each broken file sits under a locale of its own, so every case is a fresh load.  Under the
 * sanitizer build these also show that refusing them reads nothing outside the data. */
TEST_F(Msgcat, BrokenFilesAreRefused)
{
    ASSERT_TRUE(webadmin::bindtextdomain("broken", dir.c_str()));
    const pairs p = {{"Cancel", "Annuler"}, {"Save", "Enregistrer"}};

    struct breaker { const char *what; void (*apply)(mo_image &); };
    // Offsets refer to the 92-byte image of the two pairs. The key table moved to 84 would end at
    // 100. Some values make 32-bit sums wrap to zero: 0xfffffff0 + 16 for the translation table,
    // 0x20000000 * 8 for the count, 0xffffffff + 1 for a length with its NUL. Key length 3 puts
    // the expected NUL at 63, which holds the second "c" of "Cancel".
    static const breaker cases[] = {
        {"sound", [](mo_image &) {}},
        {"truncated header", [](mo_image &m) { m.bytes.resize(19); }},
        {"cut inside tables", [](mo_image &m) { m.bytes.resize(40); }},
        {"cut inside a string", [](mo_image &m) { m.bytes.resize(m.bytes.size() - 3); }},
        {"revision 1", [](mo_image &m) { m.put(4, 1); }},
        {"bad magic", [](mo_image &m) { m.put(0, 0x950412df); }},
        {"key table past end", [](mo_image &m) { m.put(12, static_cast<uint32_t>(m.bytes.size() - 8)); }},
        {"translation table past end", [](mo_image &m) { m.put(16, 0xfffffff0); }},
        {"huge count", [](mo_image &m) { m.put(8, 0x20000000); }},
        {"string offset past end", [](mo_image &m) { m.put(32, static_cast<uint32_t>(m.bytes.size())); }},
        {"string length past end", [](mo_image &m) { m.put(28, 0xffffffff); }},
        {"translation length past end", [](mo_image &m) { m.put(44, 200); }},
        {"string without its NUL", [](mo_image &m) { m.bytes.back() = 'x'; }},
        {"key length short of its NUL", [](mo_image &m) { m.put(28, 3); }},
        {"larger than 64 KiB", [](mo_image &m) { m.bytes.append(65536, '\0'); }},
    };

    // Runs on across both byte orders, giving x0 to x29, so no locale name is used twice.
    int i = 0;
    for (bool big : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (big ? " (big)" : " (little)"));
            mo_image m = mo_build(p, big);
            c.apply(m);
            std::string locale = "x" + std::to_string(i++);
            write_file(mo_path(locale.c_str(), "broken"), m.bytes);
            setenv("LANG", locale.c_str(), 1);

            ::testing::internal::CaptureStderr();
            // Several cases damage only the "Cancel" entry, yet "Save" must stay untranslated too:
            // one bad entry refuses the whole file.
            const char *got = look("broken", "Save");
            std::string err = ::testing::internal::GetCapturedStderr();
            if (std::string(c.what) == "sound") {
                EXPECT_STREQ("Enregistrer", got);
                EXPECT_NE(std::string::npos, err.find("OK"));
            } else {
                EXPECT_STREQ("Save", got);
                EXPECT_NE(std::string::npos, err.find("FAILED!")) << err;
            }
        }
    }
}

TEST_F(Msgcat, EmptyCatalogueAndSingleEntry)
{
    ASSERT_TRUE(webadmin::bindtextdomain("small", dir.c_str()));
    // With no pairs the image is just the 28-byte header and both tables are empty.
    write_file(mo_path("e0", "small"), mo_build({}, false).bytes);
    write_file(mo_path("e1", "small"), mo_build({{"Save", "S"}}, true).bytes);
    setenv("LANG", "e0", 1);
    EXPECT_STREQ("Save", look("small", "Save"));
    setenv("LANG", "e1", 1);
    EXPECT_STREQ("S", look("small", "Save"));
    // "A" sorts before the sole key and "Z" after it, so the search must end correctly on either
    // side.
    EXPECT_STREQ("A", look("small", "A"));
    EXPECT_STREQ("Z", look("small", "Z"));
}

TEST(MsgcatBind, RefusesBadDomainsAndDirectories)
{
    std::string long_name(webadmin::MSGCAT_NAME_MAX, 'd');
    // One slash and MSGCAT_NAME_MAX - 1 letters make exactly MSGCAT_NAME_MAX characters, one too
    // many; the last check drops one character and is accepted.
    std::string long_dir = "/" + std::string(webadmin::MSGCAT_NAME_MAX - 1, 'd');
    static const char *const ok = "bindcheck";
    EXPECT_EQ(nullptr, webadmin::bindtextdomain(nullptr, "/x"));
    EXPECT_EQ(nullptr, webadmin::bindtextdomain("", "/x"));
    EXPECT_EQ(nullptr, webadmin::bindtextdomain(long_name.c_str(), "/x"));
    EXPECT_EQ(nullptr, webadmin::bindtextdomain(ok, nullptr));
    EXPECT_EQ(nullptr, webadmin::bindtextdomain(ok, "relative/locale"));
    EXPECT_EQ(nullptr, webadmin::bindtextdomain(ok, long_dir.c_str()));
    // Compares addresses: success returns the domain pointer that was passed in.
    EXPECT_EQ(ok, webadmin::bindtextdomain(ok, "/x"));
    EXPECT_EQ(ok, webadmin::bindtextdomain(ok, long_dir.substr(0, webadmin::MSGCAT_NAME_MAX - 1).c_str()));
}

TEST(MsgcatStrlcpy, CutsAndReportsTheSourceLength)
{
    char buf[5];
    EXPECT_EQ(3u, webadmin::strlcpy(buf, "abc", sizeof buf));
    EXPECT_STREQ("abc", buf);
    // A result of 7, not below the buffer size of 5, tells the caller that the text was cut to
    // four characters and a NUL.
    EXPECT_EQ(7u, webadmin::strlcpy(buf, "abcdefg", sizeof buf));
    EXPECT_STREQ("abcd", buf);
    // The marker shows that a size of 0 writes nothing, not even a NUL.
    buf[0] = 'z';
    EXPECT_EQ(2u, webadmin::strlcpy(buf, "ab", 0));
    EXPECT_EQ('z', buf[0]);
}

/*
 * The web root the phone is given, served by the real program from a private device root with
 * the stand-ins of what its pages act on, curl as the browser: the login on every admin and
 * device page, the signed forms, what each form stores and refuses, the escaping of values,
 * the handset's pages and lists, the archives and the catalogues.
 */
#include "webadmin_fixture.h"

#include <cstring>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "flash/flash.h"
#include "mdb/mdbcli.h"
#include "syscfg/syscfg.h"
#include "testing/proc_harness.h"

PROCESS_TESTS(WebadminPagesTest);
PROCESS_TESTS(WebadminRootsTest);

namespace {

// The space in the password gives the login test its near misses: the part before the space, and
// the whole text with one more space at its end.
const char *const PASSWORD = "s3cret pw";
// A piece of shell command line, already quoted, that is pasted as it stands into curl's
// arguments. It repeats PASSWORD, so the two must be changed together.
const char *const LOGIN = "-u 'admin:s3cret pw'";

/* Every page behind the login, with what must stand in it. */
const char *const ADMIN_PAGES[] = {
    "/admin/index.html",    "/admin/status.html",   "/admin/sip.html",
    "/admin/network.html",  "/admin/audio.html",    "/admin/language.html",
    "/admin/password.html", "/device/update.html",  "/device/system.html",
    "/device/calls.html",
};
const char *const HANDSET_PAGES[] = {
    "/pages/record/outgoing-calls2.xml", "/pages/record/received-calls2.xml",
    "/pages/phonebook/phonebook.xml",    "/pages/phonebook/entry.xml",
    "/pages/last_callout.txt",           "/pages/last_reccall.txt",
    "/pages/last_miscall.txt",
};

// Quotes a text as one word for the shell. A single quote can't stand inside single quotes, so it
// closes the word, adds an escaped quote and opens the word again: a'b becomes 'a'\''b'.
std::string shq(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/* The well-formedness verdict of xmllint on a text: "" when it is well-formed. */
std::string xmllint(const test_dir &dir, const std::string &text, bool html)
{
    // One scratch file serves every call and is overwritten each time, so the text of the last
    // check is the one left in the directory.
    std::string file = dir.path + "/lint.in";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f)
        return "cannot write " + file;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    // The error output and the exit status come back in one text. Only the bare line "status 0"
    // counts as a pass, so a warning fails the check even where xmllint itself exits with 0.
    std::string out = run_command(std::string("xmllint --noout ") + (html ? "--html " : "") +
                                  shq(file) + " 2>&1; echo \"status $?\"");
    return out == "status 0\n" ? "" : out;
}

// A form's time and the signature the server made of it. The two belong together: a signature sent
// with another time is refused.
struct form_token {
    std::string time, token;
};

/* The store as the pages left it: another process saved it. */
std::string stored(const char *key)
{
    syscfg_reload();
    const char *v = getsyscfg(key);
    // The marker keeps a missing key apart from an empty value, since an empty ADMIN_PASSWORD and
    // an absent one are separate cases below.
    return v ? v : "<absent>";
}

class WebadminPagesTest : public WebadminTest {
protected:
    // svcctl and minderd are the same program reading two different pipes, while mdbd holds the
    // call records. TearDown goes by each pid to see which of them were started.
    proc_harness svcctl, minderd, mdbd;
    // Handed to webadmin when it starts, so a test that needs more variables must add them before
    // start_webadmin().
    std::vector<std::string> env = { "UPDATE_STEP_MS=0" };

    /* The staged web root of the build (www or www-packed) and the catalogues, installed as
     * the device has them: /www and /usr/share/locale. */
    void install(const char *which = "www")
    {
        // The old trees are removed first because cp -R into a directory that exists would put the
        // copy inside it, as www/www, instead of in its place.
        run_command("rm -rf " + shq(root) + " && cp -R " +
                    shq(std::string(WEBADMIN_CONTENT) + "/" + which) + " " + shq(root) +
                    " && mkdir -p " + shq(dir.path + "/usr/share") + " && rm -rf " +
                    shq(dir.path + "/usr/share/locale") + " && cp -R " +
                    shq(std::string(WEBADMIN_CONTENT) + "/locale") + " " +
                    shq(dir.path + "/usr/share/locale"));
        // The result of the shell command isn't looked at, so this file stands for the whole copy
        // having worked.
        ASSERT_TRUE(exists(root + "/httpd.conf")) << root;
    }

    void SetUp() override
    {
        WebadminTest::SetUp();
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);    /* for the store, records and flash here */
        install();
        ASSERT_EQ(0, proc_start(&svcctl, { SVCCTL_BIN }, dir.path));
        ASSERT_EQ(0, proc_start(&minderd, { SVCCTL_BIN, "--fifo", "/var/minderd" }, dir.path));
        ASSERT_EQ(0, proc_start(&mdbd, { MDBD_BIN }, dir.path));
        // Both pipe readers must report that they are reading before a test goes on, as the pages
        // send their restart commands to them. For mdbd, the file it makes in /tmp is the sign
        // instead.
        ASSERT_EQ(0, proc_wait_output(&svcctl, "reading")) << proc_output(&svcctl);
        ASSERT_EQ(0, proc_wait_output(&minderd, "reading")) << proc_output(&minderd);
        ASSERT_EQ(0, proc_wait_path(&mdbd, dir.path + "/tmp/mdb.str", PROC_WAIT_MS)) << proc_output(&mdbd);
        // The partitions start as 8192 bytes of 0xFF. A factory reset leaves zeros, so a partition
        // that was erased can be told from one that was not touched.
        for (const char *part : { "/dev/fla5", "/dev/fla6", "/dev/fla7" })
            ASSERT_EQ(0, flash_host_make(part, 8192, 0xFF));
        ASSERT_EQ(0, symlink(FWUPDATE_BIN, dir.sub("usr/bin/update").c_str()));
        // PASSWORD has to be in the store before any page can be fetched with LOGIN. The time zone
        // is set to a known value because later tests check that it stays the same.
        store({ { "ADMIN_PASSWORD", PASSWORD }, { "TZ", "GMT+8" } });
    }

    void TearDown() override
    {
        WebadminTest::TearDown();
        for (proc_harness *p : { &svcctl, &minderd, &mdbd }) {
            if (p->pid > 0) {
                // The output is fetched before the stop, so that the failure message can still
                // show it.
                std::string out = proc_output(p);
                EXPECT_EQ(0, proc_stop(p)) << out;
            }
        }
        // The variable belongs to the test process and not to the fixture object, so it would
        // otherwise outlive this test.
        unsetenv("DEVICE_ROOT");
    }

    // Adds the values to the saved store and leaves its other keys as they are. The reload comes
    // first because webadmin may have saved since this process last read the store, and saving an
    // older copy would undo what the pages wrote.
    void store(const std::vector<std::pair<const char *, const char *>> &values)
    {
        syscfg_reload();
        for (const auto &[k, v] : values)
            ASSERT_EQ(0, setsyscfg(k, v)) << k;
        ASSERT_EQ(0, syscfg_save());
    }

    // Returns once the port accepts connections, so the first curl can't come too early. The
    // harness srv belongs to the base fixture, and env is read here.
    void start_webadmin()
    {
        std::vector<std::string> argv = { webadmin_binary(), "-h", "127.0.0.1", "-p",
                                          std::to_string(port), "-r", root };
        ASSERT_EQ(0, proc_start(&srv, argv, dir.path, env));
        ASSERT_EQ(0, proc_wait_tcp_port(&srv, port, PROC_WAIT_MS)) << proc_output(&srv);
    }

    // The new server has the same port, web root and store but draws a new secret, so tokens
    // handed out before the restart no longer hold.
    void restart_webadmin()
    {
        stop();
        start_webadmin();
    }

    /* The token of a page's form, as the logged-in browser gets it. */
    form_token token_of(const std::string &page)
    {
        // The page is always fetched with LOGIN, even when the POST that follows is to go out
        // without it.
        http_reply r = curl(page, LOGIN);
        std::smatch m;
        form_token t;
        // A form carries the time in one of two ways. A hidden field such as name="form_time"
        // value="T" fills group 1; the upload form's address, with form_time=T in its query, fills
        // group 2, which ends at the next & or quote. The group that matched says which one to
        // take.
        if (std::regex_search(r.body, m, std::regex("form_time\"? value=\"([^\"]*)\"|form_time=([^&\"]*)")))
            t.time = m[1].matched ? m[1].str() : m[2].str();
        // The same two ways for the signature. In an address it is read as lower-case hex digits
        // only.
        if (std::regex_search(r.body, m, std::regex("form_token\"? value=\"([^\"]*)\"|form_token=([0-9a-f]*)")))
            t.token = m[1].matched ? m[1].str() : m[2].str();
        // A page without a token marks the test as failed here, with the page in the message, but
        // the empty token is still returned and the test goes on.
        EXPECT_FALSE(t.time.empty() || t.token.empty()) << page << ": " << r.body;
        return t;
    }

    /* A POST of the fields (URL-encoded pairs "name=value") with curl's extra arguments. */
    http_reply post(const std::string &page, const std::vector<std::string> &fields,
                    const std::string &extra = LOGIN)
    {
        // The login and headers go first, then the fields. curl encodes only what follows the
        // first equals sign, so a field such as "new=n3w pw" keeps its name and has just its value
        // encoded.
        std::string args = extra;
        for (const std::string &f : fields)
            args += " --data-urlencode " + shq(f);
        // curl turns a request into a POST by itself once it has data to send. Without fields the
        // method must be named, or the request would be a GET.
        if (fields.empty())
            args += " -X POST";
        return curl(page, args);
    }

    // Fetches the page for a fresh token and then posts the fields with it, so each call makes two
    // requests. The fields are taken by value because the token is added to them.
    http_reply signed_post(const std::string &page, std::vector<std::string> fields,
                           const std::string &extra = LOGIN)
    {
        form_token t = token_of(page);
        fields.push_back("form_time=" + t.time);
        fields.push_back("form_token=" + t.token);
        return post(page, fields, extra);
    }

    // Adds one call to the records. Direction is "O" for outgoing and "I" for incoming; an
    // incoming call whose start is "0" was never answered and counts as missed.
    void add_call(const char *number, const char *name, const char *start, const char *duration,
                  const char *direction)
    {
        char rec[MDB_REQUEST_SIZE];
        int len = 0;
        // Each round appends one field and moves len on to the end of the record so far. The order
        // of the list is the layout the pages read, so a field can't be moved here alone.
        for (const char *f : { number, name, start, duration, direction })
            ASSERT_EQ(0, mdb_record_add(rec, sizeof rec, &len, f, static_cast<int>(strlen(f))));
        ASSERT_EQ(0, mdb_add("calls", rec, len));
    }
};

// Plain text search. An empty part is found in any text, so a check with one would pass without
// proving anything.
bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/* ---- the login ---- */

TEST_F(WebadminPagesTest, EveryAdminAndDevicePageAsksForTheLogin)
{
    start_webadmin();
    for (const char *page : ADMIN_PAGES) {
        SCOPED_TRACE(page);
        http_reply r = curl(page);
        EXPECT_EQ(401, r.code) << r.body;
        EXPECT_EQ("Basic realm=\"Phone administration\"", r.header("WWW-Authenticate")) << r.head;
        // Near misses of the password: an empty one, the text cut at its space, one space too many
        // and the wrong case. Only the exact text may pass.
        for (const char *wrong : { "-u 'admin:wrong'", "-u 'admin:'", "-u 'admin:s3cret'",
                                   "-u 'admin:s3cret pw '", "-u 'admin:S3CRET PW'" }) {
            SCOPED_TRACE(wrong);
            r = curl(page, wrong);
            EXPECT_EQ(401, r.code);
            // A refusal must not carry the page along: neither a form nor a table may stand in the
            // body of the 401.
            EXPECT_FALSE(has(r.body, "<form") || has(r.body, "<table")) << r.body;
        }
        r = curl(page, LOGIN);
        EXPECT_EQ(200, r.code) << r.body << proc_output(&srv);
        EXPECT_EQ("", xmllint(dir, r.body, true)) << r.body;
        // The HTML parser of xmllint accepts a page that lacks its end tags, so the closing tag is
        // looked for separately. It shows that the page ran to its end.
        EXPECT_TRUE(has(r.body, "</html>")) << r.body;
    }
    /* the include that holds the login is no page */
    EXPECT_EQ(404, curl("/include/auth.inc", LOGIN).code);
}

/* A phone with its factory settings has the factory password of its handset as well. */
TEST_F(WebadminPagesTest, FactorySettingsAdmitTheFactoryPassword)
{
    // Without its file the store falls back to the factory values, which replaces the password
    // that SetUp saved.
    unlink((dir.path + "/etc/syscfg.conf").c_str());
    syscfg_reload();
    const char *factory = getsyscfg("ADMIN_PASSWORD");
    // The factory settings must hold a password that isn't empty, or the login below would prove
    // nothing.
    ASSERT_TRUE(factory && *factory);
    start_webadmin();
    EXPECT_EQ(200, curl("/admin/status.html", "-u " + shq(std::string("admin:") + factory)).code);
    EXPECT_EQ(401, curl("/admin/status.html", LOGIN).code);
}

// The password must be compared as text. Read as numbers, "007" and "7" are both 7, and "16"
// equals "0x10", so such pairs would wrongly match. An empty or absent stored password lets nobody
// in, not even with an empty one. The last case, "007" with "007", shows that an exact match still
// passes.
TEST_F(WebadminPagesTest, EmptyAbsentOrNumericPasswordsAdmitNoOneElse)
{
    struct {
        const char *stored;             /* nullptr: no ADMIN_PASSWORD at all */
        const char *given;
        int         code;
    } cases[] = {
        { nullptr, "", 401 },   { nullptr, "x", 401 },   { "", "", 401 },       { "", "x", 401 },
        { "007", "7", 401 },    { "007", " 7", 401 },    { "16", "0x10", 401 }, { "007", "007", 200 },
    };
    // The server is started once and the store changes under it, so each case also needs the page
    // to look up the password anew.
    start_webadmin();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(absent)") + " / " + c.given);
        if (c.stored) {
            syscfg_reload();
            ASSERT_EQ(0, setsyscfg("ADMIN_PASSWORD", c.stored));
            ASSERT_EQ(0, syscfg_save());
        } else {
            /* a store without the key (the factory values hold one, so it is written whole) */
            put("etc/syscfg.conf", "TZ=GMT+8\n");
        }
        // Makes sure the store really is in the state the case describes before the login is
        // tried.
        ASSERT_EQ(c.stored ? c.stored : "<absent>", stored("ADMIN_PASSWORD"));
        for (const char *page : { "/admin/status.html", "/device/system.html" })
            EXPECT_EQ(c.code, curl(page, "-u " + shq(std::string("admin:") + c.given)).code) << page;
    }
}

/* ---- changes: only a signed POST to the phone's own Host name ---- */

class WebadminSignedTest : public WebadminPagesTest {
protected:
    /* A page of the test's own that signs any time, as only the server can: the signature of a
     * time long gone or still to come. */
    std::string signature_for(const std::string &time)
    {
        // The value goes into the query of a GET, and the page answers with the signature alone,
        // so the body can be used as a token without trimming.
        return curl("/t/sign.html", "-G --data-urlencode " + shq("stamp=" + time)).body;
    }

    void SetUp() override
    {
        WebadminPagesTest::SetUp();
        // The installed rules are kept and one line is added that makes /t a directory of dynamic
        // pages. Without the old rules the phone's own pages would lose theirs.
        std::string rules = slurp(root + "/httpd.conf") + "/t type=dynamic localonly=no\n";
        put("www/httpd.conf", rules);
        // Signs the given time with the running server's own secret. The page text ends without a
        // line break, since that would become part of the signature.
        put("www/t/sign.html",
            "<%local s><%call httpd.getVar: stamp, s><%local d>"
            "<%call utils.crypt: $(utils.secret # s), d>$(d)");
        // A known value that no form in these tests sends, so a store still holding it was not
        // written by a refused request.
        store({ { "SIP_PROXY", "old.example" } });
    }
};
PROCESS_TESTS(WebadminSignedTest);

TEST_F(WebadminSignedTest, OnlyASignedFreshPostToTheOwnHostChangesTheStore)
{
    start_webadmin();
    // One valid token serves all the cases below, so each refused request is wrong in only the one
    // point its name tells.
    form_token t = token_of("/admin/sip.html");
    std::string proxy = "proxy=new.example";
    std::string sig = "form_token=" + t.token, time = "form_time=" + t.time;
    // Only the last digit changes: a final 0 becomes 1 and anything else becomes 0. The token
    // keeps its length and stays hex, so the refusal must come from comparing the signature
    // itself.
    std::string flipped = t.token;
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    // Both times get a true signature from this server, so their refusal can only come from the
    // time being too old or still ahead.
    std::string old_time = "2020:001:00:00:00:", future = "2099:001:00:00:00:";

    struct {
        const char              *what;
        std::vector<std::string> fields;
        std::string              extra;
        bool                     get = false;
    } refused[] = {
        { "a GET with every field", { proxy, time, sig }, LOGIN, true },
        { "no token", { proxy }, LOGIN },
        { "only the time", { proxy, time }, LOGIN },
        { "a changed signature", { proxy, time, "form_token=" + flipped }, LOGIN },
        { "the signature of another time", { proxy, "form_time=2026:001:00:00:00:", sig }, LOGIN },
        { "a token of years ago", { proxy, "form_time=" + old_time, "form_token=" + signature_for(old_time) }, LOGIN },
        { "a token from the future", { proxy, "form_time=" + future, "form_token=" + signature_for(future) }, LOGIN },
        { "another Host", { proxy, time, sig }, std::string(LOGIN) + " -H 'Host: evil.example'" },
        { "a Host that begins like the phone's", { proxy, time, sig },
          std::string(LOGIN) + " -H 'Host: 127.0.0.1.evil.example:80'" },
        { "no Host", { proxy, time, sig }, std::string(LOGIN) + " -H 'Host:'" },
        { "a signed POST without the login", { proxy, time, sig }, "" },
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        http_reply r;
        if (c.get) {
            std::string args = c.extra + " -G";
            for (const std::string &f : c.fields)
                args += " --data-urlencode " + shq(f);
            r = curl("/admin/sip.html", args);
        } else {
            r = post("/admin/sip.html", c.fields, c.extra);
        }
        // The element with the id "result" appears only after a form has been accepted. The store
        // is checked as well after each case, so that a value let through shows up at the request
        // that did it.
        EXPECT_FALSE(has(r.body, "id=\"result\"")) << r.body;
        EXPECT_EQ("old.example", stored("SIP_PROXY"));
    }

    /* the page's own token, as the page gave it: stored; and again, as a form sent twice is */
    http_reply r = post("/admin/sip.html", { proxy, time, sig });
    EXPECT_TRUE(has(r.body, "id=\"result\"")) << r.body << proc_output(&srv);
    EXPECT_EQ("new.example", stored("SIP_PROXY"));
    // A token is good for more than one use. The Host "localhost" counts as the phone's own name
    // too, and its port need not be the one the server listens on.
    r = post("/admin/sip.html", { "proxy=later.example", time, sig }, std::string(LOGIN) + " -H 'Host: localhost:8080'");
    EXPECT_EQ("later.example", stored("SIP_PROXY"));

    /* a fresh token of the server before a restart: its secret is gone with it */
    restart_webadmin();
    post("/admin/sip.html", { "proxy=restart.example", time, sig });
    EXPECT_EQ("later.example", stored("SIP_PROXY"));
    // The same change with a new token goes through, so the refusal just before was due to the old
    // token and not to the restarted server.
    signed_post("/admin/sip.html", { "proxy=restart.example" });
    EXPECT_EQ("restart.example", stored("SIP_PROXY"));
}

TEST_F(WebadminSignedTest, RequestVariablesNamedLikeStoreKeysAreNeverWritten)
{
    // Both keys get known values, so that a change to either of them shows.
    store({ { "LANG", "en_US" }, { "SIP_CONTACT0_PASSWD", "line secret" } });
    start_webadmin();
    // Names of real store keys, one of them with the prefix "syscfg.", mixed with other names.
    // None of them is a field of a form, so none may reach the store.
    const std::vector<std::string> extras = {
        "ADMIN_PASSWORD=taken", "LANG=xx_XX", "SIP_CONTACT1_PASSWD=taken", "UPGRD_STAGE=taken",
        "syscfg.TZ=taken", "auth_change=1", "f_proxy=taken", "SIP_PROXY=taken",
    };
    for (const char *page : { "/admin/sip.html", "/admin/network.html", "/admin/audio.html",
                              "/admin/language.html", "/admin/password.html", "/device/system.html" }) {
        SCOPED_TRACE(page);
        // These requests carry a valid login and a valid token, so they get as far as the saving
        // step. What is tested is that a page writes only the fields it knows and not whatever the
        // request names.
        signed_post(page, extras);
        EXPECT_EQ(PASSWORD, stored("ADMIN_PASSWORD"));
        EXPECT_EQ("en_US", stored("LANG"));
        EXPECT_EQ("GMT+8", stored("TZ"));
        EXPECT_EQ("<absent>", stored("SIP_CONTACT1_PASSWD"));
        EXPECT_EQ("<absent>", stored("UPGRD_STAGE"));
        EXPECT_EQ("line secret", stored("SIP_CONTACT0_PASSWD"));
        EXPECT_NE("taken", stored("SIP_PROXY"));
    }
    EXPECT_EQ("old.example", stored("SIP_PROXY"));   /* the SIP form sent no "proxy" field */

    /* a request variable named like a key a page shows is not what the page shows */
    http_reply r = curl("/admin/status.html?SIP_PROXY=fake&LANG=fake&syscfg.LANG=fake", LOGIN);
    EXPECT_TRUE(has(r.body, "<td id=\"sip-proxy\">old.example</td>")) << r.body;
    EXPECT_TRUE(has(r.body, "<td id=\"lang\">en_US</td>")) << r.body;
}

/* Every form, sent as a GET with its token, or as a POST without one or from another Host:
 * the store file stays as it was, byte for byte. */
TEST_F(WebadminSignedTest, NoFormChangesTheStoreWithoutASignedPostToTheOwnHost)
{
    start_webadmin();
    struct {
        const char              *page;
        std::vector<std::string> fields;
    } forms[] = {
        { "/admin/sip.html", { "proxy=x.example", "number=9", "login=x", "password=x" } },
        { "/admin/network.html", { "mode=FIXED", "address=10.9.9.9", "route=10.9.9.1" } },
        { "/admin/audio.html", { "earpiece=1", "ringer=1", "keytone=1", "dtmf_type=2", "payload=99" } },
        { "/admin/language.html", { "lang=zh_CN", "tz=GMT+1" } },
        { "/admin/password.html", { std::string("old=") + PASSWORD, "new=x", "again=x" } },
        { "/device/system.html", { "action=reset" } },
    };
    // The whole file is compared, so a change to any key is found, not only to those the form is
    // about.
    std::string before = slurp(dir.path + "/etc/syscfg.conf");
    ASSERT_FALSE(before.empty());
    for (const auto &f : forms) {
        SCOPED_TRACE(f.page);
        // The token is a real one, so the GET fails for its method and the last POST for its Host,
        // while the POST between them is sent without the token.
        form_token t = token_of(f.page);
        std::vector<std::string> with_token = f.fields;
        with_token.push_back("form_time=" + t.time);
        with_token.push_back("form_token=" + t.token);
        std::string query = std::string(LOGIN) + " -G";
        for (const std::string &field : with_token)
            query += " --data-urlencode " + shq(field);
        curl(f.page, query);
        post(f.page, f.fields);
        post(f.page, with_token, std::string(LOGIN) + " -H 'Host: phone.evil.example'");
        EXPECT_EQ(before, slurp(dir.path + "/etc/syscfg.conf"));
        // The reset form acts on the flash and not on the store file, so the partition must still
        // hold the 0xFF bytes it was made with.
        EXPECT_EQ(std::string(8192, '\xff'), slurp(dir.path + "/dev/fla5"));
    }
}

/* A page whose include is missing stops before it shows or changes anything, whatever the
 * request sends in the include's names. */
TEST_F(WebadminSignedTest, APageWithoutItsLoginRunsNoFurther)
{
    // Removes the login that the pages include. A page must then stop at the include and not run
    // on without the check.
    ASSERT_EQ(0, unlink((root + "/include/auth.inc").c_str()));
    start_webadmin();
    http_reply r = post("/admin/sip.html", { "proxy=taken", "auth_change=1", "auth_seal=k",
                                             "auth_seal=kx", "auth_wanted=p" });
    EXPECT_FALSE(has(r.body, "<form")) << r.body;
    EXPECT_FALSE(has(r.body, "old.example")) << r.body;
    EXPECT_EQ("old.example", stored("SIP_PROXY"));
    // The same for a page that only shows values, asked by a GET and without any login.
    r = curl("/admin/status.html?auth_seal=k", "");
    EXPECT_FALSE(has(r.body, "<table")) << r.body;
}

/* ---- what the forms store ---- */

TEST_F(WebadminPagesTest, ValuesComeBackEscaped)
{
    // Holds the five characters that have a meaning in HTML and XML. Unescaped, it would put a <c>
    // tag into the page, which is what the checks look for.
    const char *nasty = "a\"b'<c>&d";
    // Spreads the value over keys so that each page below has something to show: the SIP and
    // network settings, one phone book entry, and an error message for the update page.
    store({ { "SIP_PROXY", nasty }, { "SIP_CONTACT0_DIAL_DIGITS", nasty }, { "ETH0_IPADDR", nasty },
            { "MDNO07", nasty }, { "MDNAME07", nasty }, { "UPGRD_STAGE", "DONE" },
            { "UPGRD_ERROR", nasty } });
    add_call(nasty, nasty, "0", "1", "O");
    add_call(nasty, nasty, "1700000000", "2", "I");
    start_webadmin();
    const std::string escaped = "a&quot;b&#39;&lt;c&gt;&amp;d";
    for (const char *page : { "/admin/status.html", "/admin/sip.html", "/admin/network.html",
                              "/device/update.html", "/device/calls.html" }) {
        SCOPED_TRACE(page);
        http_reply r = curl(page, LOGIN);
        EXPECT_TRUE(has(r.body, escaped)) << r.body;
        EXPECT_FALSE(has(r.body, "<c>")) << r.body;
        EXPECT_EQ("", xmllint(dir, r.body, true));
    }
    for (const char *page : { "/pages/record/outgoing-calls2.xml", "/pages/record/received-calls2.xml",
                              "/pages/phonebook/phonebook.xml" }) {
        SCOPED_TRACE(page);
        http_reply r = curl(page);
        EXPECT_TRUE(has(r.body, escaped)) << r.body;
        EXPECT_FALSE(has(r.body, "<c>")) << r.body;
        EXPECT_EQ("", xmllint(dir, r.body, false)) << r.body;
    }
}

TEST_F(WebadminPagesTest, SipAccountNeverShowsItsPassword)
{
    // The checks look for the first three characters only, so a password shown in part is found as
    // well.
    store({ { "SIP_CONTACT0_PASSWD", "Zq9-line-secret" } });
    start_webadmin();
    http_reply r = curl("/admin/sip.html", LOGIN);
    EXPECT_FALSE(has(r.body, "Zq9")) << r.body;
    EXPECT_TRUE(has(r.body, "<span id=\"password-state\">set; leave empty to keep it</span>")) << r.body;

    /* an empty password field keeps the password; the others are stored as sent */
    r = signed_post("/admin/sip.html", { "proxy=sip.example:5070", "number=1001", "display_name=Desk 1",
                                         "login=u1001", "password=" });
    EXPECT_TRUE(has(r.body, "id=\"result\"")) << r.body;
    EXPECT_EQ("Zq9-line-secret", stored("SIP_CONTACT0_PASSWD"));
    EXPECT_EQ("sip.example:5070", stored("SIP_PROXY"));
    EXPECT_EQ("1001", stored("SIP_CONTACT0_DIAL_DIGITS"));
    EXPECT_EQ("Desk 1", stored("SIP_CONTACT0_DISPLAY_NAME"));
    EXPECT_EQ("u1001", stored("SIP_CONTACT0_LOGIN"));
    EXPECT_EQ("0", stored("SIP_CONTACT0_GROUP"));

    // "0" is a real password and not an empty field. A test for emptiness that treats it as false
    // would keep the old password here and would show the new one as not set further down.
    r = signed_post("/admin/sip.html", { "password=0" });
    EXPECT_EQ("0", stored("SIP_CONTACT0_PASSWD"));
    EXPECT_EQ("sip.example:5070", stored("SIP_PROXY"));     /* a field not sent is kept */
    r = curl("/admin/sip.html", LOGIN);
    EXPECT_TRUE(has(r.body, "<span id=\"password-state\">set; leave empty to keep it</span>")) << r.body;
    r = signed_post("/admin/sip.html", { "password=Yv7-new-secret" });
    EXPECT_EQ("Yv7-new-secret", stored("SIP_CONTACT0_PASSWD"));
    EXPECT_FALSE(has(r.body, "Yv7")) << r.body;
    /* nor does the log hold a password, stored or sent */
    EXPECT_FALSE(has(proc_output(&srv), "Zq9")) << proc_output(&srv);
    EXPECT_FALSE(has(proc_output(&srv), "Yv7")) << proc_output(&srv);
    EXPECT_FALSE(has(proc_output(&srv), PASSWORD)) << proc_output(&srv);
}

TEST_F(WebadminPagesTest, AdminPasswordChange)
{
    start_webadmin();
    // Each row breaks one rule, and the page must name that rule. In the last row "007" and "7"
    // are equal as numbers but differ as text, so they count as two different passwords.
    struct {
        const char *old_pw, *new_pw, *again, *says;
    } refused[] = {
        { "wrong", "n3w pw", "n3w pw", "The old password is wrong." },
        { "", "n3w pw", "n3w pw", "The old password is wrong." },
        { PASSWORD, "", "", "The new password is empty." },
        { PASSWORD, "n3w pw", "n3w pX", "The two new passwords differ." },
        { PASSWORD, "007", "7", "The two new passwords differ." },
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.says);
        http_reply r = signed_post("/admin/password.html", { std::string("old=") + c.old_pw,
                                   std::string("new=") + c.new_pw, std::string("again=") + c.again });
        EXPECT_TRUE(has(r.body, std::string("<p id=\"refused\" class=\"refused\">") + c.says)) << r.body;
        EXPECT_EQ(PASSWORD, stored("ADMIN_PASSWORD"));
    }
    // The quotes and the tag must reach the store exactly as typed. Escaping is for showing a
    // value, not for saving it, or the login with the new password would fail.
    http_reply r = signed_post("/admin/password.html", { std::string("old=") + PASSWORD,
                               "new=n3w \"pw\" <x>", "again=n3w \"pw\" <x>" });
    EXPECT_TRUE(has(r.body, "id=\"result\"")) << r.body;
    EXPECT_EQ("n3w \"pw\" <x>", stored("ADMIN_PASSWORD"));
    // The change holds at once, without a restart: the old password is refused on the very next
    // request.
    EXPECT_EQ(401, curl("/admin/status.html", LOGIN).code);
    EXPECT_EQ(200, curl("/admin/status.html", "-u 'admin:n3w \"pw\" <x>'").code);
}

TEST_F(WebadminPagesTest, SettingsOutsideTheirRangeAreNotStored)
{
    store({ { "SAVEEP_VOL", "2" }, { "EP_VOL", "2" }, { "DTMF_PAYLOAD_TYPE", "101" },
            { "SIP_OUTBAND_DTMF_TYPE", "1" }, { "LANG", "en_US" }, { "ETH0_MODE", "AUTO" } });
    start_webadmin();
    // Each field is judged by itself. In the first row, earpiece 6, key tone "x", type 4 and
    // payload 95 are dropped while ringer 3 is stored under both of its keys. In the second,
    // earpiece "05" is refused, but payload "0x61" is accepted and stored as 97. A box that isn't
    // ticked sends nothing, so a missing inband is stored as 0.
    struct {
        const char              *page;
        std::vector<std::string> fields;
        std::vector<std::pair<const char *, const char *>> want;
    } cases[] = {
        { "/admin/audio.html", { "earpiece=6", "ringer=3", "keytone=x", "dtmf_type=4", "payload=95" },
          { { "SAVEEP_VOL", "2" }, { "EP_VOL", "2" }, { "SAVERG_VOL", "3" }, { "RG_VOL", "3" },
            { "SAVEKT_VOL", "<absent>" }, { "SIP_OUTBAND_DTMF_TYPE", "1" },
            { "DTMF_PAYLOAD_TYPE", "101" }, { "INBAND_DTMF", "0" } } },
        { "/admin/audio.html", { "earpiece=05", "payload=0x61", "dtmf_type=2", "inband=1" },
          { { "SAVEEP_VOL", "2" }, { "DTMF_PAYLOAD_TYPE", "97" }, { "SIP_OUTBAND_DTMF_TYPE", "2" },
            { "INBAND_DTMF", "1" } } },
        { "/admin/audio.html", { "earpiece=5", "payload=128" },
          { { "SAVEEP_VOL", "5" }, { "EP_VOL", "5" }, { "DTMF_PAYLOAD_TYPE", "97" }, { "INBAND_DTMF", "0" } } },
        { "/admin/language.html", { "lang=fr_FR", "tz=GMT+15" }, { { "LANG", "en_US" }, { "TZ", "GMT+8" } } },
        { "/admin/language.html", { "lang=zh_CN", "tz=GMT-12" }, { { "LANG", "zh_CN" }, { "TZ", "GMT-12" } } },
        { "/admin/language.html", { "lang=en_US", "tz=GMT+14" }, { { "LANG", "en_US" }, { "TZ", "GMT+14" } } },
        { "/admin/network.html", { "mode=DHCP", "address=10.0.0.7", "route=10.0.0.254" },
          { { "ETH0_MODE", "AUTO" }, { "ETH0_IPADDR", "10.0.0.7" }, { "DEFAULT_ROUTE", "10.0.0.254" } } },
        { "/admin/network.html", { "mode=FIXED" }, { { "ETH0_MODE", "FIXED" }, { "ETH0_IPADDR", "10.0.0.7" } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.fields[0]);
        http_reply r = signed_post(c.page, c.fields);
        EXPECT_EQ(200, r.code) << r.body << proc_output(&srv);
        for (const auto &[k, v] : c.want)
            EXPECT_EQ(v, stored(k)) << k;
    }
    /* what was stored is what the forms show */
    http_reply r = curl("/admin/language.html", LOGIN);
    EXPECT_TRUE(has(r.body, "<option selected>GMT+14</option>")) << r.body;
    std::regex zone("<option( selected)?>GMT[-+][0-9]+</option>");
    // Twelve zones behind a minus sign, fourteen behind a plus sign and one more make 27. The ends
    // of the range are the zones the rows above could store, GMT-12 and GMT+14.
    EXPECT_EQ(1 + 12 + 14, std::distance(std::sregex_iterator(r.body.begin(), r.body.end(), zone),
                                         std::sregex_iterator()));
    r = curl("/admin/audio.html", LOGIN);
    // The page writes the options on separate lines. With the line breaks removed, the whole list
    // can be compared as one text, which also proves that 5 is the only choice selected.
    std::string joined = std::regex_replace(r.body, std::regex("\n"), "");
    EXPECT_TRUE(has(joined, "<select id=\"earpiece\" name=\"earpiece\"><option>0</option><option>1</option>"
                            "<option>2</option><option>3</option><option>4</option><option selected>5</option>"
                            "</select>"))
        << r.body;
}

/* ---- firmware, restart and reset ---- */

TEST_F(WebadminPagesTest, UploadedFirmwareGoesToTheUpdateProgram)
{
    // The cap lies between the two uploads: the image of 9000 bytes passes and the one of 30000 is
    // too large.
    store({ { "WEB_UPLOAD_MAX", "20000" } });
    start_webadmin();
    std::string image = put("image.in", std::string(9000, 'F'));
    form_token t = token_of("/device/update.html");
    // The token travels in the address here because the body of the request is the uploaded file.
    std::string target = "/device/update.html?form_time=" + t.time + "&form_token=" + t.token;
    std::string file = " -F " + shq("image=@" + image + ";type=application/octet-stream");

    /* without the token, or above the cap: nothing saved, nothing started */
    http_reply r = curl("/device/update.html", std::string(LOGIN) + file);
    EXPECT_FALSE(exists(dir.path + "/tmp/firmware.img"));
    std::string big = put("big.in", std::string(30000, 'B'));
    r = curl(target, std::string(LOGIN) + " -F " + shq("image=@" + big));
    EXPECT_TRUE(r.code == 413 || r.code == 0) << r.code << r.body;   /* 0: the reset came first */
    // curl may have seen only a closed connection, so the server's own output is what proves that
    // the upload was refused.
    EXPECT_NE(std::string::npos, proc_output(&srv).find("upload refused: "));
    EXPECT_FALSE(exists(dir.path + "/tmp/firmware.img"));
    EXPECT_FALSE(exists(dir.path + "/var/log/update.log"));

    r = curl(target, std::string(LOGIN) + file);
    EXPECT_EQ(200, r.code) << r.body << proc_output(&srv);
    EXPECT_TRUE(has(r.body, "id=\"result\"")) << r.body;
    EXPECT_EQ(std::string(9000, 'F'), slurp(dir.path + "/tmp/firmware.img"));
    // The update goes on after the page has answered, so the page is asked again every 50 ms until
    // it shows DONE, 400 times at most, which is about 20 seconds.
    for (int i = 0; i < 400 && !has(r.body, ">DONE<"); i++) {
        usleep(50 * 1000);
        r = curl("/device/update.html", LOGIN);
    }
    EXPECT_TRUE(has(r.body, "<td id=\"stage\">DONE</td>")) << r.body;
    EXPECT_TRUE(has(r.body, "<td id=\"running\">not running</td>")) << r.body;
    // The whole log is this one line, so the program was started once, with the saved image. By
    // then the stage was STARTING and the error was empty.
    EXPECT_EQ("update /tmp/firmware.img | UPGRD_STAGE=STARTING UPGRD_ERROR=\n",
              slurp(dir.path + "/var/log/update.log"));
}

/* The factory reset erases the settings' partitions and restarts the phone, as holding the
 * reset key does. */
TEST_F(WebadminPagesTest, RestartAndFactoryReset)
{
    start_webadmin();
    /* a GET, or a POST without its token, asks for nothing */
    curl("/device/system.html?action=reset", LOGIN);
    post("/device/system.html", { "action=reset" });
    post("/device/system.html", { "action=reboot" });
    EXPECT_EQ(std::string(8192, '\xff'), slurp(dir.path + "/dev/fla5"));

    http_reply r = signed_post("/device/system.html", { "action=reset" });
    EXPECT_TRUE(has(r.body, "The flash partitions are erased; the phone restarts")) << r.body;
    // All three partitions must be zero over their full 8192 bytes.
    for (const char *part : { "/dev/fla5", "/dev/fla6", "/dev/fla7" })
        EXPECT_EQ(std::string(8192, '\0'), slurp(dir.path + part)) << part;
    EXPECT_EQ(0, proc_wait_output(&minderd, "\nkillall watchdog\\n\n")) << proc_output(&minderd);
    EXPECT_EQ(0, proc_wait_output(&svcctl, "\nstart reboot\\n\n")) << proc_output(&svcctl);
}

/* ---- the handset's pages ---- */

TEST_F(WebadminPagesTest, HandsetCallListsAndLastNumbers)
{
    start_webadmin();
    /* no records at all: the lists say so, the last numbers are empty lines */
    EXPECT_TRUE(has(curl("/pages/record/outgoing-calls2.xml").body, "<text>&lt;SNo calls</text>"));
    for (const char *list : { "/pages/last_callout.txt", "/pages/last_reccall.txt", "/pages/last_miscall.txt" }) {
        http_reply r = curl(list);
        EXPECT_EQ(200, r.code);
        EXPECT_EQ("\n", r.body) << list;
        EXPECT_EQ("text/plain", r.header("Content-Type")) << r.head;
    }

    add_call("1001", "Ann", "1700000000", "60", "O");
    add_call("2002", "Bob", "1700000100", "30", "I");
    add_call("3003", "Cy", "0", "0", "I");                 /* missed: never answered */
    // Eight more outgoing calls, 400 to 407, make nine with Ann's. That is two more than the list
    // shows, so 1001 and 400 must drop out. All eight have the same start time, so only the order
    // of adding can sort them.
    for (int i = 0; i < 8; i++)
        add_call(("40" + std::to_string(i)).c_str(), "Dee", "1700000200", "5", "O");
    add_call("5005", "Eve", "0", "0", "I");

    http_reply r = curl("/pages/record/outgoing-calls2.xml");
    EXPECT_EQ("text/xml", r.header("Content-Type")) << r.head;
    EXPECT_EQ("", xmllint(dir, r.body, false)) << r.body;
    EXPECT_EQ(0u, r.body.find("<?xml version=\"1.0\"?>\n")) << r.body;
    std::string lines;
    std::smatch m;
    // Collects the text elements in page order, joined with bars. What follows a match is turned
    // into a string of its own before it replaces the text that the match still points into.
    for (std::string rest = r.body; std::regex_search(rest, m, std::regex("<text>([^<]*)</text>")); rest = m.suffix())
        lines += m[1].str() + "|";
    /* the newest first, seven at most (the panel's text holds no more) */
    EXPECT_EQ("disp|&lt;S407 Dee|&lt;S406 Dee|&lt;S405 Dee|&lt;S404 Dee|&lt;S403 Dee|&lt;S402 Dee|"
              "&lt;S401 Dee|", lines);
    /* one element per line, no text between them */
    EXPECT_TRUE(std::regex_search(r.body, std::regex("^<display title=\"Outgoing calls\">$", std::regex::multiline)));
    // Finds text that stands in front of an opening tag on the same line, which must not occur.
    EXPECT_FALSE(std::regex_search(r.body, std::regex(">[^<\n]+<[a-z]"))) << r.body;
    EXPECT_FALSE(has(r.body, "style=")) << r.body;

    r = curl("/pages/record/received-calls2.xml");
    EXPECT_EQ("", xmllint(dir, r.body, false)) << r.body;
    lines.clear();
    for (std::string rest = r.body; std::regex_search(rest, m, std::regex("<text>([^<]*)</text>")); rest = m.suffix())
        lines += m[1].str() + "|";
    // Missed calls are in this list too. They have the start time "0" and still stand first,
    // because the order is that in which the calls were added.
    EXPECT_EQ("disp|&lt;S5005 Eve|&lt;S3003 Cy|&lt;S2002 Bob|", lines);

    EXPECT_EQ("407\n", curl("/pages/last_callout.txt").body);
    // The last received number is that of the last answered call. 5005 and 3003 came later but
    // were missed, so it is 2002, while 5005 is the last missed one.
    EXPECT_EQ("2002\n", curl("/pages/last_reccall.txt").body);
    EXPECT_EQ("5005\n", curl("/pages/last_miscall.txt").body);

    /* the phone's own pages: not for other addresses */
    for (const char *page : HANDSET_PAGES)
        EXPECT_EQ(404, curl(page, "--interface 127.0.0.2").code) << page;
}

TEST_F(WebadminPagesTest, PhoneBookFromTheMemoryDialKeys)
{
    // Location 12 has a number without a name and location 40 a name without a number. The first
    // is listed with an empty name, which leaves two spaces in its line, and the second is left
    // out.
    store({ { "MDNO03", "555" }, { "MDNAME03", "Bob" }, { "MDNO12", "777" }, { "MDNAME40", "no number" },
            { "MDNO99", "999" }, { "MDNAME99", "Zed" } });
    start_webadmin();
    http_reply r = curl("/pages/phonebook/phonebook.xml");
    EXPECT_EQ("", xmllint(dir, r.body, false)) << r.body;
    std::string items;
    std::smatch m;
    for (std::string rest = r.body; std::regex_search(rest, m, std::regex("<item>([^<]*)</item>")); rest = m.suffix())
        items += m[1].str() + "|";
    EXPECT_EQ("03 Bob 555|12  777|99 Zed 999|", items);
    EXPECT_TRUE(has(r.body, "<menu title=\"Phone book\" id=\"pb\" action=\"entry.xml\">")) << r.body;

    /* the handset posts the choice as "text/xml" to the entry page, which reads the body itself */
    struct {
        const char *body, *shows;
    } chosen[] = {
        { "pb=1", "<text>&lt;MBob</text>\n<text>&lt;S555</text>\n<text>&lt;SLocation 3</text>" },
        { "pb=3", "<text>&lt;MZed</text>\n<text>&lt;S999</text>\n<text>&lt;SLocation 99</text>" },
        { "pb=4", "<text>&lt;SNo such entry</text>" },
        { "pb=x", "<text>&lt;SNo such entry</text>" },
        { "other=1", "<text>&lt;SNo such entry</text>" },
    };
    // The choice is the place in the list, counted from 1, and not the number of the location.
    // With 03, 12 and 99 listed, pb=1 is location 3, pb=3 is location 99 and pb=4 is past the end.
    // The entry page must therefore skip the same locations as the list does.
    for (const auto &c : chosen) {
        SCOPED_TRACE(c.body);
        r = curl("/pages/phonebook/entry.xml", std::string("-H 'Content-Type: text/xml' --data-binary ") + shq(c.body));
        EXPECT_EQ(200, r.code);
        EXPECT_EQ("", xmllint(dir, r.body, false)) << r.body;
        EXPECT_TRUE(has(r.body, c.shows)) << r.body;
    }
}

/* ---- the two web roots: pages as files, pages in archives ---- */

class WebadminRootsTest : public WebadminPagesTest {
protected:
    // A second webadmin on a port of its own, for the test that compares two web roots. Tests that
    // don't start it leave its pid unset, and TearDown passes over it.
    proc_harness packed;
    int          packed_port = free_port();

    void TearDown() override
    {
        if (packed.pid > 0) {
            // Whatever the test itself checked, the server must not have complained about an
            // archive's index or about a member it couldn't find.
            std::string out = proc_output(&packed);
            EXPECT_EQ(0, proc_stop(&packed)) << out;
            EXPECT_FALSE(has(out, "bad index!")) << out;
            EXPECT_FALSE(has(out, "not found in archive")) << out;
        }
        WebadminPagesTest::TearDown();
    }
};

/* The forms' tokens differ between two servers (each draws its own secret), and the status
 * page's clock may tick between the two reads: they are masked. */
std::string masked(const std::string &page)
{
    // Only the value between the quotes is replaced, so a page that lacks the field altogether
    // still differs. The last replacement does the same for the tokens in the address of the
    // upload form.
    std::string m = std::regex_replace(page, std::regex("(name=\"form_(time|token)\" value=\")[^\"]*"), "$1*");
    m = std::regex_replace(m, std::regex("(<(td|span) id=\"time\">)[^<]*"), "$1*");
    return std::regex_replace(m, std::regex("(form_(time|token)=)[^&\"]*"), "$1*");
}

// Both servers run on the same device root and so show the same store and the same calls. With
// only the web root differing, any difference left after masking comes from the archives.
TEST_F(WebadminRootsTest, ArchivesServeTheSamePagesAsTheFiles)
{
    store({ { "SIP_PROXY", "p<1>.example" }, { "MDNO01", "100" }, { "MDNAME01", "Ann" } });
    add_call("1001", "Ann", "1700000000", "60", "O");
    start_webadmin();
    std::string packed_root = dir.path + "/packed";
    run_command("cp -R " + shq(std::string(WEBADMIN_CONTENT) + "/www-packed") + " " + shq(packed_root));
    ASSERT_TRUE(exists(packed_root + "/admin.hta"));
    // If the page also lay there as a file, the test could end up comparing files with files.
    ASSERT_FALSE(exists(packed_root + "/admin/status.html"));
    ASSERT_EQ(0, proc_start(&packed, { webadmin_binary(), "-h", "127.0.0.1", "-p",
                                       std::to_string(packed_port), "-r", packed_root }, dir.path, env));
    ASSERT_EQ(0, proc_wait_tcp_port(&packed, packed_port, PROC_WAIT_MS)) << proc_output(&packed);

    std::vector<std::string> pages(std::begin(ADMIN_PAGES), std::end(ADMIN_PAGES));
    pages.insert(pages.end(), std::begin(HANDSET_PAGES), std::end(HANDSET_PAGES));
    for (const std::string &page : pages) {
        SCOPED_TRACE(page);
        http_reply files = curl(page, LOGIN), archive = curl(page, LOGIN, packed_port);
        EXPECT_EQ(200, files.code) << files.body;
        EXPECT_EQ(200, archive.code) << archive.body << proc_output(&packed);
        EXPECT_EQ(masked(files.body), masked(archive.body));
        EXPECT_EQ(files.header("Content-Type"), archive.header("Content-Type"));
        bool xml = page.find(".xml") != std::string::npos, text = page.find(".txt") != std::string::npos;
        if (!text) {
            EXPECT_EQ("", xmllint(dir, archive.body, !xml)) << archive.body;
        }
        // True for a page whose path doesn't begin with /pages/, which means the admin and device
        // pages. Their login must hold when they come out of an archive as well.
        if (page.rfind("/pages/", 0) != 0) {
            EXPECT_EQ(401, curl(page, "", packed_port).code);
        }
    }
}

/* The packer's archive opens every member through its index; a line the archive format would
 * misread is refused. */
TEST_F(WebadminRootsTest, PackerWritesAnIndexedArchive)
{
    // The first page has an expression to work out and the second includes the first, so serving
    // b.html makes the server find both members in the archive.
    std::string a = put("src/a.html", "first $(1 + 2)\n"), b = put("src/b.html", "<%include a.html>second\n");
    std::string archive = dir.path + "/www/p.hta";
    EXPECT_EQ("", run_command(std::string(HTAPACK_BIN) + " " + shq(archive) + " " + shq(a) + " " +
                              shq(b) + " 2>&1"));
    std::string text = slurp(archive);
    std::smatch m;
    // The first line of the index, named ".", gives the place where the members begin. The offsets
    // on the other lines count from there and not from the start of the file.
    ASSERT_TRUE(std::regex_search(text, m, std::regex("^\\.:([0-9]+):([0-9]+)\n"))) << text;
    size_t base = std::stoul(m[1]);
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\nb\\.html:([0-9]+):([0-9]+)\n"))) << text;
    // A member begins with a line of its own, a percent sign and the name. For b.html that makes 1
    // + 6 + 1 = 8 characters with the line end.
    EXPECT_EQ("%b.html\n", text.substr(base + std::stoul(m[1]), 8)) << text;

    // Replaces the installed rules, as this test asks only for pages below /p, which the server
    // takes from the archive p.hta.
    put("www/httpd.conf", "/p type=dynamic localonly=no\n");
    start();
    http_reply r = curl("/p/b.html");
    EXPECT_EQ("first 3\nsecond\n", r.body) << proc_output(&srv);
    EXPECT_FALSE(has(proc_output(&srv), "bad index!"));

    // A line that begins with a percent sign would look like the start of another member. A text
    // without a final line end would run into whatever follows it.
    for (const char *bad : { "%%\n", "no line end", "ok\n%x\n" }) {
        SCOPED_TRACE(bad);
        std::string c = put("src/c.html", bad);
        std::string err = run_command(std::string(HTAPACK_BIN) + " " + shq(archive) + " " + shq(c) +
                                      " 2>&1; echo \"status $?\"");
        EXPECT_TRUE(has(err, "status 1")) << err;
        EXPECT_EQ(text, slurp(archive));                   /* the old archive stays */
    }
}

/* ---- the pages in the configured language ---- */

TEST_F(WebadminPagesTest, PagesInTheConfiguredLanguage)
{
    /* the locale itself, made where the test may write; webadmin's catalogue then follows it */
    std::string locpath = dir.path + "/locales";
    mkdir(locpath.c_str(), 0755);
    // The locales are compiled into the test's own directory, so the test doesn't depend on those
    // installed on the machine. LOCPATH below makes the C library look there.
    for (const char *name : { "zh_CN", "en_US" }) {
        std::string out = run_command(std::string("localedef -i ") + name + " -f UTF-8 " +
                                      shq(locpath + "/" + name) + " 2>&1; echo \"status $?\"");
        ASSERT_TRUE(has(out, "status 0")) << out;
    }
    env.push_back("LOCPATH=" + locpath);
    // Emptied, so that the language comes from the store and not from the settings of whoever runs
    // the tests.
    env.push_back("LANG=");
    env.push_back("LC_ALL=");
    store({ { "LANG", "zh_CN" } });
    start_webadmin();
    http_reply r = curl("/admin/status.html", LOGIN);
    EXPECT_TRUE(has(r.body, "<title>话机状态</title>")) << r.body << proc_output(&srv);
    EXPECT_TRUE(has(r.body, "<meta charset=\"utf-8\">")) << r.body;
    EXPECT_TRUE(has(curl("/pages/record/received-calls2.xml").body, "<text>&lt;S没有通话</text>"));

    /* back to English on the next page once the store says so */
    store({ { "LANG", "en_US" } });
    // The server isn't restarted, so it must notice the new language by itself when it serves the
    // next page.
    r = curl("/admin/status.html", LOGIN);
    EXPECT_TRUE(has(r.body, "<title>Phone status</title>")) << r.body;
}

}  // namespace

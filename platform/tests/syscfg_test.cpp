#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

#include "testing/proc_harness.h"
#include "syscfg/syscfg.h"

PROCESS_TESTS(SyscfgTest);

namespace {

/* Each test gets a private store: DEVICE_ROOT points at a fresh directory. */
struct SyscfgTest : ::testing::Test {
    test_dir dir;
    void SetUp() override
    {
        setenv("DEVICE_ROOT", dir.path.c_str(), 1);
        syscfg_reload();
    }
    void TearDown() override { unsetenv("DEVICE_ROOT"); }
    std::string file() const { return dir.path + "/etc/syscfg.conf"; }
    std::string file_text() const
    {
        std::ifstream in(file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

typedef std::map<std::string, std::string> pairs;

void collect(const char *k, const char *v, void *arg) { (*static_cast<pairs *>(arg))[k] = v; }

pairs parse(const std::string &text)
{
    pairs out;
    syscfg_parse_text(text.data(), text.size(), collect, &out);
    return out;
}

/* Runs fn in a child process with its own view of the store; its exit status. */
template <typename F> int in_child(F fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        syscfg_reload();
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Runs the store's tool, a fresh program with nothing read yet, on the store under root; its
 * exit status, or -1 when it could not be run. */
int run_tool(const std::string &root, std::vector<std::string> args, std::string *out)
{
    args.insert(args.begin(), PHONE_BINARY_DIR "/platform/syscfgctl");
    proc_harness p;
    if (proc_start(&p, args, root) != 0)
        return -1;
    int rc = proc_wait_exit(&p, PROC_WAIT_MS);
    if (out)
        *out = proc_output(&p);
    return rc;
}

}  // namespace

TEST(SyscfgParse, Lines)
{
    const struct { std::string text; pairs want; } cases[] = {
        { "A=1\nB=two words\n", { { "A", "1" }, { "B", "two words" } } },
        { "# comment\n\n   \nA=1", { { "A", "1" } } },                 /* no final line end */
        { "A=1\r\nB=2\r\n", { { "A", "1" }, { "B", "2" } } },          /* edited with CR LF */
        { "  A  =x", { { "A", "x" } } },                               /* blanks around the key */
        { "A= x ", { { "A", " x " } } },                               /* the value as it stands */
        { "A=", { { "A", "" } } },
        { "A=x=y", { { "A", "x=y" } } },
        { "A=l1\\nl2\\\\\\r", { { "A", "l1\nl2\\\r" } } },
        { "A=C:\\dir\\", { { "A", "C:\\dir\\" } } },                   /* lone backslashes stay */
        { "A=1\nA=2", { { "A", "2" } } },                              /* the last one counts */
        { "novalue\n=x\n@eth0_ip=1\nBAD KEY=1\nOK=1", { { "OK", "1" } } },
        { std::string("A=1\nB=") + std::string(SYSCFG_VALUE_MAX, 'v') + "\nC=3",
          { { "A", "1" }, { "C", "3" } } },                            /* over-long value */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.want, parse(c.text));
    }
}

TEST(SyscfgParse, FactoryTextIsAStoreFile)
{
    pairs f = parse(syscfg_factory_text());
    EXPECT_EQ("5060", f["SIP_LOCAL_PORT"]);
    EXPECT_EQ("500", f["RETRANSMIT_T1"]);
    EXPECT_EQ("1234", f["ADMIN_PASSWORD"]);          /* the handset's and the admin pages' */
    EXPECT_EQ("*#5283", f["ADMIN_ADVANCED_CODE"]);
}

TEST_F(SyscfgTest, RefusesBadKeysAndValues)
{
    std::string long_key(SYSCFG_KEY_MAX, 'K');
    std::string long_value(SYSCFG_VALUE_MAX, 'v');
    static const char *bad_keys[] = { "", "@eth0_ip", "#X", "A B", "A=B", "A\tB", "A\nB", "\x7f" };
    for (const char *k : bad_keys) {
        SCOPED_TRACE(k);
        EXPECT_EQ(-1, setsyscfg(k, "1"));
    }
    EXPECT_EQ(-1, setsyscfg(nullptr, "1"));
    EXPECT_EQ(-1, setsyscfg("A", nullptr));
    EXPECT_EQ(-1, setsyscfg(long_key.c_str(), "1"));
    EXPECT_EQ(0, setsyscfg(long_key.substr(1).c_str(), "1"));
    EXPECT_EQ(-1, setsyscfg("A", long_value.c_str()));
    EXPECT_EQ(0, setsyscfg("A", long_value.substr(1).c_str()));
    EXPECT_EQ(0, setsyscfg("speaker", "3"));                 /* lower-case handset keys */
    EXPECT_EQ(nullptr, getsyscfg(nullptr));
}

TEST_F(SyscfgTest, NoFileReadsAsFactoryValues)
{
    ASSERT_STREQ("5060", getsyscfg("SIP_LOCAL_PORT"));
    EXPECT_EQ(nullptr, getsyscfg("SIP_PROXY"));
    EXPECT_NE(0, access(file().c_str(), F_OK));                /* reading writes nothing */
}

TEST_F(SyscfgTest, SetSaveReloadAndReset)
{
    ASSERT_EQ(0, setsyscfg("SIP_PROXY", "proxy.lan:5060"));
    ASSERT_EQ(0, setsyscfg("NOTE", "two\nlines \\ and = signs"));
    EXPECT_STREQ("proxy.lan:5060", getsyscfg("SIP_PROXY"));   /* this process sees it at once */
    ASSERT_EQ(0, syscfg_save());

    ASSERT_EQ(0, setsyscfg("SIP_PROXY", "unsaved"));
    ASSERT_EQ(0, syscfg_reload());                            /* forgets what was not saved */
    EXPECT_STREQ("proxy.lan:5060", getsyscfg("SIP_PROXY"));
    EXPECT_STREQ("two\nlines \\ and = signs", getsyscfg("NOTE"));
    EXPECT_STREQ("5060", getsyscfg("SIP_LOCAL_PORT"));        /* factory keys saved along */

    /* Another process sees exactly what was saved. */
    EXPECT_EQ(0, in_child([] {
        const char *v = getsyscfg("NOTE");
        return v && strcmp(v, "two\nlines \\ and = signs") == 0 ? 0 : 1;
    }));

    ASSERT_EQ(0, setsyscfg("SIP_LOCAL_PORT", "5070"));
    ASSERT_EQ(0, syscfg_reset());
    EXPECT_EQ(nullptr, getsyscfg("SIP_PROXY"));
    EXPECT_STREQ("5060", getsyscfg("SIP_LOCAL_PORT"));
    ASSERT_EQ(0, setsyscfg("LANG", "de_DE"));                 /* set after the reset: kept */
    ASSERT_EQ(0, syscfg_save());
    pairs saved = parse(file_text());
    pairs want = parse(syscfg_factory_text());
    want["LANG"] = "de_DE";
    EXPECT_EQ(want, saved);
}

TEST_F(SyscfgTest, UnreadableFileFailsLoudlyAndKeepsTheView)
{
    ASSERT_EQ(0, setsyscfg("A", "1"));
    ASSERT_EQ(0, syscfg_save());
    ASSERT_EQ(0, unlink(file().c_str()));
    ASSERT_EQ(0, mkdir(file().c_str(), 0700));              /* a directory cannot be read */
    EXPECT_EQ(-1, syscfg_reload());
    EXPECT_STREQ("1", getsyscfg("A"));
    EXPECT_EQ(-1, syscfg_save());
    /* A program starting now still gets settings (the factory values: no good copy was kept
     * yet), and cannot save over the file it could not read. */
    std::string out;
    EXPECT_EQ(0, run_tool(dir.path, { "get", "SIP_LOCAL_PORT" }, &out));
    EXPECT_NE(std::string::npos, out.find("5060\n")) << out;
    EXPECT_EQ(1, run_tool(dir.path, { "set", "A", "2" }, nullptr));
    rmdir(file().c_str());
}

/* What a damaged store file reads as: the last good copy kept beside it, which every save makes
 * equal to the file it writes, else the factory values; never an empty store.  Each case saves
 * A=1 then A=2 (with SIP_LOCAL_PORT changed by the second save), then spoils the files as given:
 * nothing the second save wrote is lost. */
TEST_F(SyscfgTest, DamagedFileFallsBackToTheLastGoodOne)
{
    std::string garbage;
    for (int i = 0; i < 600; i++)
        garbage += (char)(i * 37 + 11);
    std::string noise;                             /* 200 KB of pseudo-random bytes */
    for (uint32_t x = 12345; noise.size() < 200000;) {
        x = x * 1103515245u + 12345u;
        noise += (char)(x >> 16);
    }
    const std::string huge = "A=3\n" + std::string(SYSCFG_VALUE_MAX / 2, 'x') + "\n";
    std::string too_big;
    while (too_big.size() <= (1u << 20))
        too_big += "B=" + std::string(1000, 'b') + "\n";
    static const char *FACTORY = nullptr;          /* A unset: the factory values */
    const struct {
        const char *name;
        std::string current;
        bool        keep_last;                     /* false: the last good file is spoilt too */
        const char *a;
        const char *port;
    } cases[] = {
        { "binary garbage",       garbage,                            true,  "2", "5070" },
        { "200 KB of noise",      noise,                              true,  "2", "5070" },
        { "NUL bytes",            std::string("A=2\n\0\0\0\0\n", 10), true,  "2", "5070" },
        { "empty file",           "",                                 true,  "2", "5070" },
        { "a line that is no pair", "A=2\nthis is not a setting\n",    true,  "2", "5070" },
        { "over-long value",      huge,                               true,  "2", "5070" },
        { "over 1 MiB",           too_big,                            true,  "2", "5070" },
        { "both damaged",         garbage,                            false, FACTORY, "5060" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(file().c_str());
        unlink((file() + ".last").c_str());
        ASSERT_EQ(0, syscfg_reload());
        ASSERT_EQ(0, setsyscfg("A", "1"));
        ASSERT_EQ(0, syscfg_save());
        ASSERT_EQ(0, setsyscfg("A", "2"));
        ASSERT_EQ(0, setsyscfg("SIP_LOCAL_PORT", "5070"));
        ASSERT_EQ(0, syscfg_save());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.current;
        if (!c.keep_last)
            std::ofstream(file() + ".last", std::ios::binary | std::ios::trunc) << garbage;

        testing::internal::CaptureStderr();
        EXPECT_EQ(0, syscfg_reload());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, log.find("syscfg.conf")) << log;
        if (c.a)
            EXPECT_STREQ(c.a, getsyscfg("A"));
        else
            EXPECT_EQ(nullptr, getsyscfg("A"));
        EXPECT_STREQ(c.port, getsyscfg("SIP_LOCAL_PORT"));      /* never an empty store */

        /* A save repairs the store from what was read, and its copy is what it wrote, never
         * the damaged file. */
        ASSERT_EQ(0, setsyscfg("B", "new"));
        ASSERT_EQ(0, syscfg_save());
        pairs saved = parse(file_text());
        EXPECT_EQ(c.a ? c.a : "", saved.count("A") ? saved["A"] : "");
        EXPECT_EQ("new", saved["B"]);
        EXPECT_EQ(c.port, saved["SIP_LOCAL_PORT"]);
        std::ifstream in(file() + ".last", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_TRUE(ss.str() == file_text());
    }
}

TEST_F(SyscfgTest, DamagedFileAtFirstUseIsNotReadAsEmpty)
{
    /* Another program finds the damage on its first read, before any reload. */
    ASSERT_EQ(0, setsyscfg("A", "1"));
    ASSERT_EQ(0, syscfg_save());
    ASSERT_EQ(0, setsyscfg("A", "2"));
    ASSERT_EQ(0, syscfg_save());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << std::string(4096, '\xff');
    std::string out;
    EXPECT_EQ(0, run_tool(dir.path, { "get", "A" }, &out));
    EXPECT_EQ("2\n", out.substr(out.rfind('\n', out.size() - 2) + 1)) << out;
    EXPECT_NE(std::string::npos, out.find("using the last good copy")) << out;
}

/* A file cut short, wherever the cut falls, is damaged: read as the last good copy, with every
 * key and its whole value, and never copied over that copy by the next save.  Each case makes
 * two saves, then cuts the file. */
TEST_F(SyscfgTest, TruncatedFileIsDamaged)
{
    typedef std::string (*cut_fn)(const std::string &whole);
    static const struct { const char *name; cut_fn cut; } cases[] = {
        { "6 bytes into a value", [](const std::string &w) {
              return w.substr(0, w.find("SIP_PROXY=") + strlen("SIP_PROXY=") + 6); } },
        { "half the file", [](const std::string &w) { return w.substr(0, w.size() / 2); } },
        { "at a line end", [](const std::string &w) {
              return w.substr(0, w.find('\n', w.size() / 2) + 1); } },
        { "the closing line cut", [](const std::string &w) { return w.substr(0, w.size() - 3); } },
        { "the closing line gone", [](const std::string &w) {
              return w.substr(0, w.rfind('\n', w.size() - 2) + 1); } },
        { "a line gone inside", [](const std::string &w) {
              size_t at = w.find("SIP_PROXY=");
              return w.substr(0, at) + w.substr(w.find('\n', at) + 1); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(file().c_str());
        unlink((file() + ".last").c_str());
        ASSERT_EQ(0, syscfg_reload());
        ASSERT_EQ(0, setsyscfg("SIP_PROXY", "proxy.example.net"));
        ASSERT_EQ(0, syscfg_save());
        ASSERT_EQ(0, setsyscfg("SIP_PROXY", "pbx.example.org"));
        ASSERT_EQ(0, setsyscfg("ZZ_LAST", "after every other key"));
        ASSERT_EQ(0, syscfg_save());
        const std::string whole = file_text();
        const pairs want = parse(whole);
        ASSERT_GT(want.size(), 20u);
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.cut(whole);

        testing::internal::CaptureStderr();
        EXPECT_EQ(0, syscfg_reload());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, log.find("damaged")) << log;
        pairs seen;
        syscfg_foreach(collect, &seen);
        EXPECT_EQ(want, seen);

        ASSERT_EQ(0, setsyscfg("B", "new"));
        ASSERT_EQ(0, syscfg_save());
        pairs saved = parse(file_text());
        EXPECT_EQ(want.size() + 1, saved.size());
        EXPECT_EQ("pbx.example.org", saved["SIP_PROXY"]);
        EXPECT_EQ("after every other key", saved["ZZ_LAST"]);
        std::ifstream in(file() + ".last", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_TRUE(ss.str() == file_text());
    }
}

/* Files that no save of this version wrote carry no count of their settings: an earlier
 * version's and one written by hand are read as they stand.  What every file needs is its
 * closing line feed, and a count, where there is one, must be right. */
TEST_F(SyscfgTest, FilesWithoutACountAreReadAsTheyStand)
{
    ASSERT_EQ(0, setsyscfg("A", "saved"));
    ASSERT_EQ(0, syscfg_save());                  /* the last good copy: A=saved */
    const struct { const char *name; const char *text; const char *a; } cases[] = {
        { "an earlier version's", "# Configuration store: one KEY=value per line.\nA=old\nB=2\n",
          "old" },
        { "by hand",              "A=hand\n",                          "hand" },
        { "by hand with CR LF",   "# mine\r\nA=crlf\r\n",              "crlf" },
        { "by hand, counted",     "A=counted\nB=2\n# 2 settings\n",     "counted" },
        { "blank lines after the count", "A=blank\nB=2\n# 2 settings\n\n \n", "blank" },
        { "no closing line feed", "A=cut",                              "saved" },
        { "a count that is wrong", "A=wrong\nB=2\n# 3 settings\n",      "saved" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.text;
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, syscfg_reload());
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(c.a, getsyscfg("A"));
    }
}

TEST_F(SyscfgTest, SaveKeepsACopyOfWhatItWrote)
{
    for (const char *a : { "1", "2" }) {
        SCOPED_TRACE(a);
        ASSERT_EQ(0, setsyscfg("A", a));
        ASSERT_EQ(0, syscfg_save());
        std::ifstream in(file() + ".last");
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(file_text(), ss.str());
        EXPECT_EQ(a, parse(file_text())["A"]);
        struct stat st;
        ASSERT_EQ(0, stat((file() + ".last").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
    }
}

/* Links planted beside the store: nothing is written through them. */
TEST_F(SyscfgTest, SaveNeverFollowsPlantedLinks)
{
    test_dir other;
    const std::string victim = other.path + "/victim";
    std::ofstream(victim) << "untouched\n";
    ASSERT_EQ(0, setsyscfg("SIP_CONTACT0_PASSWORD", "secret"));
    ASSERT_EQ(0, syscfg_save());

    for (const char *leaf : { ".tmp", ".last.tmp" }) {
        SCOPED_TRACE(leaf);
        ASSERT_EQ(0, symlink(victim.c_str(), (file() + leaf).c_str()));
        ASSERT_EQ(0, setsyscfg("LANG", leaf));
        EXPECT_EQ(0, syscfg_save());
        std::ifstream in(victim);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ("untouched\n", ss.str());
        EXPECT_EQ(leaf, parse(file_text())["LANG"]);
        struct stat st;
        ASSERT_EQ(0, lstat(file().c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        unlink((file() + leaf).c_str());
    }

    /* A lock file that is a link to a missing file must not create that file. */
    const std::string made = other.path + "/made";
    unlink((file() + ".lock").c_str());
    ASSERT_EQ(0, symlink(made.c_str(), (file() + ".lock").c_str()));
    ASSERT_EQ(0, setsyscfg("LANG", "lock"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, syscfg_save());
    testing::internal::GetCapturedStderr();
    EXPECT_NE(0, access(made.c_str(), F_OK));
}

TEST_F(SyscfgTest, ReturnedTextsOutliveOtherProgramsSaves)
{
    ASSERT_EQ(0, setsyscfg("A", "first"));
    ASSERT_EQ(0, setsyscfg("B", "b"));
    ASSERT_EQ(0, syscfg_save());
    const char *a = getsyscfg("A");
    ASSERT_STREQ("first", a);

    /* Another program changes A; reading B picks the change up, A's old text stays readable
     * (the sanitizer build catches a freed one). */
    ASSERT_EQ(0, in_child([] { return setsyscfg("A", "second") == 0 && syscfg_save() == 0 ? 0 : 1; }));
    EXPECT_STREQ("b", getsyscfg("B"));
    EXPECT_STREQ("first", a);
    EXPECT_STREQ("second", getsyscfg("A"));

    /* Setting a key to its own returned text must copy before it frees. */
    const char *b = getsyscfg("B");
    EXPECT_EQ(0, setsyscfg("B", b));
    EXPECT_STREQ("b", getsyscfg("B"));
    std::string moved = std::string(getsyscfg("A")) + "!";
    EXPECT_EQ(0, setsyscfg("A", moved.c_str()));
    EXPECT_STREQ("second!", getsyscfg("A"));
}

TEST_F(SyscfgTest, UnsavedKeysWinOverOtherProgramsSaves)
{
    ASSERT_EQ(0, setsyscfg("MINE", "here"));
    ASSERT_EQ(0, in_child([] {
        return setsyscfg("MINE", "there") == 0 && setsyscfg("THEIRS", "1") == 0 &&
                       syscfg_save() == 0 ? 0 : 1;
    }));
    EXPECT_STREQ("here", getsyscfg("MINE"));
    EXPECT_STREQ("1", getsyscfg("THEIRS"));
    ASSERT_EQ(0, syscfg_save());
    pairs saved = parse(file_text());
    EXPECT_EQ("here", saved["MINE"]);
    EXPECT_EQ("1", saved["THEIRS"]);
}

TEST_F(SyscfgTest, ConcurrentWritersKeepEachOthersKeys)
{
    constexpr int WRITERS = 4, ROUNDS = 40;
    std::vector<pid_t> pids;
    for (int w = 0; w < WRITERS; w++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            syscfg_reload();
            for (int r = 0; r < ROUNDS; r++) {
                std::string key = "W" + std::to_string(w) + "_K" + std::to_string(r);
                if (setsyscfg(key.c_str(), std::to_string(r).c_str()) < 0 ||
                    setsyscfg(("W" + std::to_string(w) + "_LAST").c_str(), key.c_str()) < 0 ||
                    syscfg_save() < 0)
                    _exit(1);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    pairs saved = parse(file_text());
    for (int w = 0; w < WRITERS; w++) {
        for (int r = 0; r < ROUNDS; r++) {
            std::string key = "W" + std::to_string(w) + "_K" + std::to_string(r);
            EXPECT_EQ(std::to_string(r), saved[key]) << key;
        }
        EXPECT_EQ("W" + std::to_string(w) + "_K" + std::to_string(ROUNDS - 1),
                  saved["W" + std::to_string(w) + "_LAST"]);
    }
}

TEST_F(SyscfgTest, KilledWriterLeavesAWholeFile)
{
    /* Each generation rewrites every key with the generation number, in a file of about
     * 600 KB, so a kill lands inside a save most of the time. */
    constexpr int KEYS = 150;
    std::string pad(4000, 'x');
    for (int kill_no = 0; kill_no < 6; kill_no++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            syscfg_reload();
            for (int gen = 0;; gen++) {
                for (int k = 0; k < KEYS; k++) {
                    std::string v = std::to_string(gen) + ":" + pad;
                    setsyscfg(("K" + std::to_string(k)).c_str(), v.c_str());
                }
                setsyscfg("GEN", std::to_string(gen).c_str());
                syscfg_save();
            }
        }
        usleep(20000 + kill_no * 7000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);

        /* The file is one whole generation, or the factory text before the first save. */
        pairs saved = parse(file_text());
        if (!saved.count("GEN"))
            continue;
        std::string gen = saved["GEN"];
        for (int k = 0; k < KEYS; k++)
            ASSERT_EQ(gen + ":" + pad, saved["K" + std::to_string(k)]) << "kill " << kill_no;
    }
    /* The dead writer's lock went with it: this process can still save. */
    ASSERT_EQ(0, syscfg_reload());
    ASSERT_EQ(0, setsyscfg("AFTER", "1"));
    ASSERT_EQ(0, syscfg_save());
    EXPECT_EQ("1", parse(file_text())["AFTER"]);
}

TEST(SyscfgComputed, Eth0AddressInPrivateNetwork)
{
    /* In a network of our own: lo only gives no address; eth0 wins over an earlier interface. */
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (proc_private_netns() != 0)
            _exit(77);
        if (getsyscfg("@eth0_ip") != nullptr)
            _exit(1);
        if (system("ip link add veth0 type veth peer name veth1 &&"
                   " ip addr add 10.9.9.9/24 dev veth0") != 0)
            _exit(78);
        const char *v = getsyscfg("@eth0_ip");
        if (!v || strcmp(v, "10.9.9.9") != 0)
            _exit(2);
        if (system("ip link add eth0 type veth peer name eth0p &&"
                   " ip addr add 10.1.2.3/24 dev eth0") != 0)
            _exit(78);
        v = getsyscfg("@eth0_ip");
        if (!v || strcmp(v, "10.1.2.3") != 0)
            _exit(3);
        if (setsyscfg("@eth0_ip", "1.2.3.4") != -1)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78)
        GTEST_SKIP() << "no private network with veth interfaces here";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(SyscfgTest, ToolReadsAndWritesKeys)
{
    auto run = [&](std::vector<std::string> args, std::string *out) {
        return run_tool(dir.path, args, out);
    };
    std::string out;
    EXPECT_EQ(0, run({ "set", "SIP_PROXY", "pbx.lan", "LANG", "fr_FR" }, nullptr));
    EXPECT_EQ(0, run({ "get", "SIP_PROXY" }, &out));
    EXPECT_EQ("pbx.lan\n", out);
    EXPECT_EQ(1, run({ "get", "NOT_SET" }, nullptr));
    EXPECT_EQ(1, run({ "set", "@eth0_ip", "1" }, nullptr));
    EXPECT_EQ(2, run({ "set", "ODD" }, nullptr));
    EXPECT_EQ(0, run({ "list" }, &out));
    EXPECT_NE(std::string::npos, out.find("LANG=fr_FR\n"));
    ASSERT_EQ(0, syscfg_reload());
    EXPECT_STREQ("pbx.lan", getsyscfg("SIP_PROXY"));      /* the library sees the tool's save */
    EXPECT_EQ(0, run({ "reset" }, nullptr));
    EXPECT_EQ(parse(syscfg_factory_text()), parse(file_text()));
}

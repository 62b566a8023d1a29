/*
 * The "update" page module with the update program stand-in (platform/update) linked in as
 * the device's "/usr/bin/update": the stage gating, what the program is given and finds in the
 * store, a start that fails, and the temporary folder's program never being run.
 * The method's result is the child's pid, so the tests call it directly and wait for the child.
 */
#include "csp_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "csp/csp_module.h"
#include "syscfg/syscfg.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class UpdateTest : public CspPageTest {
protected:
    void SetUp() override
    {
        CspPageTest::SetUp();
        setenv("UPDATE_STEP_MS", "0", 1);
        put("image.bin", "firmware");
    }

    void TearDown() override
    {
        unsetenv("UPDATE_STEP_MS");
        CspPageTest::TearDown();
    }

    void install_program()
    {
        std::string at = dir.sub("usr/bin/update");
        ASSERT_EQ(0, symlink(FWUPDATE_BIN, at.c_str()));
    }

    int start_upgrad(const char *image)
    {
        char *args[] = { const_cast<char *>(image), nullptr };
        return csp_call_method(nullptr, "update.start_upgrad", args);
    }

    /* Waits for the program started as pid; its exit status. */
    int wait_program(int pid)
    {
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string stage()
    {
        const char *s = getsyscfg("UPGRD_STAGE");
        return s ? s : "(unset)";
    }

    std::string program_log() { return slurp(dir.path + "/var/log/update.log"); }
};

TEST_F(UpdateTest, StageGating)
{
    install_program();
    static const struct {
        const char *stage;      /* nullptr: the key is not set */
        bool        starts;
        const char *already;    /* update.already_started before the call */
    } cases[] = {
        { nullptr, true, "0" },     { "", true, "0" },         { "ERRORSTOP", true, "0" },
        { "STARTING", false, "1" }, { "WRITING", false, "1" }, { "DONE", true, "0" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stage ? c.stage : "(unset)");
        if (c.stage) {
            ASSERT_EQ(0, setsyscfg("UPGRD_STAGE", c.stage));
            ASSERT_EQ(0, setsyscfg("UPGRD_ERROR", "old error"));
            ASSERT_EQ(0, syscfg_save());
        }
        unlink((dir.path + "/var/log/update.log").c_str());
        EXPECT_STREQ(c.already, cspm_update.getvar(nullptr, "already_started"));

        int rc = start_upgrad("/image.bin");
        if (!c.starts) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(c.stage, stage());
            EXPECT_EQ("", program_log());
            continue;
        }
        ASSERT_GT(rc, 0);
        EXPECT_EQ(0, wait_program(rc));
        /* the program found the stage set and the error cleared, and walked on to DONE */
        EXPECT_EQ("update /image.bin | UPGRD_STAGE=STARTING UPGRD_ERROR=\n", program_log());
        EXPECT_EQ("DONE", stage());
        EXPECT_STREQ("0", cspm_update.getvar(nullptr, "already_started"));   /* it has ended */
    }
}

/* The program stopped with ERRORSTOP (an image it could not use): the next start is allowed. */
TEST_F(UpdateTest, StartAgainAfterTheProgramStoppedWithAnError)
{
    install_program();
    ASSERT_EQ(0, setsyscfg("UPGRD_STAGE", "ERRORSTOP"));     /* as the program leaves it */
    ASSERT_EQ(0, setsyscfg("UPGRD_ERROR", "cannot open /bad.bin"));
    ASSERT_EQ(0, syscfg_save());

    page_result r = run("$(update.already_started)\n");
    EXPECT_EQ("0\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("UPGRD_STAGE=ERRORSTOP\n")) << r.err;

    /* through a page this time; the method's pid goes on like any value but 1 */
    r = run("<%call update.start_upgrad: /image.bin>$(update.already_started)\n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("1\n", r.body);
    EXPECT_NE(std::string::npos, r.err.find("about to execute!\nstart upgrade return\n")) << r.err;
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    EXPECT_EQ("DONE", stage());
}

/* A start that is refused starts nothing and tells the page why, in the variable it names. */
TEST_F(UpdateTest, RefusalsSayWhy)
{
    install_program();
    ASSERT_EQ(0, mkdir((dir.path + "/folder.bin").c_str(), 0755));
    static const struct {
        const char *stage;
        const char *image;
        const char *why;
    } cases[] = {
        { "WRITING", "/image.bin", "an update is running (WRITING)" },
        { "STARTING", "/missing.bin", "an update is running (STARTING)" },
        { "DONE", "/missing.bin", "no image file /missing.bin" },
        { "", "/folder.bin", "no image file /folder.bin" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        ASSERT_EQ(0, setsyscfg("UPGRD_STAGE", c.stage));
        ASSERT_EQ(0, syscfg_save());
        page_result r = run(std::string("<%local why := 'old'><%call update.start_upgrad: ") +
                            c.image + ", why>[$(why)]\n");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(std::string("[") + c.why + "]\n", r.body);
        EXPECT_EQ(c.stage, stage());
        EXPECT_EQ("", program_log());
    }
    /* a start clears the variable */
    ASSERT_EQ(0, setsyscfg("UPGRD_STAGE", ""));
    page_result r = run("<%local why := 'old'><%call update.start_upgrad: /image.bin, why>[$(why)]\n");
    EXPECT_EQ("[]\n", r.body) << r.err;
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    EXPECT_EQ("DONE", stage());
}

/* No program to run: the stage must not stay STARTING, or every later start is refused. */
TEST_F(UpdateTest, FailedStartLeavesErrorstop)
{
    EXPECT_EQ(-1, start_upgrad("/image.bin"));
    EXPECT_EQ("ERRORSTOP", stage());
    EXPECT_STREQ("cannot exec /usr/bin/update: No such file or directory", getsyscfg("UPGRD_ERROR"));
    EXPECT_EQ(-1, run("<%call update.start_upgrad: /image.bin>after\n").rc);

    /* the saved store says so too, for the pages of other processes */
    ASSERT_EQ(0, syscfg_reload());
    EXPECT_EQ("ERRORSTOP", stage());

    install_program();
    int pid = start_upgrad("/image.bin");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, wait_program(pid));
    EXPECT_EQ("DONE", stage());
}

/* An update program in a folder anyone may write to is never run, with or without the
 * system's one beside it. */
TEST_F(UpdateTest, TemporaryFolderProgramIsNotRun)
{
    std::string marker = dir.path + "/tmp-update-ran";
    put("tmp/update", "#!/bin/sh\ntouch '" + marker + "'\n");
    ASSERT_EQ(0, chmod((dir.path + "/tmp/update").c_str(), 0755));

    EXPECT_EQ(-1, start_upgrad("/image.bin"));
    install_program();
    int pid = start_upgrad("/image.bin");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, wait_program(pid));
    EXPECT_NE(0, access(marker.c_str(), F_OK)) << "the temporary folder's program ran";
    EXPECT_NE(std::string::npos, program_log().find("update /image.bin |"));
}

TEST_F(UpdateTest, VariablesAndArguments)
{
    page_result r = run("[$(update.other)]\n");
    EXPECT_EQ("[]\n", r.body);
    EXPECT_EQ(-1, run("<%set update.already_started := 0>\n").rc);
    EXPECT_EQ(-1, run("<%call update.start_upgrad>\n").rc);
    EXPECT_EQ(nullptr, getsyscfg("UPGRD_STAGE"));   /* a refused call touches nothing */
}

}  // namespace

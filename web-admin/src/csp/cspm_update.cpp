/*
 * cspm_update - the "update" page module: starting the firmware update program.
 * The update program reports its progress in the store keys UPGRD_STAGE and UPGRD_ERROR; an
 * absent or empty stage, "ERRORSTOP" and "DONE" (the program's two ends) mean that none is
 * running, any other stage refuses a second start.  An image that is no file is refused
 * before anything starts.  Pages poll '$(update.already_started)' and may name a variable that
 * gets the reason of a refusal.
 *
 * Only the system's program is run, never one from a temporary folder anyone may write to.
 * The stage is set to "STARTING" and saved before the start, so the program (another process)
 * sees it and the server's later reads see the program's stages.  A program that cannot be
 * started leaves "ERRORSTOP" with the reason: a stage stuck at "STARTING" would refuse every
 * later start.  The server does not wait for the program (SIGCHLD is ignored in webadmin).
 */
#include "csp/csp_module.h"

#include "base/devpath.h"
#include "syscfg/syscfg.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char **environ;

constexpr const char *UPDATE_PROGRAM   = "/usr/bin/update";   /* through devpath() */
constexpr const char *UPDATE_STAGE     = "UPGRD_STAGE";
constexpr const char *UPDATE_ERROR     = "UPGRD_ERROR";
constexpr const char *UPDATE_STARTING  = "STARTING";
constexpr const char *UPDATE_ERRORSTOP = "ERRORSTOP";
constexpr const char *UPDATE_DONE      = "DONE";

static int         cspm_update_init(void);
static const char *update_getvar(csp_page *page, const char *name);
static int         update_setvar(csp_page *page, const char *name, const char *value);
static int         update_start_upgrad(csp_page *page, char **args);
static bool        update_running(const char *stage);
static void        set_stage(const char *stage, const char *error);
static pid_t       spawn_update(const char *program, char *image, int *err);
static int         refuse(csp_page *page, const char *var, const std::string &why);

static const csp_method cspm_update_methods[] = {
    { "start_upgrad", update_start_upgrad },
    { nullptr,        nullptr },
};

const csp_module cspm_update = {
    .name    = "update",
    .init    = cspm_update_init,
    .getvar  = update_getvar,
    .setvar  = update_setvar,
    .methods = cspm_update_methods,
};

static int cspm_update_init(void)
{
    return 0;
}

/* DONE is where the program ends after a good update: like ERRORSTOP, nothing runs then. */
static bool update_running(const char *stage)
{
    return stage && stage[0] && strcmp(stage, UPDATE_ERRORSTOP) != 0
           && strcmp(stage, UPDATE_DONE) != 0;
}

static const char *update_getvar(csp_page *page, const char *name)
{
    (void)page;
    if (strcmp(name, "already_started") != 0)
        return nullptr;
    const char *stage = getsyscfg(UPDATE_STAGE);
    fprintf(stderr, "UPGRD_STAGE=%s\n", stage ? stage : "");
    return update_running(stage) ? "1" : "0";
}

static int update_setvar(csp_page *page, const char *name, const char *value)
{
    (void)page;
    (void)name;
    (void)value;
    return -1;
}

/* A save that fails is logged by the store; the stage then holds in this process only. */
static void set_stage(const char *stage, const char *error)
{
    setsyscfg(UPDATE_STAGE, stage);
    setsyscfg(UPDATE_ERROR, error);
    syscfg_save();
}

/* Starts program with the arguments "update" and image, its standard streams on /dev/null.
 * The child's pid, or -1 with *err set to the error number when it could not be started. */
static pid_t spawn_update(const char *program, char *image, int *err)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, null_fd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, null_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, null_fd, STDERR_FILENO);
    }
    char name[] = "update";
    char *argv[] = { name, image, nullptr };
    pid_t pid = -1;
    *err = posix_spawn(&pid, program, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (null_fd >= 0)
        close(null_fd);
    return *err == 0 ? pid : -1;
}

/* Tells the page why nothing was started, in the variable it named (if any), and the log. */
static int refuse(csp_page *page, const char *var, const std::string &why)
{
    fprintf(stderr, "update not started: %s\n", why.c_str());
    if (var && page)
        csp_setvar(page, var, why.c_str());
    return 0;
}

/* 0 when nothing was started (an update is running, or the image is no file: the reason goes
 * to the variable named by the second argument), the child's pid when one was started, -1 when
 * none could be. */
static int update_start_upgrad(csp_page *page, char **args)
{
    if (!args[0])
        return -1;
    const char *var = args[1];
    if (var && page)
        csp_setvar(page, var, "");
    const char *stage = getsyscfg(UPDATE_STAGE);
    if (update_running(stage))
        return refuse(page, var, std::string("an update is running (") + stage + ")");
    struct stat st;
    if (stat(devpath(args[0]).c_str(), &st) < 0 || !S_ISREG(st.st_mode))
        return refuse(page, var, std::string("no image file ") + args[0]);
    set_stage(UPDATE_STARTING, "");

    std::string program = devpath(UPDATE_PROGRAM);
    fprintf(stderr, "about to execute!\n");
    int err = 0;
    pid_t pid = spawn_update(program.c_str(), args[0], &err);
    if (pid < 0) {
        fprintf(stderr, "cannot exec%s: %s\n", UPDATE_PROGRAM, strerror(err));
        char reason[256];                           /* for the pages that show the error */
        snprintf(reason, sizeof reason, "cannot exec %s: %s", UPDATE_PROGRAM, strerror(err));
        set_stage(UPDATE_ERRORSTOP, reason);
        return -1;
    }
    fprintf(stderr, "start upgrade return\n");
    return static_cast<int>(pid);
}

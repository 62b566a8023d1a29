/*
 * fwupdate - stands in for the firmware update program ("/usr/bin/update" on the device; a
 * test or the run script links it there under DEVICE_ROOT).
 *     update <image>
 * It appends its arguments to $DEVICE_ROOT/var/log/update.log, one line per run, with the stage
 * and error it found in the store ("update image.bin | UPGRD_STAGE=STARTING UPGRD_ERROR="), then walks the store key UPGRD_STAGE through "CHECKING", "WRITING" and "DONE",
 * saving each so webadmin's pages see it.  An image that is not a readable file (a device path,
 * through devpath) stops at "ERRORSTOP" with the reason in UPGRD_ERROR instead, as a real
 * update that cannot read its image would.  UPDATE_STEP_MS (default 1000) is the pause before
 * each stage, so a page polling the stage can watch it move; tests set 0.
 * DEVICE_ROOT must be set: on the device the update program is the real one.
 */
#include "base/devpath.h"
#include "syscfg/syscfg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static void make_dirs(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

static void log_args(int argc, char **argv)
{
    std::string path = devpath("/var/log/update.log");
    make_dirs(path);
    FILE *f = fopen(path.c_str(), "a");
    if (!f)
        return;
    for (int i = 0; i < argc; i++)
        fprintf(f, "%s%s", i ? " " : "", argv[i]);
    const char *stage = getsyscfg("UPGRD_STAGE"), *error = getsyscfg("UPGRD_ERROR");
    fprintf(f, " | UPGRD_STAGE=%s UPGRD_ERROR=%s\n", stage ? stage : "(unset)",
            error ? error : "(unset)");
    fclose(f);
}

static void pause_ms(long ms)
{
    struct timespec ts = { ms / 1000, (ms % 1000) * 1000000L };
    while (ms > 0 && nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

static int set_stage(const char *stage, const char *error)
{
    if (setsyscfg("UPGRD_STAGE", stage) < 0 || (error && setsyscfg("UPGRD_ERROR", error) < 0)
        || syscfg_save() < 0) {
        fprintf(stderr, "update: cannot save UPGRD_STAGE=%s\n", stage);
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (!devpath_root()[0]) {
        fprintf(stderr, "update: DEVICE_ROOT is not set; on the device the program is real\n");
        return 2;
    }
    log_args(argc, argv);
    const char *step = getenv("UPDATE_STEP_MS");
    long step_ms = step ? atol(step) : 1000;

    if (argc != 2) {
        set_stage("ERRORSTOP", "usage: update <image>");
        return 2;
    }
    FILE *image = fopen(devpath(argv[1]).c_str(), "rb");
    if (!image) {
        std::string why = std::string("cannot open ") + argv[1] + ": " + strerror(errno);
        pause_ms(step_ms);
        set_stage("ERRORSTOP", why.c_str());
        return 1;
    }
    fclose(image);
    for (const char *stage : { "CHECKING", "WRITING", "DONE" }) {
        pause_ms(step_ms);
        if (set_stage(stage, nullptr) < 0)
            return 1;
    }
    return 0;
}

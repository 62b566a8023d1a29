/*
 * csp_gain - the gain tag's access to the voice DSP: one write ioctl per setting on the
 * numbered control device.  A register name the table does not know is no error: the page
 * goes on and nothing is set.
 */
#include "csp/csp_page.h"

#include "dsp/dspctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

struct gain_register {
    const char    *name;
    size_t         switch_at;       /* index of the switch letter in the target */
    bool           enabled_bare;    /* a target without a switch letter enables */
    unsigned long  request;         /* write ioctl, type 'V', one int */
    const char    *failure;         /* message when the ioctl fails */
};

static const gain_register gain_registers[] = {
    { "CGC",   6, false, 0x4004560a, "cannot set calibration gain control" },
    { "AFEGC", 8, true,  0x4004563d, "cannot set gain control" },
    { "VGC",   6, false, 0x4004560b, "cannot set gain control" },
};

static const gain_register *gain_find(const char *target);

int dsp_gain_setting(const char *target, const char *value)
{
    char path[32];
    snprintf(path, sizeof path, "/dev/vpdspctl%d", target[0] - '0');
    int fd = dspctl_open(path);
    if (fd < 0) {
        fprintf(stderr, "open dsp %s: %s\n", path, strerror(errno));
        return -1;
    }

    const gain_register *r = gain_find(target);
    if (!r) {
        dspctl_close(fd);
        return 0;
    }
    bool enable = r->enabled_bare;
    if (strlen(target) > r->switch_at) {
        char sw = target[r->switch_at];
        if (sw == 'E' || sw == 'e') {
            enable = true;
        } else if (sw == 'D' || sw == 'd') {
            enable = false;
        } else {
            fprintf(stderr, "invalid gain control value: %s\n", value);
            dspctl_close(fd);
            return -1;
        }
    }

    int arg = static_cast<int>(strtol(value, nullptr, 0) & 0xff) | (enable ? 0x100 : 0);
    if (dspctl_ioctl(fd, r->request, &arg) < 0) {
        fprintf(stderr, "%s: %.02x: %s\n", r->failure, arg, strerror(errno));
        dspctl_close(fd);
        return -1;
    }
    dspctl_close(fd);
    return 0;
}

/* The register named from the target's third character on, compared without regard to case
 * over the register's own length. */
static const gain_register *gain_find(const char *target)
{
    if (strlen(target) < 2)
        return nullptr;
    for (const gain_register &r : gain_registers)
        if (strncasecmp(target + 2, r.name, strlen(r.name)) == 0)
            return &r;
    return nullptr;
}

/*
 * backlight - the panel light's controller: lit for a period and then off with "unlock", or
 * blinking with "DISON"/"DISOFF" until restarted.  Each start sends "DISCON" first.  The light
 * is a pin of the voice DSP (through its control node) or of the processor ("/dev/gpio").
 */
#include "lights/lights.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

#include "audio/dsp.h"
#include "gpio/gpiodev.h"
#include "syscfg/syscfg.h"

// Lights the panel when the controller is made and leaves the rest to its one timer. start_bl
// lights the pin and arms the timer; handle_bl, the expiry, darkens it and, when blinking, arms it
// again. Both switch the pin through bl_ctl, which picks the path from the id. A negative id is
// read from LCD_BL_CONTROL in base 0, so "0x8003" gives a DSP pin.
bl_record *blCreate(int gpio_id, int ctl_fd)
{
    if (gpio_id < 0) {
        const char *v = getsyscfg("LCD_BL_CONTROL");
        if (v)
            gpio_id = (int)strtoul(v, nullptr, 0);
        if (gpio_id < 0)
            return nullptr;
    }
    bl_record *b = static_cast<bl_record *>(calloc(1, sizeof *b));
    if (!b) {
        EVLOG(1, "SYS ERROR: %m");
        return nullptr;
    }
    b->gpio_id = gpio_id;
    b->ctl_fd = ctl_fd;
    b->timer = create_timer(BL_CREATE_MS, b, handle_bl);
    if (!b->timer) {
        // With errno at 0, %m would log a success text for a failed timer.
        if (errno == 0)
            errno = ENOMEM;
        EVLOG(1, "SYS ERROR: %m");
        free(b);
        return nullptr;
    }
    start_bl(b, BL_CREATE_MS, 0);
    return b;
}

int start_bl(bl_record *b, int period, int blink)
{
    if (!b)
        return 0;
    b->period = period;
    b->blink = blink;
    b->phase++;
    // Stopped before the light goes on, so an expiry still due from the old period cannot darken
    // it early.
    stop_timer(b->timer);
    if (b->ui)
        ui_client_lock_oled(b->ui, "DISCON");
    bl_ctl(b->ctl_fd, b->gpio_id, 0);
    set_timer_interval(b->timer, period);
    start_timer(b->timer, 1);
    return 0;
}

int handle_bl(void *data)
{
    bl_record *b = static_cast<bl_record *>(data);
    stop_timer(b->timer);
    bl_ctl(b->ctl_fd, b->gpio_id, 1);
    // Gives 0 or 1 however far start_bl has counted: from 1 it gives 0 and the light stays dark,
    // from 0 it gives 1 and the light comes on again.
    b->phase = (b->phase + 1) % 2;
    if (b->blink) {
        start_timer(b->timer, 1);
        if (b->phase == 1) {
            bl_ctl(b->ctl_fd, b->gpio_id, 0);
            if (b->ui)
                ui_client_lock_oled(b->ui, "DISON");
        } else if (b->ui) {
            ui_client_lock_oled(b->ui, "DISOFF");
        }
    } else if (b->ui) {
        ui_client_lock_oled(b->ui, "unlock");
    }
    return 0;
}

int bl_ctl(int fd, int gpio_id, int off)
{
    // The two paths take opposite senses: for a lit panel the DSP call gets 1, while gpio_ctl gets
    // 0 and turns it into level 1.
    if (gpio_id & DSP_GPIO)
        return vpdsp_gpio_ctl(fd, gpio_id, !off);
    return gpio_ctl(gpio_id, off);
}

int gpio_ctl(int gpio_id, int state)
{
    EVLOG(4, "id=%d state=%d", gpio_id, state);
    int fd = gpiodev_open("/dev/gpio", O_RDWR);
    if (fd < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    gpiodev_request req{};
    req.pin = gpio_id;
    req.level = state == 0 ? 1 : 0;
    int r = gpiodev_ioctl(fd, GPIODEV_SET, &req);
    if (r < 0)
        EVLOG(1, "SYS ERROR: %m");
    gpiodev_close(fd);
    return r < 0 ? -1 : 0;
}

/*
 * icons - the text panel's segment icons (LCD type 1), kept in three masks: A on page 1, B and
 * C on page 2.  Each change selects the page and writes that page's two bytes; the panel keeps
 * no other copy, so the masks are the icons' only state.  Also the registration icons'
 * flashing and the display server's mute icon.
 */
#include "lights/lights.h"

#include "panel/panel.h"

uint8_t icon_mask_a;
uint8_t icon_mask_b;
uint8_t icon_mask_c;
int     icon_flash_phase;

constexpr unsigned long GLCD_ICON_ENABLE = 81;   /* with 127 */
constexpr unsigned long GLCD_ICON_PAGE   = 82;   /* with the page, 1 or 2 */

static void write_page(lights_owner *o, uint8_t *mask, int page, uint8_t bits, int on)
{
    if (o->media.lcd_type != 1)
        return;
    if (panel_ioctl(o->glcd_fd, GLCD_ICON_ENABLE, 127) < 0)
        EVLOG(1, "SYS ERROR: %m");
    if (panel_ioctl(o->glcd_fd, GLCD_ICON_PAGE, (uintptr_t)page) < 0)
        EVLOG(1, "SYS ERROR: %m");
    if (on)
        *mask |= bits;
    else
        *mask &= (uint8_t)~bits;
    uint8_t out[2];
    if (page == 1) {
        out[0] = icon_mask_a;
        out[1] = 0;
    } else {
        out[0] = icon_mask_b;
        out[1] = icon_mask_c;
    }
    if (panel_write(o->glcd_fd, out, sizeof out) != (ssize_t)sizeof out)
        EVLOG(1, "SYS ERROR: %m");
}

void set_icon(lights_owner *o, uint8_t bits, int on)
{
    write_page(o, &icon_mask_a, 1, bits, on);
}

void set_icon2(lights_owner *o, uint8_t bits, int on)
{
    write_page(o, &icon_mask_b, 2, bits, on);
}

void set_icon3(lights_owner *o, uint8_t bits, int on)
{
    write_page(o, &icon_mask_c, 2, bits, on);
}

void speaker_icon(lights_owner *o, int on)
{
    set_icon(o, 0x0C, on);
    if (o->media.lcd_type != 3)
        return;
    if (on)
        speaker_led(o, 1);
    else if (o->media.audio && !o->media.audio->ringing)
        speaker_led(o, 0);
}

void bell1_icon(lights_owner *o, int on) { set_icon2(o, 0x08, on); }
void bell2_icon(lights_owner *o, int on) { set_icon2(o, 0x04, on); }
void bell3_icon(lights_owner *o, int on) { set_icon2(o, 0x10, on); }
void bell4_icon(lights_owner *o, int on) { set_icon2(o, 0x20, on); }
void ser1_icon(lights_owner *o, int on) { set_icon2(o, 0x80, on); }
void ser2_icon(lights_owner *o, int on) { set_icon3(o, 0x01, on); }
void ser3_icon(lights_owner *o, int on) { set_icon3(o, 0x02, on); }
void ser4_icon(lights_owner *o, int on) { set_icon3(o, 0x04, on); }

void ring_vol_icon(lights_owner *o, int level)
{
    if (o->media.lcd_type != 1)
        return;
    int b1 = 1, b2 = 1, b3 = 1, b4 = 1;
    switch (level) {
    case 0: b1 = b2 = b3 = b4 = 0; break;
    case 1: b2 = b3 = 0; break;
    case 2: b3 = 0; break;
    default: break;
    }
    bell1_icon(o, b1);
    bell2_icon(o, b2);
    bell3_icon(o, b3);
    bell4_icon(o, b4);
}

int icon_flashing(void *data)
{
    lights_owner *o = static_cast<lights_owner *>(data);
    icon_flash_phase = !icon_flash_phase;
    ser1_icon(o, icon_flash_phase);
    ser2_icon(o, icon_flash_phase);
    ser3_icon(o, icon_flash_phase);
    ser4_icon(o, icon_flash_phase);
    start_timer(o->icon_timer, 1);
    return 0;
}

void mute_icon(lights_owner *o, int state)
{
    const uint8_t icon[2] = { 2, (uint8_t)state };
    ui_client_icon(&o->ui, icon);
}

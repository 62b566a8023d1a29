/*
 * Builds and tears down the screen the drawing tests run on, and turns what was drawn into values
 * they can compare. The constructor points DEVICE_ROOT at its own directory before the screen
 * starts, and trace_tail reads through that root, so it needs a live draw_env.
 */
#include "draw_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/devpath.h"
#include "draw/panelctl.h"
#include "panel/panel.h"

draw_env::draw_env(bool pictures)
{
    setenv("DEVICE_ROOT", dir.path.c_str(), 1);
    panel_host_set_faults("");
    panel_host_set_pictures(0);
    screen_init();
    screen_set_fonts(&font_block_small, &font_block_middle, &font_block_large);
    if (pictures) {
        // Dropping the x leaves a path ending in "icon/", the directory that cp needs as the
        // target for several files.
        std::string icons = dir.sub("usr/etc/icon/x");
        icons.resize(icons.size() - 1);
        std::string cmd = "cp " PANOD_ICON_DIR "/*.bmp " + icons;
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "cannot copy the pictures";
    }
    ac_windows_init();
}

draw_env::~draw_env()
{
    screen_destroy();
    panel_host_set_faults("");
}

box find_colour(int32_t colour, int x0, int y0, int x1, int y1)
{
    box b{ -1, -1, -1, -1, 0 };
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            if (screen_fb_pixel(x, y) != colour)
                continue;
            // The first match replaces the -1 corners; later ones only widen the box. Matches at
            // (3,5) and (7,5) give x 3..7, y 5..5, count 2.
            if (!b.count++) {
                b = { x, y, x, y, 1 };
                continue;
            }
            b.x0 = std::min(b.x0, x);
            b.x1 = std::max(b.x1, x);
            b.y0 = std::min(b.y0, y);
            b.y1 = std::max(b.y1, y);
        }
    return b;
}

std::string box_text(const box &b)
{
    std::ostringstream o;
    o << "x " << b.x0 << ".." << b.x1 << " y " << b.y0 << ".." << b.y1 << " count " << b.count;
    return o.str();
}

std::string trace_tail(int lines)
{
    std::ifstream in(devpath("/var/panel/trace"));
    std::vector<std::string> all;
    for (std::string l; std::getline(in, l);)
        all.push_back(l);
    std::string out;
    // Comparing first keeps the unsigned subtraction from wrapping: 10 lines with 4 wanted start
    // at index 6, 3 lines start at 0.
    for (size_t i = all.size() > (size_t)lines ? all.size() - lines : 0; i < all.size(); i++)
        out += all[i] + "\n";
    return out;
}

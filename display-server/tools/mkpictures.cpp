/*
 * mkpictures - draws the pictures panod shows: the start-up screen, the wallpaper, the title
 * bar and the mute and call icons, as files under the folder given.
 *     mkpictures <folder>
 * Client screens are drawn in black over the start-up picture or the wallpaper, so both stay
 * light where text goes.  The icons are drawn on the title bar's colours.
 */
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_write.h"

namespace {

struct picture {
    int w, h;
    std::vector<uint32_t> px;
    picture(int width, int height, uint32_t fill) : w(width), h(height), px((size_t)width * height, fill) {}
    void set(int x, int y, uint32_t c)
    {
        if (x >= 0 && x < w && y >= 0 && y < h)
            px[(size_t)y * w + x] = c;
    }
    void rect(int x0, int y0, int x1, int y1, uint32_t c)
    {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                set(x, y, c);
    }
};

uint32_t mix(uint32_t a, uint32_t b, double t)
{
    auto ch = [&](int s) {
        double v = ((a >> s) & 0xFF) * (1 - t) + ((b >> s) & 0xFF) * t;
        return (uint32_t)std::lround(v) << s;
    };
    return ch(16) | ch(8) | ch(0);
}

/* Top to bottom from one colour to another. */
picture gradient(int w, int h, uint32_t top, uint32_t bottom)
{
    picture p(w, h, 0);
    for (int y = 0; y < h; y++)
        p.rect(0, y, w - 1, y, mix(top, bottom, h > 1 ? (double)y / (h - 1) : 0));
    return p;
}

picture startup()
{
    picture p = gradient(160, 128, 0xF4F8FC, 0xC8DCF0);
    p.rect(0, 0, 159, 3, 0x2050A0);                 /* bands at the top and bottom */
    p.rect(0, 124, 159, 127, 0x2050A0);
    for (int i = 0; i < 5; i++)                      /* a row of dots under the middle */
        p.rect(64 + i * 7, 100, 67 + i * 7, 103, mix(0x2050A0, 0x80B0E0, i / 4.0));
    return p;
}

picture wallpaper()
{
    picture p = gradient(160, 128, 0xFCFCF4, 0xE0E8D0);
    for (int x = 0; x < 160; x++) {                  /* a soft wave across the lower third */
        int y = 100 + (int)std::lround(6 * std::sin(x / 16.0));
        p.rect(x, y, x, 127, mix(0xE0E8D0, 0xB8CCA0, (double)(y - 94) / 40));
    }
    return p;
}

picture title()
{
    picture p = gradient(160, 18, 0xE8F0F8, 0xB0C8E0);
    p.rect(0, 17, 159, 17, 0x6080A0);                /* a line under the bar */
    return p;
}

picture mute()
{
    picture p = gradient(16, 16, 0xE8F0F8, 0xB0C8E0);
    p.rect(2, 6, 4, 9, 0x303030);                    /* speaker */
    for (int i = 0; i < 4; i++)
        p.rect(5 + i, 5 - i, 5 + i, 10 + i, 0x303030);
    for (int i = 0; i < 6; i++) {                    /* red cross */
        p.set(10 + i, 5 + i, 0xD02020);
        p.set(15 - i, 5 + i, 0xD02020);
    }
    return p;
}

picture call()
{
    picture p = gradient(16, 16, 0xE8F0F8, 0xB0C8E0);
    for (int x = 1; x < 15; x++) {                   /* a handset: an arc with two ends */
        int y = 6 - (int)std::lround(3 * std::sin((x - 1) * 3.14159 / 13));
        p.rect(x, y, x, y + 1, 0x208030);
    }
    p.rect(1, 7, 4, 11, 0x208030);
    p.rect(11, 7, 14, 11, 0x208030);
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mkpictures <folder>\n");
        return 2;
    }
    std::string dir = argv[1];
    const struct { const char *name; picture (*make)(); } all[] = {
        { "startup.bmp", startup }, { "wallpaper.bmp", wallpaper }, { "title.bmp", title },
        { "mute.bmp", mute },       { "call.bmp", call },
    };
    for (const auto &a : all) {
        picture p = a.make();
        if (bmp_write(dir + "/" + a.name, p.w, p.h, p.px) < 0) {
            fprintf(stderr, "mkpictures: cannot write %s/%s\n", dir.c_str(), a.name);
            return 1;
        }
    }
    return 0;
}

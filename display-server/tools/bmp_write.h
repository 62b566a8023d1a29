/*
 * bmp_write - writes a 24-bit BMP picture, top row first (a negative height in the header), the
 * form panod's pictures ship in.  Picture viewers and the panel then agree on which way is up.
 * Shared by the picture tool and the tests that make pictures of their own.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/* rgb: width x height colours 0xRRGGBB, top row first.  0, or -1 when the file cannot be
 * written. */
inline int bmp_write(const std::string &path, int width, int height,
                     const std::vector<uint32_t> &rgb)
{
    const uint32_t row = ((uint32_t)width * 3 + 3) & ~3u;   /* rows are padded to 4 bytes */
    const uint32_t data = row * (uint32_t)height, offset = 54;
    std::vector<uint8_t> f(offset + data, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            f[at + i] = (uint8_t)(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, offset + data);
    put32(10, offset);
    put32(14, 40);                                          /* info header size */
    put32(18, (uint32_t)width);
    put32(22, (uint32_t)-height);                           /* top row first */
    f[26] = 1;                                              /* planes */
    f[28] = 24;                                             /* bits per pixel */
    put32(34, data);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint32_t c = rgb[(size_t)y * width + x];
            uint8_t *p = &f[offset + y * row + x * 3];
            p[0] = (uint8_t)c;                              /* blue, green, red */
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)(c >> 16);
        }
    FILE *out = fopen(path.c_str(), "wb");
    if (!out)
        return -1;
    size_t n = fwrite(f.data(), 1, f.size(), out);
    return fclose(out) == 0 && n == f.size() ? 0 : -1;
}

/*
 * Checks how a BMP file gets from the device root into a window's pixels. The tests write the
 * sample picture under a fresh draw_env, then load it or read its header by its path inside that
 * root, so the environment has to exist before devpath is used. The damage test patches bytes of a
 * good file and expects a refused load to return -1 with the window's pixels unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/devpath.h"
#include "bmp_write.h"
#include "draw/screen.h"
#include "draw_fixture.h"

/* A 4 x 3 picture whose every pixel differs, top row first: 0xRRGGBB with the row in red and the
 * column in green. */
static std::vector<uint32_t> sample(void)
{
    std::vector<uint32_t> px;
    // Red runs 0x40, 0x80, 0xC0 down the rows and green 0x10, 0x40, 0x70, 0xA0 across. All
    // components are multiples of 4, so a 6-bit frame buffer returns them unchanged.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            px.push_back((uint32_t)(0x40 + y * 0x40) << 16 | (uint32_t)(0x10 + x * 0x30) << 8 | 0x0C);
    return px;
}

static std::vector<char> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

static void le32(std::vector<char> &b, size_t at, uint32_t v)
{
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_GE(b.size(), at + 4);
    for (size_t i = 0; i < 4; i++)
        b.at(at + i) = (char)(v >> (8 * i));
}

static void put_bytes(const std::string &path, const std::vector<char> &b)
{
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded. Opening it also empties the previous case's file.
    std::ofstream(path, std::ios::binary).write(b.data(), (std::streamsize)b.size());
}

TEST(Bmp, ColoursAndRowOrder)
{
    draw_env env;
    std::string path = devpath("/pic.bmp");
    ASSERT_EQ(0, bmp_write(path, 4, 3, sample()));
    window *w = create_window(10, 20, 4, 3, 0x123456, -1, nullptr, "pic", 0, 0);
    ASSERT_EQ(0, load_image_to_window("/pic.bmp", w));
    std::vector<uint32_t> px = sample();
    for (int i = 0; i < 12; i++)
        EXPECT_EQ((int32_t)px[i], w->pixels[i]) << "pixel " << i;
    /* The first stored row is the window's top line, y = 22; the frame buffer keeps 6 bits. */
    EXPECT_EQ(0x40100C, screen_fb_pixel(10, 22));
    EXPECT_EQ(0xC0A00C, screen_fb_pixel(13, 20));
    EXPECT_EQ(nullptr, w->picture);
    destroy_window(w);
}

TEST(Bmp, DamagedFilesLeaveTheWindow)
{
    draw_env env;
    std::string path = devpath("/pic.bmp");
    ASSERT_EQ(0, bmp_write(path, 4, 3, sample()));
    std::vector<char> good = file_bytes(path);

    // The good file has 54 header bytes and 4 * 3 * 3 = 36 pixel bytes, 90 in all; dropping 10
    // leaves 26 pixel bytes.
    std::vector<char> truncated(good.begin(), good.end() - 10);
    le32(truncated, 2, (uint32_t)truncated.size());        /* honest header, too few pixels */
    std::vector<char> cut(good.begin(), good.end() - 10);   /* header claims more than is there */
    std::vector<char> huge = good;
    le32(huge, 2, 0x7FFFFFF0);
    std::vector<char> offset_past = good;
    // The pixel offset becomes 94 in a file of 90 bytes.
    le32(offset_past, 10, (uint32_t)good.size() + 4);
    std::vector<char> header_only(good.begin(), good.begin() + 30);

    const struct { const char *name; std::vector<char> bytes; } cases[] = {
        { "too few pixels", truncated }, { "cut short", cut }, { "huge size", huge },
        { "offset past the end", offset_past }, { "short header", header_only },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put_bytes(path, c.bytes);
        // No sample pixel equals this background, so even one stored pixel would show.
        window *w = create_window(0, 0, 4, 3, 0x123456, -1, nullptr, "pic", 0, 0);
        EXPECT_EQ(-1, load_image_to_window("/pic.bmp", w));
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(0x123456, w->pixels[i]);
        destroy_window(w);
    }

    window *w = create_window(0, 0, 4, 3, 0x123456, -1, nullptr, "pic", 0, 0);
    EXPECT_EQ(-1, load_image_to_window("/no/such.bmp", w));
    destroy_window(w);
}

TEST(Bmp, HeaderOnly)
{
    draw_env env;
    ASSERT_EQ(0, bmp_write(devpath("/pic.bmp"), 4, 3, sample()));
    bmp_info info;
    ASSERT_EQ(0, getBMPdata(&info, "/pic.bmp", 1));
    EXPECT_EQ(4, info.width);
    // A negative height marks rows stored top first.
    EXPECT_EQ(-3, info.height);
    EXPECT_EQ(54, info.offset);
    EXPECT_EQ(36u, info.size);
    free(info.data);
}

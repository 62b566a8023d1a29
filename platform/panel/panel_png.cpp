/*
 * panel_png - the stand-in's pictures: 8-bit RGB PNG files, written and read with libpng.
 * libpng reports errors by long-jumping to the setjmp of the call; nothing with a destructor
 * may live between the setjmp and the libpng calls, so the buffers are owned by the caller.
 */
#include "panel/panel.h"

#include <csetjmp>
#include <cstdio>
#include <png.h>

int panel_png_write(const std::string &path, const uint8_t *rgb, int width, int height)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        png_write_row(png, const_cast<png_bytep>(rgb + (size_t)y * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0 ? 0 : -1;
}

int panel_png_read(const std::string &path, std::vector<uint8_t> *rgb, int *width, int *height)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    int w = (int)png_get_image_width(png, info), h = (int)png_get_image_height(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8
        || w <= 0 || h <= 0 || w > 4096 || h > 4096)
        png_error(png, "not an 8-bit RGB picture");
    rgb->assign((size_t)w * h * 3, 0);
    for (int y = 0; y < h; y++)
        png_read_row(png, rgb->data() + (size_t)y * w * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    *width = w;
    *height = h;
    return 0;
}

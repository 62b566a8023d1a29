/*
 * fontconv - turns an X11 PCF bitmap font into one of panod's glyph tables.
 * Reads an uncompressed PCF file and writes a C++ source with 256 glyphs, indexed by byte value,
 * each a cell of the requested size: height rows of ceil(width / 8) bytes, leftmost pixel in the
 * most significant bit.  The font's own cell is cut or padded to the requested one: `top` rows are
 * dropped above the font's ascent line, columns past the cell width are dropped, and what the
 * font lacks stays blank.  Byte values without a glyph (the control codes) are blank too.
 *
 *   fontconv <font.pcf> <symbol> <name> <width> <height> [top]
 *
 * Only what a byte-encoded bitmap font needs is read: accelerators (ascent), metrics, bitmaps and
 * encodings.  Run by tools/make-fonts.sh; the output is kept in the tree.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t PCF_ACCELERATORS     = 1 << 1;
constexpr uint32_t PCF_METRICS          = 1 << 2;
constexpr uint32_t PCF_BITMAPS          = 1 << 3;
constexpr uint32_t PCF_BDF_ENCODINGS    = 1 << 5;
constexpr uint32_t PCF_BDF_ACCELERATORS = 1 << 8;
constexpr uint32_t PCF_BYTE_MSB         = 1 << 2;   /* multi-byte values big-endian */
constexpr uint32_t PCF_BIT_MSB          = 1 << 3;   /* leftmost pixel in bit 7 */
constexpr uint32_t PCF_COMPRESSED       = 0x100;    /* metrics as five biased bytes */
constexpr int      FONTCONV_GLYPHS      = 256;

struct metric { int lsb, rsb, width, ascent, descent; };

struct reader {
    const std::vector<uint8_t> &d;
    size_t pos;
    uint32_t format;
    bool ok = true;
    uint32_t u32()
    {
        if (pos + 4 > d.size()) { ok = false; return 0; }
        const uint8_t *p = &d[pos]; pos += 4;
        return (format & PCF_BYTE_MSB) ? (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]
                                       : (uint32_t)p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0];
    }
    int16_t i16()
    {
        if (pos + 2 > d.size()) { ok = false; return 0; }
        const uint8_t *p = &d[pos]; pos += 2;
        return (int16_t)((format & PCF_BYTE_MSB) ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
    }
    uint8_t u8()
    {
        if (pos + 1 > d.size()) { ok = false; return 0; }
        return d[pos++];
    }
};

struct table { uint32_t type, format, size, offset; };

int fail(const char *what)
{
    fprintf(stderr, "fontconv: %s\n", what);
    return 1;
}

/* Opens a table: the reader starts after its own copy of the format word, which is always
 * little-endian; the fields after it follow the byte order that word gives. */
reader table_reader(const std::vector<uint8_t> &d, const table &t)
{
    reader r{ d, t.offset, 0 };
    r.format = r.u32();
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 6)
        return fail("usage: fontconv <font.pcf> <symbol> <name> <width> <height> [top]");
    const char *sym = argv[2], *name = argv[3];
    int cw = atoi(argv[4]), ch = atoi(argv[5]), top = argc > 6 ? atoi(argv[6]) : 0;
    if (cw <= 0 || cw > 32 || ch <= 0 || ch > 64)
        return fail("cell size out of range");

    std::vector<uint8_t> d;
    FILE *f = fopen(argv[1], "rb");
    if (!f)
        return fail("cannot open the font");
    for (int c; (c = fgetc(f)) != EOF;)
        d.push_back((uint8_t)c);
    fclose(f);
    if (d.size() < 8 || memcmp(d.data(), "\1fcp", 4) != 0)
        return fail("not a PCF font (give it uncompressed)");

    reader hdr{ d, 4, 0 };
    uint32_t ntables = hdr.u32();
    std::vector<table> tables;
    for (uint32_t i = 0; i < ntables && hdr.ok; i++)
        tables.push_back({ hdr.u32(), hdr.u32(), hdr.u32(), hdr.u32() });
    auto find = [&](uint32_t type) -> const table * {
        for (const table &t : tables)
            if (t.type == type)
                return &t;
        return nullptr;
    };

    const table *acc = find(PCF_BDF_ACCELERATORS);
    if (!acc)
        acc = find(PCF_ACCELERATORS);
    const table *mt = find(PCF_METRICS), *bt = find(PCF_BITMAPS), *et = find(PCF_BDF_ENCODINGS);
    if (!acc || !mt || !bt || !et)
        return fail("a table is missing");

    reader ra = table_reader(d, *acc);
    ra.pos += 8;                               /* the eight flag bytes */
    int ascent = (int)ra.u32();

    reader rm = table_reader(d, *mt);
    std::vector<metric> metrics;
    if (rm.format & PCF_COMPRESSED) {
        int n = (uint16_t)rm.i16();
        for (int i = 0; i < n; i++) {
            metric m;
            m.lsb = rm.u8() - 0x80; m.rsb = rm.u8() - 0x80; m.width = rm.u8() - 0x80;
            m.ascent = rm.u8() - 0x80; m.descent = rm.u8() - 0x80;
            metrics.push_back(m);
        }
    } else {
        uint32_t n = rm.u32();
        for (uint32_t i = 0; i < n && rm.ok; i++) {
            metric m;
            m.lsb = rm.i16(); m.rsb = rm.i16(); m.width = rm.i16();
            m.ascent = rm.i16(); m.descent = rm.i16(); rm.i16();
            metrics.push_back(m);
        }
    }

    reader rb = table_reader(d, *bt);
    uint32_t nglyphs = rb.u32();
    std::vector<uint32_t> offsets(nglyphs);
    for (auto &o : offsets)
        o = rb.u32();
    uint32_t sizes[4];
    for (auto &s : sizes)
        s = rb.u32();
    size_t bits_at = rb.pos;
    int pad = 1 << (rb.format & 3);
    int unit = 1 << ((rb.format >> 4) & 3);
    bool msb_bit = rb.format & PCF_BIT_MSB;
    if (unit != 1 && ((rb.format & PCF_BYTE_MSB) != 0) != msb_bit)
        return fail("byte-swapped scan units are not handled");
    if (!rb.ok || bits_at + sizes[rb.format & 3] > d.size() || nglyphs != metrics.size())
        return fail("bitmap table is damaged");

    reader re = table_reader(d, *et);
    int min2 = re.i16(), max2 = re.i16(), min1 = re.i16(), max1 = re.i16();
    re.i16();                                  /* default character: unused, blanks stay blank */
    std::vector<int> index(FONTCONV_GLYPHS, -1);
    for (int b1 = min1; b1 <= max1 && re.ok; b1++)
        for (int b2 = min2; b2 <= max2 && re.ok; b2++) {
            uint16_t gi = (uint16_t)re.i16();
            int code = b1 * 256 + b2;
            if (code < FONTCONV_GLYPHS && gi != 0xFFFF && gi < nglyphs)
                index[code] = gi;
        }
    if (!re.ok)
        return fail("encoding table is damaged");

    int bpr = (cw + 7) / 8;
    printf("/* Generated by display-server/tools/fontconv from a Terminus Font bitmap (SIL Open Font\n"
           " * License 1.1, see LICENSE.fonts beside this file); do not edit. */\n"
           "#include \"fonts/font.h\"\n\nstatic const uint8_t %s_bits[%d * %d * %d] = {\n",
           sym, FONTCONV_GLYPHS, ch, bpr);
    for (int code = 0; code < FONTCONV_GLYPHS; code++) {
        std::vector<uint8_t> cell((size_t)ch * bpr, 0);
        if (index[code] >= 0) {
            const metric &m = metrics[index[code]];
            int gw = m.rsb - m.lsb, gh = m.ascent + m.descent;
            int stride = ((gw + 7) / 8 + pad - 1) / pad * pad;
            const uint8_t *g = &d[bits_at + offsets[index[code]]];
            for (int r = 0; r < gh; r++)
                for (int c = 0; c < gw; c++) {
                    uint8_t byte = g[r * stride + c / 8];
                    bool set = msb_bit ? byte & (0x80 >> (c % 8)) : byte & (1 << (c % 8));
                    int y = ascent - m.ascent + r - top, x = m.lsb + c;
                    if (set && y >= 0 && y < ch && x >= 0 && x < cw)
                        cell[(size_t)y * bpr + x / 8] |= (uint8_t)(0x80 >> (x % 8));
                }
        }
        printf("   ");
        for (uint8_t b : cell)
            printf(" 0x%02x,", b);
        printf("  /* 0x%02x */\n", code);
    }
    printf("};\n\nconst font %s = { \"%s\", %d, %d, %s_bits };\n", sym, name, cw, ch, sym);
    return 0;
}

// Hold-And-Modify: the value layouts of HAM6 and HAM8, the low bits a modify
// keeps, rows starting from black, and indices beyond the base palette.
#include <gtest/gtest.h>

#include <vector>

#include "ilbm/ham.h"
#include "ilbm/planes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Base palette with entry 5 = blue 0x10, green 0x20, red 0x30.
Bytes basePalette(int entries) {
    Bytes p(size_t(entries) * 4, 0);
    if (entries > 5) {
        p[20] = 0x10;
        p[21] = 0x20;
        p[22] = 0x30;
    }
    return p;
}

// Packs values of `planes` bits and decodes them; pixels as red, green, blue.
Bytes decode(const std::vector<uint32_t> &values, int planes, const Bytes &palette, int32_t paletteCount) {
    Bytes packed((values.size() * size_t(planes) + 7) / 8 + 4, 0);
    size_t bit = 0;
    for (uint32_t v : values)
        for (int b = planes - 1; b >= 0; --b, ++bit)
            if ((v >> b) & 1) packed[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    Bytes row(values.size() * 3 + 3, 0xEE);
    std::vector<uint8_t *> pixels;
    for (size_t x = 0; x < values.size(); ++x) pixels.push_back(row.data() + 3 * x);
    ilbm::decodeHamRow(packed.data(), int32_t(values.size()), planes, palette.data(), paletteCount,
                       pixels.data());
    EXPECT_EQ(Bytes(row.end() - 3, row.end()), Bytes(3, 0xEE)) << "wrote behind the last pixel";
    row.resize(values.size() * 3);
    return row;
}

TEST(DecodeHam, ValuesOfOneRow) {
    const Bytes palette = basePalette(64);
    struct Case {
        const char *what;
        int planes;
        std::vector<uint32_t> values;
        Bytes pixels;
    } cases[] = {
        {"HAM6 base colour", 6, {0x05}, {0x30, 0x20, 0x10}},
        {"HAM6 blue keeps its low bits", 6, {0x05, 0x1A}, {0x30, 0x20, 0x10, 0x30, 0x20, 0xA0}},
        {"HAM6 each channel",
         6,
         {0x05, 0x1A, 0x2F, 0x37},
         {0x30, 0x20, 0x10, 0x30, 0x20, 0xA0, 0xF0, 0x20, 0xA0, 0xF0, 0x70, 0xA0}},
        {"HAM6 first pixel modifies black", 6, {0x2F}, {0xF0, 0x00, 0x00}},
        // HAM8 from a previous pixel 33 44 55, reached by three modifies of black.
        {"HAM8 red", 8, {0x80 | 0x0C, 0xC0 | 0x11, 0x40 | 0x15, 0x85}, {0x30, 0, 0, 0x30, 0x44, 0, 0x30, 0x44, 0x54, 0x14, 0x44, 0x54}},
        {"HAM8 blue", 8, {0x40 | 0x15, 0x41}, {0, 0, 0x54, 0, 0, 0x04}},
        {"HAM8 green", 8, {0xC0 | 0x11, 0xFF}, {0, 0x44, 0, 0, 0xFC, 0}},
        {"HAM8 base colour", 8, {0x05}, {0x30, 0x20, 0x10}},
        {"5 planes take the HAM8 layout: always base colours", 5, {0x05, 0x1F}, {0x30, 0x20, 0x10, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.values, c.planes, palette, 64), c.pixels);
    }
}

TEST(DecodeHam, ModifiesKeepThePreviousPixelsLowBits) {
    // Base colour 33 44 55 (red, green, blue) as entry 1 of a HAM8 palette.
    Bytes palette(256, 0);
    palette[4] = 0x55;
    palette[5] = 0x44;
    palette[6] = 0x33;
    struct Case {
        uint32_t value;
        Bytes pixel;
    } cases[] = {{0x85, {0x17, 0x44, 0x55}}, {0x41, {0x33, 0x44, 0x05}}, {0xFF, {0x33, 0xFC, 0x55}}};
    for (const Case &c : cases) {
        const Bytes row = decode({0x01, c.value}, 8, palette, 64);
        EXPECT_EQ(Bytes(row.begin() + 3, row.end()), c.pixel) << std::hex << c.value;
    }
}

TEST(DecodeHam, IndicesBeyondTheBasePaletteAreBlack) {
    // A CMAP of 6 colours: entry 5 is the last one, 6 and 15 lie beyond it.
    const Bytes palette = basePalette(6);
    EXPECT_EQ(decode({0x05, 0x06, 0x1F, 0x0F}, 6, palette, 6),
              (Bytes{0x30, 0x20, 0x10, 0, 0, 0, 0, 0, 0xF0, 0, 0, 0}));
    EXPECT_EQ(decode({0x05, 0x00}, 6, palette, 0), (Bytes{0, 0, 0, 0, 0, 0}));
}

TEST(DecodeHam, RowOfWidthZeroWritesNothing) { EXPECT_EQ(decode({}, 6, basePalette(16), 16), Bytes{}); }

TEST(PixelBits, ReadsValuesAcrossByteBoundaries) {
    const Bytes bits{0x15, 0xA0, 0xFF, 0x01};
    struct Case {
        int32_t index, count;
        uint32_t value;
    } cases[] = {{0, 6, 0x05}, {1, 6, 0x1A}, {0, 8, 0x15}, {3, 8, 0x01}, {5, 4, 0x0F}, {0, 0, 0}, {31, 1, 1}, {0, 24, 0x15A0FF}};
    for (const Case &c : cases)
        EXPECT_EQ(ilbm::pixelBits(bits.data(), c.index, c.count), c.value) << c.index << " of " << c.count;
}

TEST(PixelBits, ReadsWhatJoinPlanesPacked) {
    // HAM6 values 0x05 and 0x1A over 6 plane rows occupy the first 12 bits: 15 A0.
    std::vector<Bytes> planes(6, Bytes{0, 0});
    for (int p = 0; p < 6; ++p) {
        if ((0x05 >> p) & 1) planes[size_t(p)][0] |= 0x80;
        if ((0x1A >> p) & 1) planes[size_t(p)][0] |= 0x40;
    }
    std::vector<const uint8_t *> rows;
    for (Bytes &p : planes) rows.push_back(p.data());
    Bytes packed(4);
    ilbm::joinPlanes(rows.data(), 6, 2, packed.data(), 4);
    EXPECT_EQ(packed[0], 0x15);
    EXPECT_EQ(packed[1] & 0xF0, 0xA0);
    EXPECT_EQ(ilbm::pixelBits(packed.data(), 1, 6), 0x1Au);
}

}  // namespace

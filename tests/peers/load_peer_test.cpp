// fltLoad reads the pictures ppmtoilbm writes to exactly the pixels that
// ilbmtoppm reads from the same files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "host/formats.h"
#include "host/records.h"
#include "host/status.h"
#include "tests/peers/peer_files.h"
#include "tests/support/load_capture.h"
#include "tests/support/module_test.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

// Loads each manifest picture through fltLoad, captures the rows it delivers and compares them
// pixel by pixel with the PPM of the same name. readPpm supplies the expected RGB bytes, and
// bitsAt unpacks palette indices from the captured rows. Palette and colour order are taken from
// the bitmap record after the load, because they decide how a captured row turns into red, green
// and blue.
struct Ppm {
    int width = 0, height = 0;
    Bytes rgb;
};

// ilbmtoppm writes binary PPM with a maximum value of 255.
Ppm readPpm(const std::string &path) {
    const Bytes bytes = readWholeFile(path);
    Ppm out;
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    int maxval = 0;
    in >> magic >> out.width >> out.height >> maxval;
    if (magic != "P6" || maxval != 255) throw std::runtime_error(path + ": not an 8-bit binary PPM");
    // For "P6 2 1 255" and a line feed, tellg stands at 10, just behind the maximum value, so the
    // pixels start at 11.
    const size_t start = size_t(in.tellg()) + 1;  // one white-space byte ends the header
    out.rgb.assign(bytes.begin() + long(start), bytes.end());
    // The comparison indexes rgb by width and height without a check of its own, so a short file
    // must stop here.
    if (out.rgb.size() != size_t(out.width) * size_t(out.height) * 3)
        throw std::runtime_error(path + ": pixel data of the wrong size");
    return out;
}

// Reads the index-th field of count bits, highest bit first, also across a byte border: index 2 of
// 3 bits takes bits 6 to 8, so the bytes 0x01 0x80 give 3.
uint32_t bitsAt(const Bytes &row, int index, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        const int bit = index * count + i;
        v = v << 1 | ((row[size_t(bit / 8)] >> (7 - bit % 8)) & 1u);
    }
    return v;
}

class LoadPeerPictures : public ModuleTest {};

TEST_F(LoadPeerPictures, EveryPictureLoadsToIlbmtoppmsPixels) {
    const auto pictures = peerManifest();
    ASSERT_FALSE(pictures.empty());
    for (const PeerPicture &p : pictures) {
        SCOPED_TRACE(p.name);
        files.put(p.name, readWholeFile(peerPath(p.name + ".ilbm")));
        const Ppm expected = readPpm(peerPath(p.name + ".ppm"));
        ASSERT_EQ(expected.width, p.width);
        ASSERT_EQ(expected.height, p.height);

        // HAM pictures are loaded as 24-bit colour, whatever number of planes they store.
        const int bits = p.ham ? 24 : p.planes;
        korvelReset();
        Record bitmap = hostBitmap(uint32_t(p.width), uint32_t(p.height), uint32_t(bits));
        Record options = pageOptions(1);
        Record request = loadRequest(p.name.c_str(), bitmap, files.ioSettings(), options);
        LoadCapture capture;
        // The capture must be attached before fltLoad runs, or there would be no rows to compare.
        capture.attach(request);
        ASSERT_EQ(checked([&] { return fltLoad(request.data()); }), FLT_SUCCESS);
        // Must hold before the loop below indexes rows by y.
        ASSERT_EQ(int(capture.rows.size()), p.height);

        int32_t paletteCount = 0;
        const uint8_t *palette = korvelBitmapPalette(bitmap.data(), &paletteCount);
        if (bits <= 8) {
            ASSERT_NE(palette, nullptr);
        }
        const int32_t colorOrder = bitmap.getSigned(host::HostBitmap::colorOrder);

        int mismatches = 0;
        for (int y = 0; y < p.height; ++y) {
            const Bytes &row = capture.rows[size_t(y)].bytes;
            for (int x = 0; x < p.width; ++x) {
                uint8_t rgb[3];
                if (bits <= 8) {
                    const uint32_t index = bitsAt(row, x, bits);
                    // Keeps the palette access below within the entries the bitmap holds.
                    ASSERT_LT(int32_t(index), paletteCount) << "pixel " << x << "," << y;
                    const uint8_t *entry = palette + 4 * index;  // blue, green, red, 0
                    rgb[0] = entry[2];
                    rgb[1] = entry[1];
                    rgb[2] = entry[0];
                } else if (colorOrder == COLOR_ORDER_BGR) {
                    rgb[0] = row[size_t(3 * x + 2)];
                    rgb[1] = row[size_t(3 * x + 1)];
                    rgb[2] = row[size_t(3 * x)];
                } else {
                    // HAM pictures come this way: they load at 24 bits with red first.
                    rgb[0] = row[size_t(3 * x)];
                    rgb[1] = row[size_t(3 * x + 1)];
                    rgb[2] = row[size_t(3 * x + 2)];
                }
                const uint8_t *want = &expected.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
                if (rgb[0] != want[0] || rgb[1] != want[1] || rgb[2] != want[2]) {
                    // Only the first five differing pixels are printed, but all are counted for
                    // the check after the loop.
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(rgb[0]) << " " << int(rgb[1])
                                      << " " << int(rgb[2]) << ", ilbmtoppm " << int(want[0]) << " "
                                      << int(want[1]) << " " << int(want[2]);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(colorOrder, p.planes == 24 ? COLOR_ORDER_BGR : COLOR_ORDER_RGB);
    }
}

}  // namespace

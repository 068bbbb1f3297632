// Pictures saved and loaded back: every depth, odd widths, compressed and
// raw, give the host the pixels and the palette it saved.
#include <gtest/gtest.h>

#include <algorithm>

#include "filter/exports.h"
#include "host/formats.h"
#include "host/status.h"
#include "tests/support/load_capture.h"
#include "tests/support/module_test.h"
#include "tests/support/save_host.h"

namespace {

using namespace testing_support;

class SaveRoundTrip : public ModuleTest {
protected:
    // Saves the host's picture as "pic" and loads it into `bitmap`.
    void saveAndLoad(SaveHost &host, int32_t formatCode, Record &bitmap, LoadCapture &capture) {
        Record save = host.request("pic", formatCode, files.ioSettings());
        ASSERT_EQ(checked([&] { return fltSave(save.data()); }), FLT_SUCCESS);
        Record options = pageOptions(1);
        Record load = loadRequest("pic", bitmap, files.ioSettings(), options);
        capture.attach(load);
        ASSERT_EQ(checked([&] { return fltLoad(load.data()); }), FLT_SUCCESS);
    }
};

TEST_F(SaveRoundTrip, EveryDepthAndOddWidthsComeBackUnchanged) {
    uint32_t seed = 1;
    for (int32_t formatCode : {FILE_ILBM_RLE, FILE_ILBM_RAW}) {
        for (int32_t bits : {1, 2, 3, 4, 5, 6, 7, 8, 24}) {
            for (uint32_t width : {1u, 3u, 15u, 16u, 17u, 31u, 33u, 100u, 257u, 2085u}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width) +
                             (formatCode == FILE_ILBM_RLE ? ", compressed" : ", raw"));
                const uint32_t height = 1 + seed % 5;
                SaveHost host(width, height, bits);
                host.randomise(seed++);
                if (width > 2048) {
                    // Plane rows of 262 bytes: in the first row, 130 bytes of
                    // noise, 129 of one value and the noise behind them make
                    // a literal and a repeat that are each cut inside the row.
                    std::vector<uint32_t> first = host.pixels(0);
                    std::fill(first.begin() + 1040, first.begin() + 2072, first[0]);
                    host.setPixels(0, first);
                }
                Record bitmap = hostBitmap(width, height, uint32_t(bits));
                LoadCapture capture;
                // Counted, so that a palette left by an earlier turn on a
                // bitmap at the same address cannot stand in for this one's.
                const int32_t paletteCallsBefore = korvelPaletteCalls();
                saveAndLoad(host, formatCode, bitmap, capture);
                EXPECT_EQ(korvelPaletteCalls() - paletteCallsBefore, bits <= 8 ? 1 : 0);
                ASSERT_EQ(capture.rows.size(), size_t(height));
                for (uint32_t y = 0; y < height; ++y) ASSERT_EQ(capture.rows[y].bytes, host.rows[y]) << "row " << y;
                // 24-bit rows come back as blue, green, red: the bytes as saved.
                EXPECT_EQ(bitmap.getSigned(host::HostBitmap::colorOrder),
                          bits == 24 ? COLOR_ORDER_BGR : COLOR_ORDER_RGB);
                int32_t count = 0;
                const uint8_t *palette = korvelBitmapPalette(bitmap.data(), &count);
                if (bits <= 8) {
                    ASSERT_NE(palette, nullptr);
                    ASSERT_EQ(count, 1 << bits);
                    for (int32_t i = 0; i < count; ++i) {
                        const uint32_t rgb = uint32_t(palette[4 * i + 2]) << 16 | uint32_t(palette[4 * i + 1]) << 8 |
                                             palette[4 * i];
                        ASSERT_EQ(rgb, host.paletteColour(uint32_t(i))) << "entry " << i;
                    }
                }
            }
        }
    }
}

// A picture of width 0 has rows of no bytes. Compressed ones must load back
// too, where reading ahead for such a row finds only the end of the file.
TEST_F(SaveRoundTrip, PicturesOfWidthZeroComeBack) {
    for (int32_t formatCode : {FILE_ILBM_RLE, FILE_ILBM_RAW}) {
        for (int32_t bits : {1, 8, 24}) {
            SCOPED_TRACE(std::to_string(bits) + " bits" + (formatCode == FILE_ILBM_RLE ? ", compressed" : ", raw"));
            SaveHost host(0, 3, bits);
            Record bitmap = hostBitmap(0, 3, uint32_t(bits));
            LoadCapture capture;
            saveAndLoad(host, formatCode, bitmap, capture);
            EXPECT_EQ(capture.rows.size(), 3u);
        }
    }
}

TEST_F(SaveRoundTrip, InfoDescribesTheSavedPicture) {
    SaveHost host(123, 45, 24);
    Record save = host.request("pic", FILE_ILBM_RAW, files.ioSettings());
    ASSERT_EQ(checked([&] { return fltSave(save.data()); }), FLT_SUCCESS);
    Record out(host::FileInfoRecord::size);
    ASSERT_EQ(info("pic", 0, out), FLT_SUCCESS);
    EXPECT_EQ(out.getSigned(host::FileInfoRecord::width), 123);
    EXPECT_EQ(out.getSigned(host::FileInfoRecord::height), 45);
    EXPECT_EQ(out.getSigned(host::FileInfoRecord::bitsPerPixel), 24);
    EXPECT_EQ(out.getSigned(host::FileInfoRecord::pageCount), 1);
    EXPECT_EQ(out.text(host::FileInfoRecord::compressionName, 20), "No Compression");
}

}  // namespace

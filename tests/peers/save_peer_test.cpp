// Pictures fltSave writes, for netpbm and ffmpeg to read back. The test
// writes each picture with the pixels it must show; the script
// check_saved_with_peers.sh then compares what each peer reads.
//
// It writes only when TARNIX_SAVED_DIR names the directory (the CTest set-up
// of that check does): run on its own it has no reader to feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "filter/exports.h"
#include "host/formats.h"
#include "host/status.h"
#include "tests/support/module_test.h"
#include "tests/support/save_host.h"

namespace {

using namespace testing_support;

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The colours a reader must show: the palette applied for 1 to 8 bits; for
// 24 bits the host's three bytes, whose last goes to planes 0 to 7 (red).
std::vector<uint8_t> rgbOf(const SaveHost &host) {
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < host.height; ++y) {
        for (uint32_t v : host.pixels(y)) {
            const uint32_t c = host.bitsPerPixel == 24 ? (v & 0xFF) << 16 | (v & 0xFF00) | v >> 16
                                                       : host.paletteColour(v);
            rgb.push_back(uint8_t(c >> 16));
            rgb.push_back(uint8_t(c >> 8));
            rgb.push_back(uint8_t(c));
        }
    }
    return rgb;
}

class SavedForPeers : public ModuleTest {};

TEST_F(SavedForPeers, WritePicturesOfEveryDepth) {
    const char *dir = std::getenv("TARNIX_SAVED_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "TARNIX_SAVED_DIR not set: the peer check writes these";
    std::filesystem::create_directories(dir);
    // A manifest of an earlier run must not vouch for this one.
    std::remove((std::string(dir) + "/manifest").c_str());
    // Binary, so that its lines end in LF on Windows too: a shell script reads it.
    std::ofstream manifest(std::string(dir) + "/manifest.tmp", std::ios::binary);
    for (int32_t formatCode : {FILE_ILBM_RLE, FILE_ILBM_RAW}) {
        for (int32_t bits : {1, 2, 3, 4, 5, 6, 7, 8, 24}) {
            for (bool wide : {false, true}) {
                const std::string name = "saved" + std::to_string(bits) + (wide ? "-wide" : "") +
                                         (formatCode == FILE_ILBM_RLE ? "-rle" : "-raw");
                SCOPED_TRACE(name);
                // Odd widths that are not multiples of 16 exercise the slots
                // behind the picture. The wide pictures' plane rows of 262
                // bytes run the kernels' whole chunks and make the encoder
                // cut literals and repeats too long for one run: after a
                // noisy row come a row of one colour and one of that colour
                // for 1500 pixels, then noise.
                const uint32_t width = wide ? 2085 : 3 + 10 * uint32_t(bits);
                const uint32_t height = wide ? 4 : 5 + uint32_t(bits % 4);
                SaveHost host(width, height, bits);
                host.randomise(uint32_t(bits * 31 + formatCode + (wide ? 7 : 0)));
                if (wide) {
                    const uint32_t colour = bits == 24 ? 0x123456 : 1;
                    host.setPixels(1, std::vector<uint32_t>(width, colour));
                    std::vector<uint32_t> mixed = host.pixels(2);
                    std::fill(mixed.begin(), mixed.begin() + 1500, colour);
                    host.setPixels(2, mixed);
                }
                if (bits <= 8) {
                    std::vector<uint32_t> colours;
                    for (uint32_t i = 0; i < (1u << bits); ++i)
                        colours.push_back((i * 0x9E3779B1u >> 8) & 0xFFFFFF);
                    host.setPalette(colours);
                }
                const std::string file = std::string(dir) + "/" + name;
                Record request = host.request(name.c_str(), formatCode, files.ioSettings());
                ASSERT_EQ(checked([&] { return fltSave(request.data()); }), FLT_SUCCESS);
                writeFile(file + ".ilbm", files.bytes(name));
                writeFile(file + ".rgb", rgbOf(host));
                manifest << name << ' ' << width << ' ' << height << '\n';
            }
        }
    }
    manifest.close();
    ASSERT_EQ(std::rename((std::string(dir) + "/manifest.tmp").c_str(), (std::string(dir) + "/manifest").c_str()), 0);
}

}  // namespace

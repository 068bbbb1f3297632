// fltInfo describes the pictures ppmtoilbm writes as ppmtoilbm meant them.
#include <gtest/gtest.h>

#include "host/formats.h"
#include "host/status.h"
#include "tests/peers/peer_files.h"
#include "tests/support/module_test.h"

namespace {

using namespace testing_support;
namespace FileInfoRecord = host::FileInfoRecord;

// Takes each picture of the peer manifest, puts its .ilbm bytes into the in-memory files and
// compares the info record with values worked out from the manifest entry. A failed EXPECT lets
// the loop go on to the next picture, while a failed ASSERT ends the test there.
class InfoOnPeerPictures : public ModuleTest {};

TEST_F(InfoOnPeerPictures, DescribeEveryKindNetpbmWrites) {
    const auto pictures = peerManifest();
    // An empty manifest would skip the loop and pass without checking anything.
    ASSERT_FALSE(pictures.empty());
    for (const PeerPicture &p : pictures) {
        SCOPED_TRACE(p.name);
        files.put(p.name, readWholeFile(peerPath(p.name + ".ilbm")));
        Record out(FileInfoRecord::size);
        ASSERT_EQ(info(p.name, 0, out), FLT_SUCCESS);
        const int bits = p.ham ? 24 : p.planes;
        EXPECT_EQ(out.getSigned(FileInfoRecord::formatCode), FILE_ILBM_RLE);
        EXPECT_EQ(out.getSigned(FileInfoRecord::width), p.width);
        EXPECT_EQ(out.getSigned(FileInfoRecord::height), p.height);
        EXPECT_EQ(out.getSigned(FileInfoRecord::bitsPerPixel), bits);
        // Rows are padded to whole 4-byte units: width 5 at 4 bits gives (20 + 31) / 8 = 6, cut to
        // 4 bytes a row.
        EXPECT_EQ(out.getSigned(FileInfoRecord::imageSize), ((p.width * bits + 31) / 8 & ~3) * p.height);
        EXPECT_EQ(out.getSigned(FileInfoRecord::pageCount), 1);
        EXPECT_EQ(out.getSigned(FileInfoRecord::pageNumber), 1);
        EXPECT_EQ(out.getSigned(FileInfoRecord::rowOrder), 1);
        // netpbm writes a CMAP for palette and HAM pictures and none for 24 planes.
        EXPECT_EQ(out.getSigned(FileInfoRecord::colorOrder), p.planes == 24 ? COLOR_ORDER_BGR : COLOR_ORDER_RGB);
        std::string name = p.compressed ? "Run Length" : "No Compression";
        // The trailing space is part of the expected text, as in "HAM6 ".
        if (p.ham) name = (p.compressed ? "Run Length + HAM" : "HAM") + std::to_string(p.planes) + " ";
        EXPECT_EQ(out.text(FileInfoRecord::compressionName, 20), name);
    }
}

}  // namespace

// Row decoding: the ByteRun1 read-ahead window and its seek back, joining the
// planes of raw and compressed rows at every depth, mask planes, and HAM rows.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/protocol.h"
#include "host/callbacks.h"
#include "host/formats.h"
#include "host/records.h"
#include "host/status.h"
#include "ilbm/load_handler.h"
#include "ilbm/load_state.h"
#include "runtime/file_access.h"
#include "tests/ilbm/row_fixtures.h"

namespace {

using namespace testing_support;
using filter::FormatDescriptor;
namespace HostBitmap = host::HostBitmap;

// A descriptor of `planes` colour planes (and maybe a mask) for the row routines.
struct Page {
    Page(int width, int planes, bool mask = false, int bitsPerPixel = 0) {
        std::memset(&d, 0, sizeof d);
        std::memset(&s, 0, sizeof s);
        d.privateState = &s;
        d.width = int16_t(width);
        d.planeRowBytes = planeRowBytes(width);
        d.fileRowBytes = d.planeRowBytes * (planes + (mask ? 1 : 0));
        d.bitsPerPixel = bitsPerPixel ? bitsPerPixel : planes;
        s.bmhd[ilbm::Bmhd::planes] = uint8_t(planes);
        s.bmhd[ilbm::Bmhd::masking] = mask ? 1 : 0;
    }
    FormatDescriptor d;
    ilbm::IlbmLoadState s;
};

class DecodeByteRun1 : public ModuleTest {
protected:
    void open(const Bytes &bytes) {
        files.put("rows", bytes);
        file = files.openForHost("rows");
    }
    void TearDown() override {
        files.closeForHost(file);
        ModuleTest::TearDown();
    }
    int32_t decode(const Page &page, Bytes &row) {
        row.assign(size_t(page.d.fileRowBytes), 0xEE);
        return ilbm::decodeByteRun1(file, &page.d, row.data(), page.d.fileRowBytes);
    }
    int32_t position() { return runtime::fltSeek(file, 0, SEEK_FROM_CURRENT); }
    int32_t file = -1;
};

TEST_F(DecodeByteRun1, ReadsOneWindowAndGivesBackWhatTheRowDidNotUse) {
    // Width 16 at 2 planes: rows of 4 bytes, a window of 2 * 2 * 2 + 5 = 13.
    open({0xFD, 0x07, 0x03, 1, 2, 3, 4});
    const Page page(16, 2);
    files.keepLog = true;
    Bytes row;
    ASSERT_EQ(decode(page, row), FLT_SUCCESS);
    EXPECT_EQ(row, (Bytes{7, 7, 7, 7}));
    EXPECT_EQ(files.log, (std::vector<std::string>{"read 13", "seek -5 1"}));
    EXPECT_EQ(position(), 2) << "the next row starts on the byte 03";
    ASSERT_EQ(decode(page, row), FLT_SUCCESS);
    EXPECT_EQ(row, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(position(), 7);
}

TEST_F(DecodeByteRun1, HamPagesReadAheadByTheirHostDepth) {
    // 6 planes of HAM deliver 24 bits a pixel: the window is 2 * 24 * 2 + 5.
    open(Bytes(200, 0x80));
    files.keepLog = true;
    Bytes row;
    EXPECT_EQ(decode(Page(16, 6, false, 24), row), FLT_ERR_BAD_COMPRESSION);
    ASSERT_FALSE(files.log.empty());
    EXPECT_EQ(files.log[0], "read 101");
}

TEST_F(DecodeByteRun1, FailuresOfTheFileAndTheWindow) {
    struct Case {
        const char *what;
        Bytes file;
        int failRead, failSeek, failAllocation;
        int32_t answer;
    } cases[] = {
        {"end of file", {}, 0, 0, 0, FLT_ERR_NO_DATA},
        {"read fails", {0xFD, 0x07}, 1, 0, 0, FLT_ERR_READ},
        {"window cannot be had", {0xFD, 0x07}, 0, 0, 1, FLT_ERR_BUFFER_ALLOC},
        {"data ends inside the row", {0x03, 1, 2}, 0, 0, 0, FLT_ERR_BAD_COMPRESSION},
        // Were the seek back lost, the next row would be decoded from the wrong place.
        {"seek back fails", {0xFD, 0x07, 0x00}, 0, 1, 0, FLT_ERR_SEEK},
        {"seek back fails on a bad row too", {0xFC, 0x07}, 0, 1, 0, FLT_ERR_BAD_FORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(c.file);
        if (c.failRead) files.failAt(MemoryFiles::Read, c.failRead);
        if (c.failSeek) files.failAt(MemoryFiles::Seek, c.failSeek);
        if (c.failAllocation) korvelFailAllocation(c.failAllocation, 0);
        Bytes row;
        EXPECT_EQ(decode(Page(16, 2), row), c.answer);
        EXPECT_EQ(korvelLiveBlocks(), baselineBlocks) << "the window outlived the row";
        files.clearInjection();
        korvelFailAllocation(0, 0);
        files.closeForHost(file);
    }
}

TEST_F(DecodeByteRun1, RowLongerThanTheWindowIsRefusedEvenWhenTheFileHoldsIt) {
    // 1 plane of width 16: a row of 2 bytes and a window of 9. Eight no-ops
    // in front push the row's data out of the window.
    open(concat({Bytes(8, 0x80), Bytes{0x01, 0xAB, 0xCD}}));
    Bytes row;
    EXPECT_EQ(decode(Page(16, 1), row), FLT_ERR_BAD_COMPRESSION);
}

TEST_F(DecodeByteRun1, MaskPlaneRowsFitTheWindowLikeColourRows) {
    // 1 plane and a mask, width 64: a file row of 16 bytes written as
    // one-byte literals (32 bytes), which an encoder may well do.
    Bytes packed;
    for (int i = 0; i < 16; ++i) append(packed, {0x00, uint8_t(i)});
    open(packed);
    Bytes row;
    ASSERT_EQ(decode(Page(64, 1, true), row), FLT_SUCCESS);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(row[size_t(i)], i);
    EXPECT_EQ(position(), 32);
}

TEST(PlanesToPixels, JoinsTheColourPlanesAndIgnoresTheMask) {
    Page page(8, 1, true);
    Bytes file{0xFF, 0x00, 0x00, 0x00};  // plane 0, then the mask row
    uint8_t *rows[] = {file.data()};
    Bytes host(4, 0xEE);
    ilbm::planesToPixels(&page.d, host.data(), 4, rows);
    EXPECT_EQ(host, (Bytes{0xFF, 0, 0, 0}));
}

// Whole pages through fltLoad: every row as the planes say.
class RowsOfPages : public LoadingTest {};

TEST_F(RowsOfPages, PaletteAndTrueColourPagesAtEveryDepth) {
    // 12 planes without CMAP: packed 12-bit pixels, like any other depth.
    for (int planes : {1, 2, 3, 4, 5, 6, 7, 8, 12, 24}) {
        for (bool compressed : {false, true}) {
            for (int width : {1, 16, 17, 45}) {
                const Picture p = patterned(width, 4, planes, uint32_t(width + planes));
                std::vector<Bytes> extra;
                if (planes <= 8) extra.push_back(greyCmap(1 << planes));
                SCOPED_TRACE(testing::Message() << planes << " planes, width " << width
                                                << (compressed ? ", compressed" : ", raw"));
                ASSERT_EQ(load(pictureFile(p, compressed, extra), width, 4, planes), FLT_SUCCESS);
                EXPECT_EQ(capture.pixels(), hostPixelsOf(p));
            }
        }
    }
}

TEST_F(RowsOfPages, MaskPlaneIsSkippedInRawAndCompressedRows) {
    for (bool compressed : {false, true}) {
        const Picture p = patterned(20, 3, 3);
        ASSERT_EQ(load(pictureFile(p, compressed, {greyCmap(8)}, true), 20, 3, 3), FLT_SUCCESS);
        EXPECT_EQ(capture.pixels(), hostPixelsOf(p)) << (compressed ? "compressed" : "raw");
    }
}

TEST_F(RowsOfPages, TrueColourRowsAreBlueGreenRed) {
    // One pixel, red 0x11, green 0x22, blue 0x33: planes 0-7 red, 8-15 green, 16-23 blue.
    Picture p{1, 1, 24, {0x332211}};
    ASSERT_EQ(load(pictureFile(p, false), 1, 1, 24), FLT_SUCCESS);
    ASSERT_EQ(capture.rows.size(), 1u);
    EXPECT_EQ(capture.rows[0].bytes, (Bytes{0x33, 0x22, 0x11, 0x00}));
    EXPECT_EQ(bitmapField(HostBitmap::colorOrder), COLOR_ORDER_BGR);
}

// HAM6 values 0x05, 0x1A, 0x2F, 0x37 and a base palette whose entry 5 is
// red 0x30, green 0x20, blue 0x10.
Bytes hamCmap(int colours) {
    std::vector<uint32_t> c(size_t(colours), 0);
    c[5] = 0x302010;
    return cmap(c);
}

TEST_F(RowsOfPages, HamRowsAreRedGreenBlueAndStartAfreshEachRow) {
    for (bool compressed : {false, true}) {
        Picture p{4, 2, 6, {0x05, 0x1A, 0x2F, 0x37, 0x2F, 0x05, 0x1A, 0x06}};
        ASSERT_EQ(load(pictureFile(p, compressed, {camg(0x800), hamCmap(16)}), 4, 2, 24), FLT_SUCCESS);
        ASSERT_EQ(capture.rows.size(), 2u);
        EXPECT_EQ(capture.rows[0].bytes,
                  (Bytes{0x30, 0x20, 0x10, 0x30, 0x20, 0xA0, 0xF0, 0x20, 0xA0, 0xF0, 0x70, 0xA0}));
        // Row 1 starts from black, not from the end of row 0.
        EXPECT_EQ(capture.rows[1].bytes,
                  (Bytes{0xF0, 0x00, 0x00, 0x30, 0x20, 0x10, 0x30, 0x20, 0xA0, 0x00, 0x00, 0x00}));
        EXPECT_EQ(korvelPaletteCalls(), 0) << "a HAM page hands no palette to the bitmap";
        EXPECT_EQ(bitmapField(HostBitmap::colorOrder), COLOR_ORDER_RGB);
    }
}

TEST_F(RowsOfPages, HamBytesBehindTheLastPixelAreZeroNotUninitialised) {
    // Width 3: 9 bytes of pixels in a host row of 12. The row buffer comes
    // from kernelAlloc, which fills it with 0xA5.
    Picture p{3, 2, 6, {0x05, 0x1A, 0x2F, 0x2F, 0x2F, 0x2F}};
    ASSERT_EQ(load(pictureFile(p, true, {camg(0x800), hamCmap(16)}), 3, 2, 24), FLT_SUCCESS);
    ASSERT_EQ(capture.rows.size(), 2u);
    for (const CapturedRow &r : capture.rows) {
        ASSERT_EQ(r.bytes.size(), 12u);
        EXPECT_EQ(Bytes(r.bytes.begin() + 9, r.bytes.end()), Bytes(3, 0));
    }
}

TEST_F(RowsOfPages, HamIndexBeyondAShortCmapIsBlack) {
    // A CMAP of 6 colours: index 5 is its last, 9 lies beyond it.
    Picture p{2, 1, 6, {0x05, 0x09}};
    ASSERT_EQ(load(pictureFile(p, false, {camg(0x800), hamCmap(6)}), 2, 1, 24), FLT_SUCCESS);
    ASSERT_EQ(capture.rows.size(), 1u);
    EXPECT_EQ(capture.rows[0].bytes, (Bytes{0x30, 0x20, 0x10, 0, 0, 0, 0, 0}));
}

TEST_F(RowsOfPages, Ham8WithoutCmapUsesTheDefaultPaletteAsItsBase) {
    // The kernel's default palette of 8 bits is a grey ramp: entry 0x3F is 0x3F.
    Picture p{2, 1, 8, {0x3F, 0x80 | 0x3F}};
    ASSERT_EQ(load(pictureFile(p, false, {camg(0x800)}), 2, 1, 24), FLT_SUCCESS);
    ASSERT_EQ(capture.rows.size(), 1u);
    EXPECT_EQ(capture.rows[0].bytes, (Bytes{0x3F, 0x3F, 0x3F, 0xFF, 0x3F, 0x3F, 0, 0}));
    EXPECT_EQ(bitmapField(HostBitmap::colorOrder), COLOR_ORDER_DEFAULT_PALETTE);
}

TEST_F(RowsOfPages, HamRowsOfOnePixel) {
    // The narrowest HAM page: one pixel a row, the first of its row, so each comes from black.
    struct Case {
        const char *what;
        Picture picture;
        std::vector<Bytes> extra;
        Bytes row0, row1;
    } cases[] = {
        {"HAM6, base colour then a red modify", {1, 2, 6, {0x05, 0x2F}}, {camg(0x800), hamCmap(16)},
         {0x30, 0x20, 0x10, 0}, {0xF0, 0, 0, 0}},
        // Without CMAP the base is the default grey ramp: entry 0x3F is 0x3F.
        {"HAM8, default grey then a red modify", {1, 2, 8, {0x3F, 0x80 | 0x3F}}, {camg(0x800)},
         {0x3F, 0x3F, 0x3F, 0}, {0xFC, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool compressed : {false, true}) {
            ASSERT_EQ(load(pictureFile(c.picture, compressed, c.extra), 1, 2, 24), FLT_SUCCESS);
            ASSERT_EQ(capture.rows.size(), 2u);
            EXPECT_EQ(capture.rows[0].bytes, c.row0);
            EXPECT_EQ(capture.rows[1].bytes, c.row1);
        }
    }
}

TEST_F(RowsOfPages, CompressedRowsFollowEachOtherExactly) {
    // Runs of a row may cross plane rows; each row's runs end where the next
    // row's begin. Row 0: one run over both plane rows; row 1: no-ops, then literals.
    BitmapHeader h;
    h.width = 16;
    h.height = 2;
    h.planes = 2;
    h.compression = 1;
    const Bytes body{0xFD, 0xF0, 0x80, 0x80, 0x03, 0x00, 0xFF, 0xFF, 0x00};
    ASSERT_EQ(load(formIlbm({bmhd(h), greyCmap(4), chunk("BODY", body)}), 16, 2, 2), FLT_SUCCESS);
    ASSERT_EQ(capture.rows.size(), 2u);
    EXPECT_EQ(capture.rows[0].bytes, (Bytes{0xFF, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(capture.rows[1].bytes, (Bytes{0xAA, 0xAA, 0x55, 0x55}));
}

}  // namespace

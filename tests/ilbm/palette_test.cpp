// Palettes: CMAP bytes in the host's entry layout, the kernel's default for
// pages without CMAP, none for true colour, and CMAP bytes the file lacks.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/protocol.h"
#include "host/formats.h"
#include "host/kernel.h"
#include "host/records.h"
#include "host/status.h"
#include "ilbm/load_handler.h"
#include "ilbm/load_state.h"
#include "tests/ilbm/row_fixtures.h"

namespace {

using namespace testing_support;
namespace HostBitmap = host::HostBitmap;

// Each test here runs a whole load first and then asks the host bitmap what reached it, so the
// entries are checked after the handover and not in the loader's own state.
class Palette : public LoadingTest {
protected:
    // The palette the bitmap received; empty when it received none.
    Bytes received(int32_t *count) {
        *count = -1;
        // A null pointer must be caught before the count is used: the count may still be -1, and
        // the range would then end 4 bytes before it starts.
        const uint8_t *entries = korvelBitmapPalette(bitmap.data(), count);
        if (!entries) return {};
        return Bytes(entries, entries + 4 * *count);
    }
};

// The 8 by 2 size is repeated in the load calls, and so is the plane count; change them together.
Bytes pageWith(int planes, std::vector<Bytes> extra) {
    return pictureFile(patterned(8, 2, planes), false, std::move(extra));
}

// The entry count follows from the CMAP size alone, whole triples only: 7 bytes give 7 / 3 = 2
// entries and the seventh byte is dropped. The planes neither cap nor fill it, so 4 planes still
// yield 256 or 8 entries, not 16.
TEST_F(Palette, CmapColoursBecomeBlueGreenRedZeroEntries) {
    struct Case {
        const char *what;
        int planes;
        Bytes cmapData;
        int32_t count;
        Bytes first;  // the first entries
    } cases[] = {
        {"black and white", 1, {0, 0, 0, 0xFF, 0xFF, 0xFF}, 2, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}},
        {"red, green, blue reversed", 1, {0x10, 0x20, 0x30}, 1, {0x30, 0x20, 0x10, 0}},
        {"3 colours with a pad byte", 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, {3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0}},
        {"a stray byte gives no entry", 2, {1, 2, 3, 4, 5, 6, 7}, 2, {3, 2, 1, 0, 6, 5, 4, 0}},
        {"more colours than the planes hold", 4, Bytes(256 * 3, 0x42), 256, {0x42, 0x42, 0x42, 0}},
        {"fewer colours than the planes hold", 4, Bytes(8 * 3, 0x42), 8, {0x42, 0x42, 0x42, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load(pageWith(c.planes, {chunk("CMAP", c.cmapData)}), 8, 2, c.planes), FLT_SUCCESS);
        int32_t count;
        const Bytes entries = received(&count);
        EXPECT_EQ(count, c.count);
        // Stops the test here when too few entries came, because the next line would otherwise
        // step past the end of the vector.
        ASSERT_GE(entries.size(), c.first.size());
        EXPECT_EQ(Bytes(entries.begin(), entries.begin() + long(c.first.size())), c.first);
        for (size_t i = 3; i < entries.size(); i += 4) EXPECT_EQ(entries[i], 0) << "entry " << i / 4;
        EXPECT_EQ(bitmapField(HostBitmap::colorOrder), COLOR_ORDER_RGB);
        EXPECT_EQ(bitmapField(HostBitmap::rowOrder), ROW_ORDER_TOP_DOWN);
    }
}

TEST_F(Palette, PagesWithoutCmapTakeTheKernelsDefault) {
    for (int planes : {1, 4, 8}) {
        ASSERT_EQ(load(pageWith(planes, {}), 8, 2, planes), FLT_SUCCESS);
        int32_t count;
        const Bytes entries = received(&count);
        EXPECT_EQ(count, 1 << planes);
        auto *expected = static_cast<uint8_t *>(kernelDefaultPalette(planes));
        // The entries come to 2, 16 and 256, at 4 bytes each. The default palette is the test's
        // own block to free, and a mismatch must not end the test before that happens, hence
        // EXPECT and not ASSERT.
        EXPECT_EQ(entries, Bytes(expected, expected + 4 * (1 << planes)));
        kernelFree(expected);
        EXPECT_EQ(bitmapField(HostBitmap::colorOrder), COLOR_ORDER_DEFAULT_PALETTE);
    }
}

TEST_F(Palette, TrueColourPagesHandNoPalette) {
    ASSERT_EQ(load(pageWith(24, {}), 8, 2, 24), FLT_SUCCESS);
    // Counting the calls also rules out a palette handed over with no entries, which received()
    // could not tell from none.
    EXPECT_EQ(korvelPaletteCalls(), 0);
}

TEST_F(Palette, AcrossTheBitmapOnlyTheLatestLoadsPaletteCounts) {
    ASSERT_EQ(load(pageWith(1, {cmap({0xFFFFFF, 0xEEEEEE})}), 8, 2, 1), FLT_SUCCESS);
    ASSERT_EQ(load(pageWith(2, {cmap({0x112233, 0x445566, 0x778899, 0xAABBCC})}), 8, 2, 2), FLT_SUCCESS);
    // Both loads must have handed over a palette; otherwise the 4 entries below would not show
    // that the later one replaces the earlier 2.
    EXPECT_EQ(korvelPaletteCalls(), 2);
    int32_t count;
    EXPECT_EQ(received(&count), (Bytes{0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0, 0x99, 0x88, 0x77, 0, 0xCC, 0xBB, 0xAA, 0}));
    EXPECT_EQ(count, 4);
}

// Message 8 on its own, for what a well-formed file cannot show: CMAP bytes
// behind the end of the file, and failures of the seek and the read.
class ReadPalette : public ModuleTest {
protected:
    // Calls the handler directly on a hand-made state. The 0xA5 fill turns s.palette into a wild
    // pointer, so the handler has to set it on failing paths too, or TearDown would free rubbish.
    // The fill also forgets a palette from an earlier run, so a test may call this repeatedly only
    // if the earlier runs fail.
    int32_t run(const Bytes &fileBytes, int32_t cmapOffset, int32_t cmapSize) {
        std::memset(&d, 0, sizeof d);
        std::memset(&s, 0xA5, sizeof s);  // as kernelAlloc leaves it
        d.privateState = &s;
        d.colorOrder = COLOR_ORDER_RGB;
        s.bmhd[ilbm::Bmhd::planes] = 2;
        s.cmapOffset = cmapOffset;
        s.cmapSize = cmapSize;
        files.put("cmap", fileBytes);
        const int32_t file = files.openForHost("cmap");
        filter::PaletteArgs args{&d, nullptr};
        const int32_t answer = ilbm::readPalette(nullptr, file, &args);
        files.closeForHost(file);
        EXPECT_EQ(args.palette, nullptr) << "the argument's palette pointer is not used";
        return answer;
    }
    void TearDown() override {
        if (s.palette) kernelFree(s.palette);
        s.palette = nullptr;
        ModuleTest::TearDown();
    }
    // Needs a successful run before it, since it follows the palette pointer unchecked.
    Bytes entries() const { return Bytes(s.palette, s.palette + 4 * s.paletteCount); }

    filter::FormatDescriptor d;
    // Zeroed so that TearDown finds a null palette in a test that never calls run().
    ilbm::IlbmLoadState s{};
};

TEST_F(ReadPalette, BytesTheFileDoesNotSupplyAreZero) {
    // 4 colours asked for, 1 and a half in the file.
    ASSERT_EQ(run({0xAA, 0xBB, 0x11, 0x22, 0x33, 0x44}, 2, 12), FLT_SUCCESS);
    EXPECT_EQ(s.paletteCount, 4);
    // Offset 2 skips 0xAA and 0xBB, leaving 4 of the 12 bytes. The lone 0x44 is the second
    // colour's red and so lands in byte 6, with zeros around it. A short read counts as success,
    // unlike a read that fails.
    EXPECT_EQ(entries(), (Bytes{0x33, 0x22, 0x11, 0, 0, 0, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ReadPalette, FailuresLeaveNothingAllocated) {
    // KindCount stands for no file failure and allocation 0 for no memory failure. The numbers 1
    // and 2 depend on the handler allocating the palette before the byte buffer.
    struct Case {
        const char *what;
        MemoryFiles::Kind kind;
        int allocation;
        int32_t answer;
    } cases[] = {
        {"palette cannot be had", MemoryFiles::KindCount, 1, FLT_ERR_NO_MEMORY},
        {"byte buffer cannot be had", MemoryFiles::KindCount, 2, FLT_ERR_NO_MEMORY},
        // A palette read from the wrong place, or not at all, would reach the
        // bitmap as if it were the page's.
        {"seek fails", MemoryFiles::Seek, 0, FLT_ERR_SEEK},
        {"read fails", MemoryFiles::Read, 0, FLT_ERR_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind != MemoryFiles::KindCount) files.failAt(c.kind, 1);
        if (c.allocation) korvelFailAllocation(c.allocation, 0);
        EXPECT_EQ(run(Bytes(12, 0x42), 0, 12), c.answer);
        EXPECT_EQ(s.palette, nullptr);
        // The null pointer alone would not reveal a lost block: when the second allocation fails,
        // the palette already exists and has to be freed as well as forgotten.
        EXPECT_EQ(korvelLiveBlocks(), baselineBlocks);
        // Disarmed after each case, so that a failure that was set up but never hit cannot spill
        // into the next one.
        files.clearInjection();
        korvelFailAllocation(0, 0);
    }
}

TEST_F(ReadPalette, DefaultPaletteThatCannotBeHadIsNoMemory) {
    korvelFailAllocation(1, 0);
    std::memset(&d, 0, sizeof d);
    d.privateState = &s;
    // This colour order selects the kernel's default palette, so no file is opened and the handle
    // can be 0.
    d.colorOrder = COLOR_ORDER_DEFAULT_PALETTE;
    s.bmhd[ilbm::Bmhd::planes] = 4;
    filter::PaletteArgs args{&d, nullptr};
    EXPECT_EQ(ilbm::readPalette(nullptr, 0, &args), FLT_ERR_NO_MEMORY);
    EXPECT_EQ(s.palette, nullptr);
}

}  // namespace

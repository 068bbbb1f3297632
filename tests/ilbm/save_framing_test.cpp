// The chunks of a saved picture: whole files byte for byte, the bitmap
// header, CMAP sizes, the BODY pad, sizes of a picture written behind other
// data, the aspect reduction, and the handler's routing.
#include <gtest/gtest.h>

#include "filter/exports.h"
#include "host/formats.h"
#include "host/status.h"
#include "ilbm/save_handler.h"
#include "runtime/file_access.h"
#include "tests/support/iff_builder.h"
#include "tests/support/module_test.h"
#include "tests/support/save_host.h"

namespace {

using namespace testing_support;

// Picture tests go through fltSave and look only at the finished file. Two tests here drive
// ilbmSaveHandler directly instead, because they need a start offset or a failing seek in one
// given message.
class SaveFraming : public ModuleTest {
protected:
    // fltSave of the host's picture into "out"; answers the file.
    Bytes save(SaveHost &host, int32_t formatCode) {
        Record request = host.request("out", formatCode, files.ioSettings());
        // This is an EXPECT, so a failed save still returns to the test, with whatever bytes exist
        // or none. That is why callers assert the file size before they index into it.
        EXPECT_EQ(checked([&] { return fltSave(request.data()); }), FLT_SUCCESS);
        return files.exists("out") ? files.bytes("out") : Bytes{};
    }
};

// The 4 x 2 picture of 2 bits per pixel: pixels 0 1 2 3, then 3 3 3 3.
void fillSmallPicture(SaveHost &host) {
    // Pixels are packed from the top bit: 0x1B is 00 01 10 11, the values 0 1 2 3. Their low bits
    // 0101 give plane 0 as 0x50 and their high bits 0011 give plane 1 as 0x30. The three zero
    // bytes fill the host row up to 4 bytes.
    host.rows[0] = {0x1B, 0, 0, 0};
    host.rows[1] = {0xFF, 0, 0, 0};
    // Colours are 0xRRGGBB, so 0x302010 must appear in CMAP as 30 20 10. No byte repeats within an
    // entry, so a swapped channel order would show.
    host.setPalette({0x302010, 0x312111, 0x322212, 0x332313});
}

TEST_F(SaveFraming, WholeSmallPictureCompressed) {
    // Each plane row is packed on its own (readers unpack plane by plane), so
    // the two plane rows of a file row are two literals of 2, not one of 4.
    SaveHost host(4, 2, 2);
    fillSmallPicture(host);
    // The FORM size leaves out its own 8 bytes of tag and size: 4 for ILBM, 28 for BMHD, 20 for
    // CMAP and 20 for BODY make 72, in a file of 80. The aspect bytes 02 01 are 4:2 reduced.
    const Bytes expected = {
        0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x00, 0x48, 0x49, 0x4C, 0x42, 0x4D,  // FORM 72 ILBM
        0x42, 0x4D, 0x48, 0x44, 0x00, 0x00, 0x00, 0x14, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00,
        0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x04, 0x00, 0x02,  // BMHD
        0x43, 0x4D, 0x41, 0x50, 0x00, 0x00, 0x00, 0x0C, 0x30, 0x20, 0x10, 0x31, 0x21, 0x11,
        0x32, 0x22, 0x12, 0x33, 0x23, 0x13,  // CMAP
        0x42, 0x4F, 0x44, 0x59, 0x00, 0x00, 0x00, 0x0C,  // BODY 12
        0x01, 0x50, 0x00, 0x01, 0x30, 0x00,  // row 0: planes 0 and 1
        0x01, 0xF0, 0x00, 0x01, 0xF0, 0x00,  // row 1
    };
    ASSERT_EQ(expected.size(), 80u);
    EXPECT_EQ(save(host, FILE_ILBM_RLE), expected);
}

TEST_F(SaveFraming, RunsNeverCrossIntoTheNextPlaneRow) {
    // 16 pixels of value 3 at 2 bits: both plane rows are FF FF. Packed as
    // one sequence they would make a single run of 4; plane by plane they
    // are two runs of 2.
    SaveHost host(16, 1, 2);
    host.rows[0] = {0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes file = save(host, FILE_ILBM_RLE);
    // Header byte 0xFF is -1, a run of 2, and the repeated byte happens to be 0xFF too, so each
    // plane row becomes FF FF. A single run of 4 would be FD FF and a BODY size of 2.
    const Bytes body = concat({Bytes{'B', 'O', 'D', 'Y'}, be32(4), Bytes{0xFF, 0xFF, 0xFF, 0xFF}});
    ASSERT_GE(file.size(), body.size());
    EXPECT_EQ(Bytes(file.end() - long(body.size()), file.end()), body);
}

TEST_F(SaveFraming, WholeSmallPictureRaw) {
    SaveHost host(4, 2, 2);
    fillSmallPicture(host);
    // Against the compressed file, the compression byte in BMHD is 0 and BODY holds the 8 plane
    // bytes as they are, so FORM shrinks from 72 to 68.
    const Bytes expected = concat({
        Bytes{'F', 'O', 'R', 'M'}, be32(68), Bytes{'I', 'L', 'B', 'M'},
        Bytes{0x42, 0x4D, 0x48, 0x44, 0x00, 0x00, 0x00, 0x14, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00,
              0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x04, 0x00, 0x02},
        Bytes{0x43, 0x4D, 0x41, 0x50, 0x00, 0x00, 0x00, 0x0C, 0x30, 0x20, 0x10, 0x31, 0x21, 0x11,
              0x32, 0x22, 0x12, 0x33, 0x23, 0x13},
        Bytes{'B', 'O', 'D', 'Y'}, be32(8), Bytes{0x50, 0x00, 0x30, 0x00, 0xF0, 0x00, 0xF0, 0x00},
    });
    EXPECT_EQ(save(host, FILE_ILBM_RAW), expected);
}

TEST_F(SaveFraming, TrueColourHeaderHasNoCmap) {
    SaveHost host(640, 480, 24);
    const Bytes file = save(host, FILE_ILBM_RAW);
    ASSERT_GE(file.size(), 48u);
    // The BMHD data starts at 20, behind the 12 bytes of FORM, size and ILBM and the 8 bytes of
    // its own chunk header. It is 20 bytes long, so the next chunk's tag stands at 40.
    const Bytes header(file.begin() + 20, file.begin() + 40);
    EXPECT_EQ(header, (Bytes{0x02, 0x80, 0x01, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x04, 0x03, 0x02, 0x80, 0x01, 0xE0}));
    EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 44), (Bytes{'B', 'O', 'D', 'Y'}));
    // 640 pixels: 80 bytes per plane, 24 planes, 480 rows.
    EXPECT_EQ(Bytes(file.begin() + 44, file.begin() + 48), be32(80 * 24 * 480));
    EXPECT_EQ(file.size(), 48u + 80 * 24 * 480);
}

TEST_F(SaveFraming, CmapHoldsTwoToTheBitsEntriesWithoutPad) {
    for (int32_t bits = 1; bits <= 8; ++bits) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        SaveHost host(16, 1, bits);
        const Bytes file = save(host, FILE_ILBM_RAW);
        // Three bytes for each of 2^bits entries: 6 bytes at 1 bit, 768 at 8 bits. The size is
        // even at every depth, so BODY must follow directly behind the last entry.
        const uint32_t size = 3u << bits;
        ASSERT_GE(file.size(), 48u + size);
        EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 48), concat({Bytes{'C', 'M', 'A', 'P'}, be32(size)}));
        for (uint32_t i = 0; i < (1u << bits); ++i) {
            const uint32_t rgb = host.paletteColour(i);
            ASSERT_EQ(file[48 + 3 * i], uint8_t(rgb >> 16)) << "red of entry " << i;
            ASSERT_EQ(file[49 + 3 * i], uint8_t(rgb >> 8)) << "green of entry " << i;
            ASSERT_EQ(file[50 + 3 * i], uint8_t(rgb)) << "blue of entry " << i;
        }
        EXPECT_EQ(Bytes(file.begin() + 48 + size, file.begin() + 52 + size), (Bytes{'B', 'O', 'D', 'Y'}));
    }
}

TEST_F(SaveFraming, OddBodyGetsAPadByteCountedInItsSize) {
    // One plane row 01 02 compresses to 01 01 02: three data bytes.
    SaveHost host(16, 1, 1);
    host.rows[0] = {0x01, 0x02, 0x00, 0x00};
    const Bytes file = save(host, FILE_ILBM_RLE);
    const Bytes body = concat({Bytes{'B', 'O', 'D', 'Y'}, be32(4), Bytes{0x01, 0x01, 0x02, 0x00}});
    ASSERT_GE(file.size(), body.size());
    EXPECT_EQ(Bytes(file.end() - long(body.size()), file.end()), body);
    // The FORM size must take in the pad as well. Here the file is 12 + 28 + 14 + 12 = 66 bytes,
    // so FORM says 58.
    EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 8), be32(uint32_t(file.size() - 8)));
    EXPECT_EQ(file.size() % 2, 0u);
}

TEST_F(SaveFraming, HostWithoutPaletteGetsNoCmap) {
    SaveHost host(16, 1, 4);
    host.givePalette = false;
    const Bytes file = save(host, FILE_ILBM_RAW);
    ASSERT_GE(file.size(), 44u);
    // BODY at offset 40, directly behind BMHD, shows that the whole CMAP chunk is left out, not
    // written with a size of 0.
    EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 44), (Bytes{'B', 'O', 'D', 'Y'}));
}

TEST_F(SaveFraming, EmptyPictureIsStillAWholeForm) {
    // Width 0: rows of no bytes write nothing; height 0: no rows at all.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 3}, {5, 0}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        SaveHost host(w, h, 1);
        const Bytes file = save(host, FILE_ILBM_RLE);
        // 12 bytes of FORM header, 28 of BMHD, 14 of CMAP with two colours and 8 of BODY header
        // make 62. BODY therefore starts at 54, and the FORM size is 62 - 8 = 54 as well.
        ASSERT_EQ(file.size(), 62u);
        EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 8), be32(54));
        EXPECT_EQ(Bytes(file.begin() + 54, file.end()), concat({Bytes{'B', 'O', 'D', 'Y'}, be32(0)}));
    }
}

// The handler on its own, writing behind 7 bytes that are already there.
TEST_F(SaveFraming, PictureBehindOtherDataGetsSizesOfItsOwn) {
    // A prefix of 7 bytes makes every offset in the file differ from the offset within the
    // picture, so a size or a patch position reckoned from the start of the file would give wrong
    // bytes.
    const Bytes prefix = {1, 2, 3, 4, 5, 6, 7};
    files.put("cat", prefix);
    const int32_t file = runtime::fltOpen("cat", 2, 0x80);
    ASSERT_GT(file, 0);
    ASSERT_EQ(runtime::fltSeek(file, 0, 2), 7);

    SaveHost host(16, 1, 1);
    host.rows[0] = {0x01, 0x02, 0x00, 0x00};
    Record request = host.request("cat", FILE_ILBM_CAT_RLE, files.ioSettings());
    filter::FormatDescriptor d{};
    ilbm::IlbmSaveState state{};
    // The handler keeps formStart and bodyStart in this state between messages, so the same
    // descriptor and state must serve the whole sequence.
    d.privateState = &state;
    filter::PrepareSaveArgs prepare{&d, request.data()};
    ASSERT_EQ(ilbm::ilbmSaveHandler(nullptr, 4, 0, &prepare), FLT_SUCCESS);
    d.hostRowBytes = 4;
    // The plane buffer can only be sized after message 4, which fills fileRowBytes: 16 pixels at 1
    // bit need 2 bytes.
    Bytes planes(size_t(d.fileRowBytes));
    RowBuffers buffers{host.rows[0].data(), planes.data()};
    filter::PaletteArgs palette{&d, host.palette.data()};
    filter::RowArgs rows{&d, &buffers, 0};
    // From here the order of messages is the order of chunks in the file: 5 writes the FORM and
    // BMHD, 9 the CMAP, 17 opens BODY, 7 writes a row and 18 completes the sizes.
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 5, file, &d), FLT_SUCCESS);
    EXPECT_EQ(state.formStart, 7);
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 9, file, &palette), FLT_SUCCESS);
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 17, file, &rows), FLT_SUCCESS);
    // bodyStart is the first data byte, not the tag: 7 of prefix, 40 up to the end of BMHD, 14 of
    // CMAP and 8 of BODY header give 69.
    EXPECT_EQ(state.bodyStart, 7 + 40 + 14 + 8);
    rows.rowNumber = 1;
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 7, file, &rows), FLT_SUCCESS);
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 18, file, &rows), FLT_SUCCESS);
    // The FORM size occupies bytes 11 to 14, so position 15 shows that it was the last thing
    // written. The file is not left at its end, and a caller wanting to append has to seek there
    // first.
    EXPECT_EQ(runtime::fltSeek(file, 0, 1), 7 + 8) << "left behind the FORM size";
    runtime::fltClose(file);

    // FORM says 58, which is 4 + 28 + 14 + 12, counted from its own start. The prefix must come
    // through unchanged and add nothing to the size.
    const Bytes expected = concat({prefix, Bytes{'F', 'O', 'R', 'M'}, be32(58), Bytes{'I', 'L', 'B', 'M'},
                                   bmhd({16, 1, 1, 0, 1, 0, 16, 1}),
                                   chunk("CMAP", Bytes{0x10, 0x20, 0x30, 0x4B, 0x7D, 0x47}),
                                   chunkWithSize("BODY", 4, Bytes{0x01, 0x01, 0x02, 0x00})});
    EXPECT_EQ(files.bytes("cat"), expected);
}

TEST_F(SaveFraming, BodyOpeningAnswersSeekFailure) {
    files.put("f", {});
    const int32_t file = runtime::fltOpen("f", 2, 0x80);
    filter::FormatDescriptor d{};
    ilbm::IlbmSaveState state{};
    d.privateState = &state;
    // The row pointers are null, so message 17 has to answer without reading a row.
    RowBuffers buffers{nullptr, nullptr};
    filter::RowArgs rows{&d, &buffers, 0};
    // Armed after fltOpen, so the first seek made by the handler is the one that fails, and its
    // error must come back as the answer.
    files.failAt(MemoryFiles::Seek, 1);
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 17, file, &rows), FLT_ERR_SEEK);
    runtime::fltClose(file);
}

TEST(ReduceRatio, ReducesToLowestTerms) {
    struct Case {
        int32_t a, b, wantA, wantB;
    };
    // A zero second side comes back unchanged, 7:0 and not 1:0, while 0:7 does reduce to 0:1.
    // Pictures of no width or no height reach such ratios.
    const Case cases[] = {
        {1, 5, 1, 5},     {5, 1, 5, 1},     {7, 0, 7, 0},     {0, 7, 0, 1},       {6, 6, 1, 1},
        {3, 5, 3, 5},     {6, 4, 3, 2},     {4, 6, 2, 3},     {65535, 255, 257, 1}, {640, 480, 4, 3},
        {320, 200, 8, 5}, {320, 256, 5, 4}, {1000, 1, 1000, 1}, {641, 480, 641, 480}, {65535, 65534, 65535, 65534},
        {46368, 28657, 46368, 28657},  // consecutive Fibonacci numbers: Euclid's deepest case
    };
    for (const Case &c : cases) {
        // reduceRatio changes its arguments in place, so it works on copies and the messages can
        // still name the original pair.
        int32_t a = c.a, b = c.b;
        ilbm::reduceRatio(a, b);
        EXPECT_EQ(a, c.wantA) << c.a << ":" << c.b;
        EXPECT_EQ(b, c.wantB) << c.a << ":" << c.b;
    }
}

TEST_F(SaveFraming, AspectBytesAreTheLowBitsOfTheReducedSides) {
    struct Case {
        uint32_t w, h;
        uint8_t x, y;
    };
    // Sides above 255 after reduction are cut to their low byte, not scaled: 1000 - 768 = 232, and
    // 641:480 shares no factor, so it becomes 641 - 512 = 129 and 480 - 256 = 224.
    for (const Case &c : {Case{1000, 1, 232, 1}, Case{641, 480, 129, 224}, Case{320, 200, 8, 5}}) {
        SaveHost host(c.w, c.h, 1);
        const Bytes file = save(host, FILE_ILBM_RLE);
        ASSERT_GE(file.size(), 40u);
        // Offsets 34 and 35 are bytes 14 and 15 of the BMHD data, which starts at 20.
        EXPECT_EQ(file[34], c.x) << c.w << " x " << c.h;
        EXPECT_EQ(file[35], c.y) << c.w << " x " << c.h;
    }
}

TEST(SaveHandlerRouting, OtherMessagesGetTheDefaultAnswers) {
    int32_t word = 0;
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 10, 0, &word), FLT_SUCCESS);
    EXPECT_EQ(word, 1);
    filter::FormatDescriptor d{};
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 3, 0, &d), FLT_ERR_BAD_FORMAT);
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 6, 0, &d), FLT_ERR_BAD_FORMAT);
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 14, 0, &d), FLT_SUCCESS);
    // Starting from -1 shows that message 2 really writes the size. It is the size of the block
    // that privateState must point to.
    int32_t size = -1;
    EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 2, 0, &size), FLT_SUCCESS);
    EXPECT_EQ(size, int32_t(sizeof(ilbm::IlbmSaveState)));
}

TEST(SaveHandlerPrepare, FillsTheDescriptorFromTheRequest) {
    SaveHost host(33, 7, 24);
    Record request = host.request("x", FILE_ILBM_RAW, nullptr, nullptr, 0x40);
    host.bitmap.set(host::HostBitmap::width, 33);
    host.bitmap.set(host::HostBitmap::bitsPerPixel, 8);  // the request's 24 counts
    filter::FormatDescriptor d{};
    filter::PrepareSaveArgs args{&d, request.data()};
    ASSERT_EQ(ilbm::ilbmSaveHandler(nullptr, 4, 0, &args), FLT_SUCCESS);
    EXPECT_EQ(d.width, 33);
    EXPECT_EQ(d.height, 7);
    EXPECT_EQ(d.formatCode, FILE_ILBM_RAW);
    EXPECT_EQ(d.bitsPerPixel, 24);
    // The 0x40 handed to the request is kept and the handler adds 0x1000 to it.
    EXPECT_EQ(d.flags, 0x1040u);
    EXPECT_EQ(d.rowOrder, 1);
    EXPECT_EQ(d.planeRowBytes, 6);  // 33 pixels need 48 slots
    // 6 bytes for each of 24 planes. Had the bitmap's depth of 8 been taken, this would be 48.
    EXPECT_EQ(d.fileRowBytes, 144);
}

TEST(SaveHandlerPrepare, RefusesWhatNoRowSizeCanBeMadeFrom) {
    // The driver checks these first; the handler refuses them on its own too
    // and leaves the descriptor as it was.
    struct Case {
        uint32_t width, height;
        int32_t bits, answer;
    };
    // Depths 9 and 0 are refused as depths. 32768 is one more than a signed 16-bit side can hold,
    // and 70000 does not fit 16 bits at all.
    for (const Case &c : {Case{4, 1, 9, FLT_ERR_BITS_PER_PIXEL}, Case{4, 1, 0, FLT_ERR_BITS_PER_PIXEL},
                          Case{32768, 1, 8, FLT_ERR_TOO_LARGE}, Case{1, 70000, 8, FLT_ERR_TOO_LARGE}}) {
        SaveHost host(c.width, c.height, c.bits);
        Record request = host.request("x", FILE_ILBM_RLE, nullptr);
        filter::FormatDescriptor d{};
        filter::PrepareSaveArgs args{&d, request.data()};
        EXPECT_EQ(ilbm::ilbmSaveHandler(nullptr, 4, 0, &args), c.answer) << c.width << " x " << c.height;
        // The descriptor starts zeroed, so zeros here mean the request was refused before any of
        // these fields was stored.
        EXPECT_EQ(d.fileRowBytes, 0);
        EXPECT_EQ(d.width, 0);
    }
}

}  // namespace

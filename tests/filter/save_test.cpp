// The save driver: refusals, the host's callbacks and their arguments, the
// message order, row order and flag merge, and what every failure of a file
// callback or an allocation makes of the answer.
#include <gtest/gtest.h>

#include <algorithm>

#include "filter/drivers.h"
#include "filter/exports.h"
#include "host/formats.h"
#include "host/status.h"
#include "ilbm/save_handler.h"
#include "tests/support/iff_builder.h"
#include "tests/support/module_test.h"
#include "tests/support/recording_handler.h"
#include "tests/support/save_host.h"

namespace {

using namespace testing_support;
namespace SaveRequest = host::SaveRequest;

// Fixture for saves that go through the exported fltSave. Tests that need to see the handler's
// messages call filter::runSave instead, with a recording handler placed in front of the real one.
class SaveDriver : public ModuleTest {
protected:
    int32_t save(Record &request) {
        return checked([&] { return fltSave(request.data()); });
    }
    // Builds a throwaway request for "out" and hands it to the overload above. The record is gone
    // on return, so a test that checks what the save left in the request has to build its own.
    int32_t save(SaveHost &host, int32_t formatCode, uint32_t flags = 0) {
        Record request = host.request("out", formatCode, files.ioSettings(), nullptr, flags);
        return save(request);
    }
};

// A small picture with something in every row.
void fill(SaveHost &host, uint32_t seed = 5) { host.randomise(seed); }

// Each refusal must come before any side effect: no callback, file, reorientation, allocation or
// change to the request. The last two cases fix the order of the checks too: depth before size,
// and size before file name.
TEST_F(SaveDriver, RefusesBeforeAnythingHappens) {
    // The bitmap's depth and the request's depth are separate columns because each is checked on
    // its own: 9 bits in either one is refused while the other holds a valid 8.
    struct Case {
        const char *name;
        uint32_t width, height;
        int32_t bitmapBits, requestBits;
        bool fileName;
        int32_t answer;
    };
    // Sides of 65537 and 65536 are here because they shrink to 1 and 0 in 16 bits. A check made
    // after such narrowing would let them pass, while 32768 catches a limit that is one too high.
    const Case cases[] = {
        {"bitmap of 0 bits", 4, 1, 0, 8, true, FLT_ERR_BITS_PER_PIXEL},
        {"bitmap of 9 bits", 4, 1, 9, 8, true, FLT_ERR_BITS_PER_PIXEL},
        {"bitmap of 16 bits", 4, 1, 16, 8, true, FLT_ERR_BITS_PER_PIXEL},
        {"bitmap of 32 bits", 4, 1, 32, 8, true, FLT_ERR_BITS_PER_PIXEL},
        {"request of 0 bits", 4, 1, 8, 0, true, FLT_ERR_BITS_PER_PIXEL},
        {"request of 9 bits", 4, 1, 8, 9, true, FLT_ERR_BITS_PER_PIXEL},
        {"request of 32 bits", 4, 1, 8, 32, true, FLT_ERR_BITS_PER_PIXEL},
        {"request of -1 bits", 4, 1, 8, -1, true, FLT_ERR_BITS_PER_PIXEL},
        {"width 32768", 32768, 1, 1, 1, true, FLT_ERR_TOO_LARGE},
        {"height 32768", 1, 32768, 1, 1, true, FLT_ERR_TOO_LARGE},
        {"width 65537", 65537, 1, 1, 1, true, FLT_ERR_TOO_LARGE},
        {"height 65536", 1, 65536, 1, 1, true, FLT_ERR_TOO_LARGE},
        {"no file name", 4, 1, 1, 1, false, FLT_ERR_NO_FILE_NAME},
        {"no file name and 9 bits", 4, 1, 9, 1, false, FLT_ERR_BITS_PER_PIXEL},
        {"no file name and too wide", 40000, 1, 1, 1, false, FLT_ERR_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        korvelReset();
        // Removed for each case, so that the later exists check speaks only of this turn.
        files.remove("out");
        // Row order 2 is the one that makes a successful save reorient the bitmap, so a reorient
        // count of 0 below shows that the refusal came first.
        SaveHost host(c.width, c.height, c.requestBits, 2);
        // The host was built with the request's depth. Overwriting the bitmap's own field is what
        // lets the two differ.
        host.bitmap.set(host::HostBitmap::bitsPerPixel, uint32_t(c.bitmapBits));
        Record request = host.request(c.fileName ? "out" : nullptr, FILE_ILBM_RLE, files.ioSettings(), nullptr, 0x40);
        const Record before = request;
        // Taken after the host and the request are built, so the comparison covers the save alone.
        const int32_t allocations = korvelAllocationCount();
        EXPECT_EQ(save(request), c.answer);
        EXPECT_TRUE(host.events.empty()) << "no callback may run";
        EXPECT_FALSE(files.exists("out"));
        EXPECT_EQ(request.bytes(), before.bytes()) << "the request stays as it was";
        EXPECT_EQ(korvelReorientCount(), 0);
        EXPECT_EQ(korvelAllocationCount(), allocations);
    }
}

TEST_F(SaveDriver, LargestSidesAreAccepted) {
    // Each side on its own at the largest value the descriptor holds: the
    // driver and the handler both check the sides, each side separately.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{32767, 1}, {1, 32767}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        SaveHost host(w, h, 1);
        host.rows.assign(h, Bytes(size_t(SaveHost::rowBytes(w, 1)), 0));  // the host keeps no tall pictures
        EXPECT_EQ(save(host, FILE_ILBM_RLE), FLT_SUCCESS);
        EXPECT_EQ(host.rowCalls.size(), h);
        const Bytes &file = files.bytes("out");
        ASSERT_GE(file.size(), 24u);
        // The 12 bytes of the FORM header and the 8 of the BMHD chunk header put width and height
        // at offsets 20 and 22, high byte first: 32767 x 1 reads 7F FF 00 01.
        EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 24), concat({be16(uint16_t(w)), be16(uint16_t(h))}));
    }
}

// The unknown code is answered only after prepare has run, so finish must still follow it, yet the
// refusal has to come before the file is opened or created.
TEST_F(SaveDriver, UnknownFormatCodeRunsBothCallbacksAndOpensNothing) {
    SaveHost host(4, 2, 2);
    files.keepLog = true;
    EXPECT_EQ(save(host, 5), FLT_ERR_UNSUPPORTED);
    EXPECT_EQ(host.events, (std::vector<std::string>{"prepare", "finish"}));
    EXPECT_FALSE(files.exists("out"));
    EXPECT_EQ(files.calls(MemoryFiles::Open), 0);
}

TEST_F(SaveDriver, CallbacksGetTheirArguments) {
    SaveHost host(5, 3, 4);
    fill(host);
    // Makes prepare change the flags it is given, from 0x40 to 0x20040. The rows and finish must
    // see the new value.
    host.changeSaveFlags = true;
    // The request's depth is the one written; the bitmap's only has to be
    // one that can be.
    host.bitmap.set(host::HostBitmap::bitsPerPixel, 24);
    Record request = host.request("out", FILE_ILBM_RAW, files.ioSettings(), nullptr, 0x40);
    ASSERT_EQ(save(request), FLT_SUCCESS);
    EXPECT_EQ(host.events, (std::vector<std::string>{"prepare", "row 0", "row 1", "row 2", "finish"}));
    const std::vector<uint8_t> &out = files.bytes("out");
    ASSERT_GT(out.size(), 48u);
    // The plane count follows four 16-bit fields of BMHD, which starts at 20, hence offset 28. It
    // is 4, from the request, although the bitmap says 24.
    EXPECT_EQ(out[28], 4) << "BMHD planes";
    EXPECT_EQ(std::string(out.begin() + 40, out.begin() + 44), "CMAP");
    // CMAP starts at 40 and its 32-bit size at 44, so 47 is the low byte of that size: 16 entries
    // of 3 bytes make 48.
    EXPECT_EQ(out[47], 48) << "16 entries";

    ASSERT_EQ(host.prepareCalls.size(), 1u);
    const SaveHost::PrepareCall &p = host.prepareCalls[0];
    EXPECT_EQ(p.bitmap, host.bitmap.data());
    EXPECT_EQ(p.bitsPerPixel, 4);
    EXPECT_EQ(p.saveFlags, 0x40u);
    EXPECT_EQ(p.rowsPerCall, 1);
    EXPECT_EQ(p.hostArg1, host::pointerWord(&host));
    EXPECT_EQ(p.hostArg2, host.hostArg2);
    // Prepare receives places to fill in, so these must not be null. The row calls get the words
    // stored there, while finish gets the same addresses as prepare.
    ASSERT_NE(p.hostState, nullptr);
    ASSERT_NE(p.palette, nullptr);
    ASSERT_NE(p.rowBuffers, nullptr);

    ASSERT_EQ(host.rowCalls.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        const SaveHost::RowCall &r = host.rowCalls[size_t(i)];
        EXPECT_EQ(r.bitmap, host.bitmap.data());
        EXPECT_EQ(r.hostState, host::pointerWord(&host)) << "the word prepare set";
        EXPECT_EQ(r.hostRow, p.lentHostRow) << "the row prepare lent";
        EXPECT_EQ(r.rowIndex, i);
        EXPECT_EQ(r.rowsPerCall, 1);
        EXPECT_EQ(r.saveFlags, 0x20040u) << "as prepare changed it";
        EXPECT_EQ(r.hostArg1, p.hostArg1);
        EXPECT_EQ(r.hostArg2, p.hostArg2);
        EXPECT_EQ(r.palette, host::pointerWord(host.palette.data()));
    }

    ASSERT_EQ(host.finishCalls.size(), 1u);
    const SaveHost::FinishCall &f = host.finishCalls[0];
    EXPECT_EQ(f.bitmap, host.bitmap.data());
    EXPECT_EQ(f.hostState, p.hostState);
    EXPECT_EQ(f.rowBuffers, p.rowBuffers);
    EXPECT_EQ(f.palette, p.palette);
    EXPECT_EQ(f.saveFlags, 0x20040u);
    // The request keeps the flags merged before prepare, not the host's change.
    EXPECT_EQ(request.get(SaveRequest::flags), 0x40u);
}

// Comparing whole records catches a write to any field. The single permitted difference is 0x1000,
// merged in for 24 bits: 0x40 becomes 0x1040.
TEST_F(SaveDriver, RequestChangesOnlyInItsFlags) {
    SaveHost host(5, 3, 24);
    Record request = host.request("out", FILE_ILBM_RLE, files.ioSettings(), nullptr, 0x40);
    Record expected = request;
    expected.set(SaveRequest::flags, 0x1040);
    ASSERT_EQ(save(request), FLT_SUCCESS);
    EXPECT_EQ(request.bytes(), expected.bytes());
}

TEST_F(SaveDriver, TrueColourSavesMergeTheirFlag) {
    // The 8-bit turn shows that 0x1000 belongs to 24 bits alone. In both turns the caller's 0x4
    // must survive the merge and reach all three callbacks.
    for (int32_t bits : {24, 8}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        SaveHost host(5, 2, bits);
        Record request = host.request("out", FILE_ILBM_RLE, files.ioSettings(), nullptr, 0x4);
        ASSERT_EQ(save(request), FLT_SUCCESS);
        const uint32_t want = bits == 24 ? 0x1004u : 0x4u;
        EXPECT_EQ(request.get(SaveRequest::flags), want);
        EXPECT_EQ(host.prepareCalls.at(0).saveFlags, want);
        EXPECT_EQ(host.rowCalls.at(0).saveFlags, want);
        EXPECT_EQ(host.finishCalls.at(0).saveFlags, want);
    }
}

TEST_F(SaveDriver, MessagesInOrderWithTheOpenFile) {
    SaveHost host(5, 3, 2);
    RecordingHandler recorder(ilbm::ilbmSaveHandler);
    Record request = host.request("out", FILE_ILBM_RLE, files.ioSettings());
    ASSERT_EQ(checked([&] { return filter::runSave(request.data(), RecordingHandler::handler); }), FLT_SUCCESS);
    // Message 7 comes once for each of the 3 rows, and 18 closes the save after the last of them.
    EXPECT_EQ(recorder.messages, (std::vector<int32_t>{2, 4, 5, 9, 17, 7, 7, 7, 18}));
    // Messages 2 and 4 go out before the file is opened and carry 0. From message 5 on, each
    // carries the same open file.
    EXPECT_EQ(recorder.files[0], 0);
    EXPECT_EQ(recorder.files[1], 0);
    for (size_t i = 2; i < recorder.files.size(); ++i) {
        EXPECT_GT(recorder.files[i], 0);
        EXPECT_EQ(recorder.files[i], recorder.files[2]);
    }
}

TEST_F(SaveDriver, HandlerAnswersStopTheSave) {
    // Every message's failure is the answer; those before the rows leave the
    // rows unasked, and 18 is never sent after a failure.
    struct Case {
        int32_t message;
        std::vector<int32_t> sent;
        size_t rowsAsked;
        // Whether prepare was reached, and with it whether finish is owed. Prepare runs between
        // messages 4 and 5, so a failure of 2 or 4 leaves both uncalled.
        bool callbacks;
    };
    // In the case for 7 one row has been asked for, because the host delivers a row before the
    // handler is told to write it. The case for 18 fails after both rows are done.
    const std::vector<Case> cases = {
        {2, {2}, 0, false},
        {4, {2, 4}, 0, false},
        {5, {2, 4, 5}, 0, true},
        {9, {2, 4, 5, 9}, 0, true},
        {17, {2, 4, 5, 9, 17}, 0, true},
        {7, {2, 4, 5, 9, 17, 7}, 1, true},
        {18, {2, 4, 5, 9, 17, 7, 7, 18}, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("message " + std::to_string(c.message));
        SaveHost host(5, 2, 2);
        RecordingHandler recorder(ilbm::ilbmSaveHandler);
        // The real handler never answers -61 by itself here, so finding it as the result shows
        // that the driver passes the handler's answer on unchanged.
        recorder.answer(c.message, -61);
        Record request = host.request("out", FILE_ILBM_RLE, files.ioSettings());
        EXPECT_EQ(checked([&] { return filter::runSave(request.data(), RecordingHandler::handler); }), -61);
        EXPECT_EQ(recorder.messages, c.sent);
        EXPECT_EQ(host.rowCalls.size(), c.rowsAsked);
        EXPECT_EQ(host.finishCalls.size(), c.callbacks ? 1u : 0u);
    }
}

// Finish runs even though prepare itself refused, so a host gets its chance to clean up. The file
// is not created, since opening comes later.
TEST_F(SaveDriver, PrepareRefusalIsTheAnswer) {
    SaveHost host(4, 2, 2);
    host.prepareAnswer = -99;
    EXPECT_EQ(save(host, FILE_ILBM_RLE), -99);
    EXPECT_EQ(host.events, (std::vector<std::string>{"prepare", "finish"}));
    EXPECT_FALSE(files.exists("out"));
}

// Rows are written one at a time: row 0 is already in the file when row 1 is refused, and row 2 is
// never asked for.
TEST_F(SaveDriver, RowRefusalStopsTheRows) {
    SaveHost host(16, 3, 1);
    fill(host);
    host.failRowIndex = 1;
    host.rowFailAnswer = -42;
    RecordingHandler recorder(ilbm::ilbmSaveHandler);
    Record request = host.request("out", FILE_ILBM_RAW, files.ioSettings());
    EXPECT_EQ(checked([&] { return filter::runSave(request.data(), RecordingHandler::handler); }), -42);
    EXPECT_EQ(host.events, (std::vector<std::string>{"prepare", "row 0", "row 1", "finish"}));
    EXPECT_EQ(std::count(recorder.messages.begin(), recorder.messages.end(), 18), 0);
    // Header, CMAP of 2, BODY header and the first row; the sizes stay unpatched.
    const Bytes &file = files.bytes("out");
    // The CMAP is 8 bytes of header and 2 entries of 3 bytes, 14 in all, so BODY starts at 54, its
    // size field at 58 and its data at 62. The one row of 16 pixels takes 2 bytes.
    ASSERT_EQ(file.size(), 40u + 14 + 8 + 2);
    EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 8), be32(0));
    EXPECT_EQ(Bytes(file.begin() + 58, file.begin() + 62), be32(0));
    EXPECT_EQ(Bytes(file.begin() + 62, file.end()), planesOf(host.pixels(0), 1));
}

// The callbacks work on a bitmap in row order 1, so one in order 2 is turned before prepare and
// turned back after finish. Finish still seeing 1 pins down that sequence.
TEST_F(SaveDriver, BitmapIsReorientedForTheRowsAndBack) {
    SaveHost host(4, 2, 2, 2);
    ASSERT_EQ(save(host, FILE_ILBM_RLE), FLT_SUCCESS);
    ASSERT_EQ(korvelReorientCount(), 2);
    const KorvelReorientCall first = korvelReorientAt(0), second = korvelReorientAt(1);
    EXPECT_EQ(first.bitmap, host.bitmap.data());
    EXPECT_EQ(first.firstWord, 0xB17Au);
    EXPECT_EQ(first.rowOrder, 1);
    EXPECT_EQ(second.bitmap, host.bitmap.data());
    EXPECT_EQ(second.firstWord, 0xB17Au);
    EXPECT_EQ(second.rowOrder, 2);
    EXPECT_EQ(host.prepareCalls.at(0).bitmapRowOrder, 1u);
    EXPECT_EQ(host.finishCalls.at(0).bitmapRowOrder, 1u) << "restored only after finish";
    EXPECT_EQ(host.bitmap.get(host::HostBitmap::rowOrder), 2u);
}

// With order 1 already in place neither call is made, the one before the rows nor the one that
// restores.
TEST_F(SaveDriver, BitmapInRowOrderIsNotReoriented) {
    SaveHost host(4, 2, 2, 1);
    ASSERT_EQ(save(host, FILE_ILBM_RLE), FLT_SUCCESS);
    EXPECT_EQ(korvelReorientCount(), 0);
}

// A refusal by prepare leaves early but after the first reorientation, so the second must still
// happen or the host would get its bitmap back in the wrong order.
TEST_F(SaveDriver, RowOrderIsRestoredOnFailureToo) {
    SaveHost host(4, 2, 2, 2);
    host.prepareAnswer = -3;
    EXPECT_EQ(save(host, FILE_ILBM_RLE), -3);
    EXPECT_EQ(korvelReorientCount(), 2);
    EXPECT_EQ(host.bitmap.get(host::HostBitmap::rowOrder), 2u);
}

TEST_F(SaveDriver, RowsGoToTheBodyInTheOrderAsked) {
    SaveHost host(16, 4, 1);
    // Host rows are padded to 4 bytes, while 16 pixels of 1 bit fill only 2. The two zero bytes
    // must stay out of the file, which leaves 4 rows of 2 bytes as its last 8.
    for (uint32_t y = 0; y < 4; ++y) host.rows[y] = {uint8_t(0x10 + y), uint8_t(0x80 | y), 0, 0};
    ASSERT_EQ(save(host, FILE_ILBM_RAW), FLT_SUCCESS);
    const Bytes &file = files.bytes("out");
    EXPECT_EQ(Bytes(file.end() - 8, file.end()), (Bytes{0x10, 0x80, 0x11, 0x81, 0x12, 0x82, 0x13, 0x83}));
}

TEST_F(SaveDriver, SinglePictureReplacesAnExistingFile) {
    SaveHost host(6, 3, 3);
    fill(host);
    ASSERT_EQ(save(host, FILE_ILBM_RLE), FLT_SUCCESS);
    const Bytes alone = files.bytes("out");
    // Over a longer file, and a second time over itself.
    files.put("out", Bytes(5000, 0x99));
    // Switched on only after the first save, so that entry 0 of the log is the open of the save
    // over the longer file.
    files.keepLog = true;
    ASSERT_EQ(save(host, FILE_ILBM_RLE), FLT_SUCCESS);
    // Equality with the file written alone shows that none of the 5000 old bytes is left behind
    // the new, shorter picture.
    EXPECT_EQ(files.bytes("out"), alone);
    EXPECT_EQ(files.log.at(0), "open out " + std::to_string(0x302) + " " + std::to_string(0x80));
    ASSERT_EQ(save(host, FILE_ILBM_RLE), FLT_SUCCESS);
    EXPECT_EQ(files.bytes("out"), alone);
}

// The open comes after prepare, so its failure still owes the host a finish, and no row is asked
// for.
TEST_F(SaveDriver, OpenFailureIsReported) {
    SaveHost host(6, 3, 3);
    files.failAt(MemoryFiles::Open, 1);
    EXPECT_EQ(save(host, FILE_ILBM_RAW), FLT_ERR_OPEN_WRITE);
    EXPECT_EQ(host.events, (std::vector<std::string>{"prepare", "finish"}));
}

TEST_F(SaveDriver, EmptyRowsWriteNothing) {
    // Width 0: no plane buffer, no compressor, and no zero-byte write, which
    // would cut the file.
    SaveHost host(0, 3, 8);
    files.keepLog = true;
    const int32_t allocations = korvelAllocationCount();
    ASSERT_EQ(save(host, FILE_ILBM_RLE), FLT_SUCCESS);
    // The handler's state is the only block: a kernel that answers null for a
    // block of 0 bytes must not fail such a save.
    EXPECT_EQ(korvelAllocationCount() - allocations, 1);
    EXPECT_EQ(host.rowCalls.size(), 3u);
    EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "write 0"), 0);
    // The 40 bytes of FORM and BMHD, a CMAP header with 256 entries of 3 bytes, and a BODY header
    // with nothing after it: 824 bytes.
    EXPECT_EQ(files.bytes("out").size(), 40u + 8 + 768 + 8);
}

// ---- every failure of a file callback or an allocation is reported ----

struct Shape {
    const char *name;
    uint32_t width, height;
    int32_t bits, formatCode;
};
// Widths 7 and 5 leave part of a 16-pixel plane word unused and 16 fills it exactly. The shapes
// also cover saves with and without compression, and with and without a palette.
const Shape shapes[] = {
    {"2 bits compressed", 7, 3, 2, FILE_ILBM_RLE},
    {"2 bits raw", 7, 3, 2, FILE_ILBM_RAW},
    {"24 bits compressed", 5, 2, 24, FILE_ILBM_RLE},
    {"1 bit raw, odd body impossible", 16, 2, 1, FILE_ILBM_RAW},
};

// A clean save first counts the writes of the shape, then each one is made to fail in turn, once
// with an error and once by writing too little.
TEST_F(SaveDriver, EveryFailingWriteIsReported) {
    for (const Shape &s : shapes) {
        SaveHost host(s.width, s.height, s.bits);
        fill(host);
        // The call counter runs on through the whole test, so the writes of one save are a
        // difference of two readings.
        const int32_t before = files.calls(MemoryFiles::Write);
        ASSERT_EQ(save(host, s.formatCode), FLT_SUCCESS);
        const int32_t writes = files.calls(MemoryFiles::Write) - before;
        ASSERT_GT(writes, 5);
        for (int32_t k = 1; k <= writes; ++k) {
            SCOPED_TRACE(std::string(s.name) + ", write " + std::to_string(k));
            SaveHost failing(s.width, s.height, s.bits);
            fill(failing);
            files.failAt(MemoryFiles::Write, k);
            EXPECT_EQ(save(failing, s.formatCode), FLT_ERR_WRITE);
            // Checked before the second save on the same host, which would add another finish
            // call.
            EXPECT_EQ(failing.finishCalls.size(), 1u);
            // The injected error is lifted first, so that the next save meets the short write
            // alone.
            files.clearInjection();
            files.shortWriteAt(k);
            EXPECT_EQ(save(failing, s.formatCode), FLT_ERR_WRITE) << "short write";
            files.clearInjection();
        }
    }
}

TEST_F(SaveDriver, EveryFailingSeekIsReported) {
    for (const Shape &s : shapes) {
        SaveHost host(s.width, s.height, s.bits);
        fill(host);
        const int32_t before = files.calls(MemoryFiles::Seek);
        ASSERT_EQ(save(host, s.formatCode), FLT_SUCCESS);
        const int32_t seeks = files.calls(MemoryFiles::Seek) - before;
        // The count is the same for each shape, whatever its height or compression, because the
        // rows are written one behind the other without seeking.
        ASSERT_EQ(seeks, 8) << "to the end; three for the header; one for BODY; three for the sizes";
        for (int32_t k = 1; k <= seeks; ++k) {
            SCOPED_TRACE(std::string(s.name) + ", seek " + std::to_string(k));
            SaveHost failing(s.width, s.height, s.bits);
            fill(failing);
            files.failAt(MemoryFiles::Seek, k);
            EXPECT_EQ(save(failing, s.formatCode), FLT_ERR_SEEK);
            EXPECT_EQ(failing.finishCalls.size(), 1u);
            files.clearInjection();
        }
    }
}

TEST_F(SaveDriver, EveryFailingAllocationIsReported) {
    for (const Shape &s : shapes) {
        SaveHost host(s.width, s.height, s.bits);
        fill(host);
        const int32_t before = korvelAllocationCount();
        ASSERT_EQ(save(host, s.formatCode), FLT_SUCCESS);
        const int32_t allocations = korvelAllocationCount() - before;
        // The private state, the plane buffer, then per row the plane table
        // and, when compressing, the scratch.
        ASSERT_EQ(allocations, 2 + int32_t(s.height) * (s.formatCode == FILE_ILBM_RLE ? 2 : 1));
        for (int32_t k = 1; k <= allocations; ++k) {
            SCOPED_TRACE(std::string(s.name) + ", allocation " + std::to_string(k));
            SaveHost failing(s.width, s.height, s.bits);
            fill(failing);
            // Armed only once the host is ready, so that k = 1 is the private state, the first
            // block the save asks for.
            korvelFailAllocation(k, 0);
            // The first two blocks are taken before prepare, so their failure runs no callback at
            // all. The later ones belong to the rows, where prepare has run and finish is owed,
            // and they have their own status code.
            EXPECT_EQ(save(failing, s.formatCode), k <= 2 ? FLT_ERR_NO_MEMORY : FLT_ERR_BUFFER_ALLOC);
            EXPECT_EQ(failing.finishCalls.size(), k <= 2 ? 0u : 1u);
            EXPECT_EQ(failing.prepareCalls.size(), k <= 2 ? 0u : 1u);
            // Disarms the injection so that it cannot reach into the next turn.
            korvelFailAllocation(0, 0);
        }
    }
}

TEST_F(SaveDriver, LentPlaneBufferHoldsNothingUninitialised) {
    SaveHost host(20, 2, 5);
    ASSERT_EQ(save(host, FILE_ILBM_RLE), FLT_SUCCESS);
    const Bytes &lent = host.prepareCalls.at(0).planeBufferBytes;
    // A plane row of 20 pixels is rounded up to 32 bits, 4 bytes, and there are 5 planes. Prepare
    // must find all 20 bytes zero, although kernel blocks arrive filled with A5.
    EXPECT_EQ(lent, Bytes(5 * 4, 0));
}

TEST_F(SaveDriver, NothingUninitialisedReachesTheFile) {
    // Kernel blocks arrive filled with A5; a file written from a fresh
    // plane buffer with all-zero pixels holds no A5 byte.
    SaveHost host(9, 2, 8);
    // A palette of zeros keeps the colours from bringing in an A5 of their own. The chunk sizes
    // hold none either: CMAP 768 is 0x300, BODY 32 is 0x20 and FORM 848 is 0x350.
    host.setPalette(std::vector<uint32_t>(256, 0));
    ASSERT_EQ(save(host, FILE_ILBM_RAW), FLT_SUCCESS);
    const Bytes &file = files.bytes("out");
    EXPECT_EQ(std::count(file.begin(), file.end(), 0xA5), 0);
}

}  // namespace

// The information driver: message order, failures, and the FileInfoRecord.
#include <gtest/gtest.h>

#include "filter/drivers.h"
#include "host/formats.h"
#include "host/status.h"
#include "ilbm/load_handler.h"
#include "tests/support/iff_builder.h"
#include "tests/support/module_test.h"
#include "tests/support/recording_handler.h"

namespace {

using namespace testing_support;
namespace FileInfoRecord = host::FileInfoRecord;

// Fixture for the information driver, which gets a file the host has already opened. run()
// therefore opens the handle before the call and closes it afterwards, whatever the driver
// answers.
class InfoDriver : public ModuleTest {
protected:
    // Runs the driver with a recording handler over the ILBM load handler.
    int32_t run(const Bytes &file, uint32_t page, Record &out, RecordingHandler &recorder) {
        files.put("pic", file);
        Record options = pageOptions(page);
        const int32_t handle = files.openForHost("pic");
        Record request = infoRequest(handle, out, files.ioSettings(), options);
        // The driver is given the plain function RecordingHandler::handler, not the recorder
        // itself. The tests read the logged messages from the recorder once the call is over.
        const int32_t answer =
            checked([&] { return filter::runInfo(request.data(), RecordingHandler::handler); });
        files.closeForHost(handle);
        return answer;
    }
};

TEST_F(InfoDriver, SendsStartHeaderAndFinishInOrder) {
    RecordingHandler recorder(ilbm::ilbmLoadHandler);
    Record out(FileInfoRecord::size);
    EXPECT_EQ(run(simplePage(16, 2, 2), 1, out, recorder), FLT_SUCCESS);
    // Message 1 asks for the size of the private state, 13 starts, 3 reads the header and 11
    // finishes. The first two come with file 0, the last two with the file's handle.
    EXPECT_EQ(recorder.messages, (std::vector<int32_t>{1, 13, 3, 11}));
    EXPECT_EQ(recorder.files[0], 0);
    EXPECT_EQ(recorder.files[1], 0);
    EXPECT_NE(recorder.files[2], 0);
    EXPECT_EQ(recorder.files[3], recorder.files[2]);
}

TEST_F(InfoDriver, StateSizeFailureIsReturnedAtOnce) {
    RecordingHandler recorder(ilbm::ilbmLoadHandler);
    recorder.answer(1, -77);
    Record out(FileInfoRecord::size, 0xEE);
    // The handler's own -77 must come back unchanged. With no state size there is no state to
    // start or finish, so neither 13 nor 11 follows.
    EXPECT_EQ(run(simplePage(16, 2, 2), 1, out, recorder), -77);
    EXPECT_EQ(recorder.messages, (std::vector<int32_t>{1}));
    EXPECT_EQ(out.bytes(), Record(FileInfoRecord::size, 0xEE).bytes());
}

TEST_F(InfoDriver, PrivateStateThatCannotBeAllocatedSendsNoFurtherMessage) {
    RecordingHandler recorder(ilbm::ilbmLoadHandler);
    Record out(FileInfoRecord::size);
    // Makes the next allocation fail, which is the driver's first one: the private state.
    korvelFailAllocation(1, 0);
    EXPECT_EQ(run(simplePage(16, 2, 2), 1, out, recorder), FLT_ERR_NO_MEMORY);
    EXPECT_EQ(recorder.messages, (std::vector<int32_t>{1}));
}

TEST_F(InfoDriver, FailedHeaderLeavesRecordUntouchedButStillFinishes) {
    RecordingHandler recorder(ilbm::ilbmLoadHandler);
    Record out(FileInfoRecord::size, 0xEE);
    // A LIST group is refused by the header reader. Unlike the loading driver, this one passes the
    // detailed code on, and it still sends 11 because 13 was sent before.
    EXPECT_EQ(run(group("LIST", "ILBM", {simplePage(16, 1, 1)}), 1, out, recorder), FLT_ERR_UNSUPPORTED);
    EXPECT_EQ(recorder.messages, (std::vector<int32_t>{1, 13, 3, 11}));
    EXPECT_EQ(out.bytes(), Record(FileInfoRecord::size, 0xEE).bytes());
}

TEST_F(InfoDriver, HandlerWithoutHeaderReaderAnswersBadFormat) {
    RecordingHandler recorder(filter::fltDefaultHandler);
    Record out(FileInfoRecord::size);
    EXPECT_EQ(run(simplePage(16, 2, 2), 1, out, recorder), FLT_ERR_BAD_FORMAT);
}

TEST_F(InfoDriver, FillsOnlyItsFieldsOfTheRecord) {
    RecordingHandler recorder(ilbm::ilbmLoadHandler);
    Record out(FileInfoRecord::size, 0xEE);
    BitmapHeader h;
    h.width = 320;
    h.height = 200;
    h.planes = 8;
    h.compression = 1;
    // Page 0 is asked for and the record must report page 1. One byte of BODY is enough for 200
    // rows because the query does not unpack the picture.
    EXPECT_EQ(run(formIlbm({bmhd(h), greyCmap(256), chunk("BODY", {0x80})}), 0, out, recorder), FLT_SUCCESS);
    EXPECT_EQ(out.get(FileInfoRecord::formatCode), 111u);
    EXPECT_EQ(out.get(FileInfoRecord::width), 320u);
    EXPECT_EQ(out.get(FileInfoRecord::height), 200u);
    EXPECT_EQ(out.get(FileInfoRecord::bitsPerPixel), 8u);
    EXPECT_EQ(out.get(FileInfoRecord::imageSize), 64000u);
    EXPECT_EQ(out.text(FileInfoRecord::compressionName, 20), "Run Length");
    EXPECT_EQ(out.data()[FileInfoRecord::compressionName + 10], 0);  // its terminator
    EXPECT_EQ(out.get(FileInfoRecord::rowOrder), 1u);
    EXPECT_EQ(out.get(FileInfoRecord::colorOrder), 0u);
    EXPECT_EQ(out.get(FileInfoRecord::pageNumber), 1u);
    EXPECT_EQ(out.get(FileInfoRecord::pageCount), 1u);
    // Untouched: everything outside the written fields.
    const uint32_t written[][2] = {{4, 4}, {24, 12}, {40, 4}, {44, 11}, {64, 16}};
    // The 0xEE fill shows up any stray write. The name takes 11 bytes from 44, ten letters and the
    // terminator, so bytes 55 to 63 must still be 0xEE: the rest of the name's space is not
    // padded.
    for (uint32_t at = 0; at < FileInfoRecord::size; ++at) {
        bool inside = false;
        for (auto &w : written) inside |= at >= w[0] && at < w[0] + w[1];
        if (!inside) {
            EXPECT_EQ(out.data()[at], 0xEE) << "byte " << at;
        }
    }
}

// Host rows are rounded up to a multiple of 4 bytes. A row of 3 pixels at 24 bits is 9 bytes,
// stored as 12, so 5 rows make 60. A HAM page of 6 planes counts as 24 bits: 320 * 3 * 200 =
// 192000.
TEST_F(InfoDriver, SizesOfHostRows) {
    struct Case {
        uint16_t width, height;
        uint8_t planes;
        uint32_t camg;
        int32_t bits, imageSize;
    } cases[] = {
        {320, 200, 8, 0, 8, 64000},
        {320, 200, 6, 0x800, 24, 192000},
        {3, 1, 1, 0, 1, 4},
        {3, 5, 24, 0, 24, 60},
    };
    for (const Case &c : cases) {
        RecordingHandler recorder(ilbm::ilbmLoadHandler);
        Record out(FileInfoRecord::size);
        BitmapHeader h;
        h.width = c.width;
        h.height = c.height;
        h.planes = c.planes;
        std::vector<Bytes> chunks{bmhd(h)};
        if (c.camg) chunks.push_back(camg(c.camg));
        if (c.planes <= 8) chunks.push_back(greyCmap(16));
        chunks.push_back(chunk("BODY", {}));
        ASSERT_EQ(run(formIlbm(chunks), 1, out, recorder), FLT_SUCCESS);
        EXPECT_EQ(out.getSigned(FileInfoRecord::bitsPerPixel), c.bits);
        EXPECT_EQ(out.getSigned(FileInfoRecord::imageSize), c.imageSize) << c.width << "x" << c.height;
    }
}

TEST_F(InfoDriver, MovesTheHostFileToItsStartFirst) {
    files.put("pic", simplePage(16, 1, 1));
    // The log is switched on before the host opens the file, yet the seek must be its first entry,
    // so nothing may be read at the position the host left.
    files.keepLog = true;
    Record out(FileInfoRecord::size);
    Record options = pageOptions(1);
    const int32_t handle = files.openForHost("pic");
    Record request = infoRequest(handle, out, files.ioSettings(), options);
    EXPECT_EQ(checked([&] { return filter::runInfo(request.data(), ilbm::ilbmLoadHandler); }), FLT_SUCCESS);
    ASSERT_FALSE(files.log.empty());
    EXPECT_EQ(files.log[0], "seek 0 0");
    files.closeForHost(handle);
}

}  // namespace

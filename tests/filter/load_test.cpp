// The loading driver: message order, the flags and arguments of every row,
// a callback that stops the load, data ending inside a row, the palette and
// codes handed to the bitmap, and every failure path, with an injected
// failure at each allocation, read and seek in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/drivers.h"
#include "filter/exports.h"
#include "host/formats.h"
#include "host/records.h"
#include "host/status.h"
#include "ilbm/load_handler.h"
#include "tests/ilbm/row_fixtures.h"
#include "tests/support/recording_handler.h"

namespace {

using namespace testing_support;
namespace HostBitmap = host::HostBitmap;
namespace LoadRequest = host::LoadRequest;
using Messages = std::vector<int32_t>;

// Forwards to the ILBM handler, then answers -55 to `failing`: for messages
// whose answer the driver must not examine.
int32_t failing = 0;
// The real handler runs first, so its work on the state is done as usual and only the answer is
// replaced. The value 0 in `failing` matches no message and switches the replacement off.
int32_t forwardThenFail(void *context, int32_t message, int32_t file, void *argument) {
    const int32_t answer = ilbm::ilbmLoadHandler(context, message, file, argument);
    return message == failing ? -55 : answer;
}

// Logs the row number of every row message on top of what RecordingHandler logs.
std::vector<int32_t> rowNumbers;
int32_t rowNumberLogger(void *context, int32_t message, int32_t file, void *argument) {
    // Only for the row messages 15, 6 and 16 is the argument read as RowArgs; the cast would be
    // wrong for the argument of another message. The number is logged before the handler runs.
    if (message == 15 || message == 6 || message == 16)
        rowNumbers.push_back(static_cast<filter::RowArgs *>(argument)->rowNumber);
    return ilbm::ilbmLoadHandler(context, message, file, argument);
}

// Fixture for the loading driver, which opens the file itself by name. Tests that look at the
// messages go through run() with a recorder; those that need only the answer, rows and bitmap use
// the inherited load().
class LoadDriver : public LoadingTest {
protected:
    // runLoad with a recording handler over the ILBM load handler.
    int32_t run(const Bytes &file, int width, int height, int bits, RecordingHandler &recorder,
                const char *name = "pic", uint32_t page = 1) {
        files.put("pic", file);
        // Bitmap, options and request are members because the tests look at the bitmap after the
        // call. The request is built from the other two, so they have to be set first.
        bitmap = hostBitmap(uint32_t(width), uint32_t(height), uint32_t(bits), 0);
        options = pageOptions(page);
        request = loadRequest(name, bitmap, files.ioSettings(), options);
        // A fresh capture drops the rows of an earlier run, so tests may call run() in a loop. It
        // also drops a stop set with stopAt, which is why the test of stopping callbacks does
        // these steps itself.
        capture = LoadCapture();
        capture.attach(request);
        return checked([&] { return filter::runLoad(request.data(), RecordingHandler::handler); });
    }
    std::vector<int32_t> flagsOfRows() const {
        std::vector<int32_t> out;
        for (const CapturedRow &r : capture.rows) out.push_back(r.flags);
        return out;
    }
    Record options{host::PageOptions::size};
    Record request{LoadRequest::size};
};

// A palette page with a full CMAP: 4 planes give 1 << 4 = 16 entries.
Bytes palettePage(int width, int height, bool compressed = true, int planes = 4) {
    return pictureFile(patterned(width, height, planes), compressed, {greyCmap(1 << planes)});
}

// The mode 0x800 in the CAMG chunk makes these 6 planes a HAM page. Its CMAP has only 16 entries,
// and the host bitmap for it needs 24 bits.
Bytes hamPage(int width, int height, bool compressed = true) {
    return pictureFile(patterned(width, height, 6), compressed, {camg(0x800), greyCmap(16)});
}

TEST_F(LoadDriver, SendsEveryMessageInOrderWithTheOpenFile) {
    RecordingHandler recorder(rowNumberLogger);
    // The vector is shared by the whole program, so numbers left from an earlier use must go
    // first.
    rowNumbers.clear();
    ASSERT_EQ(run(palettePage(20, 3), 20, 3, 4, recorder), FLT_SUCCESS);
    // After the palette (8) come the start of the rows (15), one message 6 for each of the 3 rows,
    // the end of the rows (16) and the finish (11).
    EXPECT_EQ(recorder.messages, (Messages{1, 13, 3, 8, 15, 6, 6, 6, 16, 11}));
    EXPECT_EQ(recorder.files[0], 0);
    EXPECT_EQ(recorder.files[1], 0);
    for (size_t i = 2; i < recorder.files.size(); ++i) EXPECT_EQ(recorder.files[i], recorder.files[2]);
    EXPECT_GT(recorder.files[2], 0);
    // Message 15 sees row number 0, the three row messages see 1, 2 and 3, and message 16 still
    // sees 3. The handler's rows thus count from 1, while the index given to the host's callback
    // counts from 0.
    EXPECT_EQ(rowNumbers, (std::vector<int32_t>{0, 1, 2, 3, 3}));
}

TEST_F(LoadDriver, OpensReadOnlyAndClosesOnce) {
    RecordingHandler recorder(ilbm::ilbmLoadHandler);
    files.keepLog = true;
    ASSERT_EQ(run(palettePage(20, 3), 20, 3, 4, recorder), FLT_SUCCESS);
    ASSERT_FALSE(files.log.empty());
    // Unlike the information driver, this one opens and closes the file, so the open must be the
    // first entry of the log and the close the last.
    EXPECT_EQ(files.log.front(), "open pic 0 256");
    EXPECT_EQ(files.log.back(), "close");
    EXPECT_EQ(files.calls(MemoryFiles::Open), 1);
    EXPECT_EQ(files.calls(MemoryFiles::Close), 1);
}

// Each row carries the flags 3, the first adds 4 and the last adds 8. So 7 is a first row, 3 a
// middle one, 11 a last one, and a page of a single row gets 3 + 4 + 8 = 15.
TEST_F(LoadDriver, FlagsIndexAndCountOfEveryRow) {
    struct Case {
        int height;
        std::vector<int32_t> flags;
    } cases[] = {{1, {15}}, {2, {7, 11}}, {3, {7, 3, 11}}, {5, {7, 3, 3, 3, 11}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        RecordingHandler recorder(ilbm::ilbmLoadHandler);
        ASSERT_EQ(run(palettePage(20, c.height), 20, c.height, 4, recorder), FLT_SUCCESS);
        EXPECT_EQ(flagsOfRows(), c.flags);
        for (size_t i = 0; i < capture.rows.size(); ++i) {
            EXPECT_EQ(capture.rows[i].index, int32_t(i));
            EXPECT_EQ(capture.rows[i].count, 1);
            EXPECT_EQ(capture.rows[i].bitmap, bitmap.data());
            EXPECT_EQ(capture.rows[i].userData, 0x05E7DA7Au);
        }
    }
}

// The callback's answer becomes the result of the load as it is, whether zero, negative or
// positive. Row 7 is the last of 8: nothing is left to stop there, but its answer must still be
// the result.
TEST_F(LoadDriver, CallbackThatStopsEndsTheLoadWithItsAnswer) {
    struct Case {
        int32_t row, answer;
    } cases[] = {{5, 0}, {0, -123}, {7, 2}};
    for (const Case &c : cases) {
        for (bool ham : {false, true}) {
            SCOPED_TRACE(testing::Message() << "row " << c.row << (ham ? " HAM" : ""));
            RecordingHandler recorder(ilbm::ilbmLoadHandler);
            files.put("pic", ham ? hamPage(20, 8) : palettePage(20, 8));
            bitmap = hostBitmap(20, 8, ham ? 24 : 4, 0);
            options = pageOptions(1);
            request = loadRequest("pic", bitmap, files.ioSettings(), options);
            capture = LoadCapture();
            capture.attach(request);
            // The stop has to be set on the attached capture before the load starts.
            capture.stopAt(c.row, c.answer);
            EXPECT_EQ(checked([&] { return filter::runLoad(request.data(), RecordingHandler::handler); }),
                      c.answer);
            // The row at which the callback stops has itself been delivered, so a stop at row 5
            // leaves 6 rows.
            EXPECT_EQ(capture.rows.size(), size_t(c.row + 1));
            ASSERT_GE(recorder.messages.size(), 2u);
            // A stopped load still ends its rows and finishes, in that order, so the handler can
            // clean up.
            EXPECT_EQ(Messages(recorder.messages.end() - 2, recorder.messages.end()), (Messages{16, 11}));
        }
    }
}

TEST_F(LoadDriver, DataEndingInsideARowDeliversTheRowsBeforeIt) {
    for (bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        const Picture p = patterned(40, 16, 3);
        // Rows 0 to 9 whole, then half of row 10's bytes.
        Bytes body;
        for (int y = 0; y < 10; ++y) append(body, compressed ? packRow(fileRow(p, y)) : fileRow(p, y));
        const Bytes row10 = compressed ? packRow(fileRow(p, 10)) : fileRow(p, 10);
        // A row of 40 pixels takes 6 bytes in each plane, 18 for the 3 planes. The raw case
        // therefore ends after 9 bytes, in the middle of the second plane.
        body.insert(body.end(), row10.begin(), row10.begin() + long(row10.size() / 2));
        BitmapHeader h;
        h.width = 40;
        // The header promises 16 rows, more than the BODY holds. The chunk's length fits its data,
        // so the rows run out inside a well-formed file.
        h.height = 16;
        h.planes = 3;
        h.compression = compressed ? 1 : 0;
        RecordingHandler recorder(ilbm::ilbmLoadHandler);
        EXPECT_EQ(run(formIlbm({bmhd(h), greyCmap(8), chunk("BODY", body)}), 40, 16, 3, recorder),
                  FLT_ERR_BAD_FORMAT);
        ASSERT_EQ(capture.rows.size(), 10u);
        for (int y = 0; y < 10; ++y) EXPECT_EQ(capture.rows[size_t(y)].bytes, hostRowOf(p, y)) << y;
        // The message 6 for row 10 fails, and no further row is asked for before the rows are
        // ended and the handler finishes.
        EXPECT_EQ(Messages(recorder.messages.end() - 3, recorder.messages.end()), (Messages{6, 16, 11}));
    }
}

// Only the answer to message 1 reaches the host unchanged; failures of the later messages all turn
// into FLT_ERR_BAD_FORMAT. Message 16 is sent only if 15 succeeded: failed row tables go straight
// to 11, a failed row gets 16 first.
TEST_F(LoadDriver, FailuresAndTheMessagesSentUpToThem) {
    struct Case {
        const char *what;
        int32_t message, answer;  // message 0: nothing overridden
        bool ham;
        int32_t result;
        Messages messages;
    } cases[] = {
        {"state size", 1, -77, false, -77, {1}},
        {"header", 3, FLT_ERR_TOO_LARGE, false, FLT_ERR_BAD_FORMAT, {1, 13, 3, 11}},
        {"palette", 8, FLT_ERR_NO_MEMORY, false, FLT_ERR_BAD_FORMAT, {1, 13, 3, 8, 11}},
        {"row tables", 15, FLT_ERR_NO_MEMORY, false, FLT_ERR_BAD_FORMAT, {1, 13, 3, 8, 15, 11}},
        {"row tables of a HAM page", 15, FLT_ERR_NO_MEMORY, true, FLT_ERR_BAD_FORMAT, {1, 13, 3, 8, 15, 11}},
        {"row", 6, FLT_ERR_BAD_COMPRESSION, false, FLT_ERR_BAD_FORMAT, {1, 13, 3, 8, 15, 6, 16, 11}},
        {"row of a HAM page", 6, FLT_ERR_READ, true, FLT_ERR_BAD_FORMAT, {1, 13, 3, 8, 15, 6, 16, 11}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHandler recorder(ilbm::ilbmLoadHandler);
        if (c.message) recorder.answer(c.message, c.answer);
        const Bytes file = c.ham ? hamPage(20, 2) : palettePage(20, 2);
        // The pages have 2 rows, so the single 6 in the expected messages shows that the load ends
        // at the first row that fails.
        EXPECT_EQ(run(file, 20, 2, c.ham ? 24 : 4, recorder), c.result);
        EXPECT_EQ(recorder.messages, c.messages);
    }
}

TEST_F(LoadDriver, AnswersOfStartEndOfRowsAndFinishAreNotExamined) {
    for (int32_t message : {13, 16, 11}) {
        SCOPED_TRACE(message);
        // Must be set before the load, since forwardThenFail compares each message with it.
        failing = message;
        RecordingHandler recorder(forwardThenFail);
        EXPECT_EQ(run(hamPage(20, 2), 20, 2, 24, recorder), FLT_SUCCESS);
        EXPECT_EQ(recorder.messages, (Messages{1, 13, 3, 8, 15, 6, 6, 16, 11}));
        EXPECT_EQ(capture.rows.size(), 2u);
    }
    // Back to a value that matches no message, because the variable outlives this test.
    failing = 0;
}

TEST_F(LoadDriver, FailuresBeforeTheHandlerReadsAnything) {
    {
        SCOPED_TRACE("no file name");
        RecordingHandler recorder(ilbm::ilbmLoadHandler);
        files.put("pic", palettePage(20, 2));
        bitmap = hostBitmap(20, 2, 4, 0);
        options = pageOptions(1);
        request = loadRequest(nullptr, bitmap, files.ioSettings(), options);
        // A missing name is found before the handler is asked for anything, so not even message 1
        // is sent.
        EXPECT_EQ(checked([&] { return filter::runLoad(request.data(), RecordingHandler::handler); }),
                  FLT_ERR_NO_FILE_NAME);
        EXPECT_TRUE(recorder.messages.empty());
    }
    {
        SCOPED_TRACE("no such file");
        RecordingHandler recorder(ilbm::ilbmLoadHandler);
        EXPECT_EQ(run(palettePage(20, 2), 20, 2, 4, recorder, "missing"), FLT_ERR_OPEN_READ);
        // The file is opened between messages 13 and 3. When that fails, the handler has been
        // started and so must be finished, with file 0, and there is nothing to close.
        EXPECT_EQ(recorder.messages, (Messages{1, 13, 11}));
        EXPECT_EQ(recorder.files.back(), 0);
        EXPECT_EQ(files.calls(MemoryFiles::Close), 0);
    }
    {
        SCOPED_TRACE("private state");
        RecordingHandler recorder(ilbm::ilbmLoadHandler);
        korvelFailAllocation(1, 0);
        EXPECT_EQ(run(palettePage(20, 2), 20, 2, 4, recorder), FLT_ERR_NO_MEMORY);
        // Without its private state the handler cannot be started, so no finish follows either.
        EXPECT_EQ(recorder.messages, (Messages{1}));
    }
    {
        SCOPED_TRACE("a handler that reads no header");
        RecordingHandler recorder(filter::fltDefaultHandler);
        EXPECT_EQ(run(palettePage(20, 2), 20, 2, 4, recorder), FLT_ERR_BAD_FORMAT);
        EXPECT_EQ(recorder.messages, (Messages{1, 13, 3, 11}));
    }
}

TEST_F(LoadDriver, HandlerStatusesAllBecomeBadFormat) {
    // Files that fltInfo refuses with its detailed codes.
    BitmapHeader wide;
    wide.width = 40000;
    const Bytes cases[] = {
        group("LIST", "ILBM", {palettePage(16, 1)}),        // unsupported
        group("CAT ", "ILBM", {chunk("JUNK", {1, 2})}),     // no pages
        formIlbm({bmhd(wide), chunk("BODY", {})}),          // too large
        Bytes{'F', 'O', 'R', 'M', 0, 0},                    // cannot be read
        pictureFile(patterned(16, 1, 16), false),           // 16 planes
    };
    for (const Bytes &file : cases) {
        // The host sees one code for all these files, although their causes differ. No row and no
        // palette may have reached it by then.
        ASSERT_EQ(load(file, 16, 1, 4), FLT_ERR_BAD_FORMAT);
        EXPECT_TRUE(capture.rows.empty());
        EXPECT_EQ(korvelPaletteCalls(), 0);
    }
}

TEST_F(LoadDriver, PagesOfACatFile) {
    // The two pages differ in size, planes and packing, so delivering the wrong one cannot pass
    // unnoticed.
    const Picture first = patterned(16, 2, 2, 1), second = patterned(24, 3, 3, 2);
    const Bytes cat = group("CAT ", "ILBM", {pictureFile(first, true, {greyCmap(4)}),
                                             pictureFile(second, false, {greyCmap(8)})});
    struct Case {
        uint32_t page;
        const Picture *picture;
    } cases[] = {{0, &first}, {1, &first}, {2, &second}, {9, &second}};
    // Page 0 means the first page, and a number past the end, here 9 of 2, gives the last one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_EQ(load(cat, c.picture->width, c.picture->height, c.picture->planes, c.page), FLT_SUCCESS);
        EXPECT_EQ(capture.pixels(), hostPixelsOf(*c.picture));
    }
}

// Palette pages hand over 16 entries even without a CMAP, and the colour code then tells that they
// are default ones. HAM pages and pages of 24 planes hand over none, but a HAM page's code still
// depends on whether it had a CMAP.
TEST_F(LoadDriver, PaletteAndCodesReachTheBitmapBeforeTheFirstRow) {
    struct Case {
        const char *what;
        Bytes file;
        int bits;
        int32_t paletteEntries;  // -1: no palette handed over
        int32_t colorOrder;
    } cases[] = {
        {"4 planes, CMAP of 16", pictureFile(patterned(20, 2, 4), true, {greyCmap(16)}), 4, 16, COLOR_ORDER_RGB},
        {"4 planes, no CMAP", pictureFile(patterned(20, 2, 4), true), 4, 16, COLOR_ORDER_DEFAULT_PALETTE},
        {"HAM6 with CMAP", hamPage(20, 2), 24, -1, COLOR_ORDER_RGB},
        {"HAM6 without CMAP", pictureFile(patterned(20, 2, 6), false, {camg(0x800)}), 24, -1,
         COLOR_ORDER_DEFAULT_PALETTE},
        {"24 planes", pictureFile(patterned(20, 2, 24), true), 24, -1, COLOR_ORDER_BGR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the count of palette calls from zero for each case; the checks below compare it
        // with 0 and 1.
        korvelReset();
        ASSERT_EQ(load(c.file, 20, 2, c.bits), FLT_SUCCESS);
        int32_t count = -1;
        const uint8_t *palette = korvelBitmapPalette(bitmap.data(), &count);
        if (c.paletteEntries < 0) {
            EXPECT_EQ(korvelPaletteCalls(), 0);
        } else {
            EXPECT_EQ(korvelPaletteCalls(), 1);
            ASSERT_NE(palette, nullptr);
            EXPECT_EQ(count, c.paletteEntries);
        }
        EXPECT_EQ(bitmapField(HostBitmap::colorOrder), c.colorOrder);
        EXPECT_EQ(bitmapField(HostBitmap::rowOrder), ROW_ORDER_TOP_DOWN);
        EXPECT_EQ(int(capture.rows.size()), 2);
        // Rows have the size of host rows, not file rows: 20 pixels at 4 bits are 10 bytes, padded
        // to 12, and at 24 bits they are 60.
        EXPECT_EQ(capture.rows[0].bytes.size(), size_t(hostRowSize(20, c.bits)));
    }
}

// The palette and both codes are set before the rows are read, and a row that fails later does not
// take them back. A host may therefore find them on the bitmap of a failed load.
TEST_F(LoadDriver, CodesStayOnTheBitmapWhenARowFails) {
    // The BMHD says 4 rows; the BODY holds 2.
    BitmapHeader h;
    h.width = 20;
    h.height = 4;
    h.planes = 4;
    const Bytes file = formIlbm({bmhd(h), greyCmap(16), chunk("BODY", bodyOf(patterned(20, 2, 4), false))});
    ASSERT_EQ(load(file, 20, 4, 4), FLT_ERR_BAD_FORMAT);
    EXPECT_EQ(capture.rows.size(), 2u);
    EXPECT_EQ(bitmapField(HostBitmap::colorOrder), COLOR_ORDER_RGB);
    EXPECT_EQ(bitmapField(HostBitmap::rowOrder), ROW_ORDER_TOP_DOWN);
    EXPECT_EQ(korvelPaletteCalls(), 1);
}

// The result starts as the bitmap's answer to the palette, and rows then replace it. With no rows,
// the -55 stays for 4 planes; pages of 24 planes and HAM pages make no palette call, so they
// succeed.
TEST_F(LoadDriver, PageOfHeightZeroAnswersWhatThePaletteCallAnswered) {
    struct Case {
        int planes;
        bool ham;
        int32_t result;
    } cases[] = {{4, false, -55}, {24, false, FLT_SUCCESS}, {6, true, FLT_SUCCESS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.planes);
        korvelSetPaletteAnswer(-55);
        std::vector<Bytes> extra;
        if (c.ham) extra.push_back(camg(0x800));
        if (c.planes <= 8) extra.push_back(greyCmap(16));
        EXPECT_EQ(load(pictureFile(patterned(20, 0, c.planes), true, extra), 20, 0, c.ham ? 24 : c.planes),
                  c.result);
        EXPECT_TRUE(capture.rows.empty());
        // Restores the answer for the tests and cases that follow.
        korvelSetPaletteAnswer(FLT_SUCCESS);
    }
}

TEST_F(LoadDriver, RowsReplaceAPaletteAnswerOfTheBitmap) {
    // The bitmap's answer is only provisional: delivered rows decide the result.
    korvelSetPaletteAnswer(-55);
    // The same -55 that decided the page without rows must not show here, where two rows were
    // delivered after it.
    EXPECT_EQ(load(palettePage(20, 2), 20, 2, 4), FLT_SUCCESS);
    korvelSetPaletteAnswer(FLT_SUCCESS);
    EXPECT_EQ(capture.rows.size(), 2u);
}

// The pictures of the injection sweeps: one of each kind of page.
struct Sweep {
    const char *what;
    Bytes file;
    Picture picture;
    // Bits per pixel of the host's bitmap, which differ from the file's planes for HAM: 24 for 6
    // planes.
    int bits;
};

std::vector<Sweep> sweepPictures() {
    std::vector<Sweep> out;
    const Picture p4 = patterned(20, 3, 4), p24 = patterned(9, 2, 24), p6 = patterned(12, 2, 6);
    out.push_back({"compressed palette page", pictureFile(p4, true, {greyCmap(16)}), p4, 4});
    out.push_back({"raw page without CMAP", pictureFile(p4, false), p4, 4});
    out.push_back({"compressed 24 planes", pictureFile(p24, true), p24, 24});
    out.push_back({"compressed HAM6", pictureFile(p6, true, {camg(0x800), greyCmap(16)}), p6, 24});
    out.push_back({"raw HAM6 in a CAT", group("CAT ", "ILBM", {pictureFile(p6, false, {camg(0x800), greyCmap(16)})}), p6, 24});
    return out;
}

// Each sweep loads a picture undisturbed, counts the calls of one kind, then repeats the load with
// call 1, 2 and so on failing. The host may get a failure or the right picture, but never a
// success with wrong pixels.
class InjectedFailures : public LoadDriver {
protected:
    // A load that succeeds; its rows are what every injected run must
    // either deliver whole or fail.
    void reference(const Sweep &s) {
        // An ASSERT in a helper leaves only the helper: the test goes on, with `expected` as it
        // was before.
        ASSERT_EQ(load(s.file, s.picture.width, s.picture.height, s.bits), FLT_SUCCESS);
        expected = capture.pixels();
    }
    void expectFailedOrWhole(int32_t result, const std::string &at) {
        if (result == FLT_SUCCESS) {
            EXPECT_EQ(capture.pixels(), expected) << at << ": a success with other pixels";
        } else {
            // Rows delivered before the failure are good rows, in order.
            const Bytes got = capture.pixels();
            // This has to come before std::equal, which reads as many bytes from `expected` as
            // `got` has and would run past its end.
            ASSERT_LE(got.size(), expected.size()) << at;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << at << ": a row before the failure";
        }
    }
    Bytes expected;
};

TEST_F(InjectedFailures, AtEachAllocation) {
    for (const Sweep &s : sweepPictures()) {
        SCOPED_TRACE(s.what);
        reference(s);
        korvelReset();
        const int32_t before = korvelAllocationCount();
        ASSERT_EQ(load(s.file, s.picture.width, s.picture.height, s.bits), FLT_SUCCESS);
        // The count comes from a load that succeeded, so the loop below reaches the last
        // allocation and no further.
        const int32_t allocations = korvelAllocationCount() - before;
        // Keeps the sweep from passing without testing anything, should the count come out as
        // zero.
        ASSERT_GT(allocations, 3);
        for (int32_t n = 1; n <= allocations; ++n) {
            korvelReset();
            korvelFailAllocation(n, 0);
            const int32_t result = load(s.file, s.picture.width, s.picture.height, s.bits);
            korvelFailAllocation(0, 0);
            // Every allocation of a load is needed: none may fail unnoticed.
            EXPECT_NE(result, FLT_SUCCESS) << "allocation " << n;
            // The driver's own allocations fail as FLT_ERR_NO_MEMORY. Those made inside the
            // handler come out as FLT_ERR_BAD_FORMAT, like its other failures.
            EXPECT_TRUE(result == FLT_ERR_NO_MEMORY || result == FLT_ERR_BAD_FORMAT) << result;
        }
        // The first is the private state; a failure there sends nothing else.
        korvelReset();
        korvelFailAllocation(1, 0);
        EXPECT_EQ(load(s.file, s.picture.width, s.picture.height, s.bits), FLT_ERR_NO_MEMORY);
        korvelFailAllocation(0, 0);
    }
}

TEST_F(InjectedFailures, AtEachReadAndSeek) {
    for (const Sweep &s : sweepPictures()) {
        SCOPED_TRACE(s.what);
        reference(s);
        for (MemoryFiles::Kind kind : {MemoryFiles::Read, MemoryFiles::Seek}) {
            const int32_t before = files.calls(kind);
            ASSERT_EQ(load(s.file, s.picture.width, s.picture.height, s.bits), FLT_SUCCESS);
            // The counter runs on from load to load, so only the difference belongs to this one.
            const int32_t calls = files.calls(kind) - before;
            ASSERT_GT(calls, 3);
            for (int32_t n = 1; n <= calls; ++n) {
                // The n-th call is counted from here, not from the start of the test, so n matches
                // the numbers within one load.
                files.failAt(kind, n);
                const int32_t result = load(s.file, s.picture.width, s.picture.height, s.bits);
                files.clearInjection();
                expectFailedOrWhole(result, (kind == MemoryFiles::Read ? "read " : "seek ") + std::to_string(n));
                // Only the first seek of all, to the start of a file just
                // opened, may fail without consequence.
                if (kind == MemoryFiles::Read || n > 1) {
                    EXPECT_NE(result, FLT_SUCCESS) << n;
                }
            }
        }
    }
}

TEST_F(InjectedFailures, RowBufferFailuresAreNoMemoryAndReleaseAHamPalette) {
    // The allocations of a HAM load in order: state, palette, CMAP bytes,
    // host row, plane buffer, ...
    const Bytes file = hamPage(12, 2);
    // Allocations 4 and 5 are the driver's row buffers. They are made after the palette message
    // and before 15, so the messages end with 8 and 11, and the HAM palette that is already
    // allocated has to be released on this path.
    for (int32_t n : {4, 5}) {
        RecordingHandler recorder(ilbm::ilbmLoadHandler);
        korvelReset();
        korvelFailAllocation(n, 0);
        EXPECT_EQ(run(file, 12, 2, 24, recorder), FLT_ERR_NO_MEMORY) << n;
        korvelFailAllocation(0, 0);
        EXPECT_EQ(recorder.messages, (Messages{1, 13, 3, 8, 11}));
    }
}

TEST_F(InjectedFailures, SeekToTheBodyThatFailsDeliversNoRows) {
    // Rows read from wherever the palette left the file would be garbage.
    const Bytes file = palettePage(20, 3, false);
    // The first load only finds out which seek leads to the BODY; the second one lets exactly that
    // seek fail.
    RecordingHandler recorder(ilbm::ilbmLoadHandler);
    files.keepLog = true;
    ASSERT_EQ(run(file, 20, 3, 4, recorder), FLT_SUCCESS);
    // The driver's own seek is the last before the first row read: a raw
    // row of 4 planes of 4 bytes.
    int32_t seeks = 0, bodySeek = 0;
    bool rowRead = false;
    for (const std::string &line : files.log) {
        // Counts the log entries that begin with "seek"; at the first row read, the latest number
        // is the one wanted.
        if (line.rfind("seek", 0) == 0) bodySeek = ++seeks;
        if ((rowRead = line == "read 16")) break;
    }
    ASSERT_TRUE(rowRead);
    ASSERT_GT(bodySeek, 0);
    RecordingHandler again(ilbm::ilbmLoadHandler);
    // The second load makes the same calls in the same order, so the number found in the first log
    // names the same seek.
    files.failAt(MemoryFiles::Seek, bodySeek);
    // This seek is the driver's own, so its code reaches the host instead of the
    // FLT_ERR_BAD_FORMAT that stands for failures of the handler.
    EXPECT_EQ(run(file, 20, 3, 4, again), FLT_ERR_SEEK);
    EXPECT_TRUE(capture.rows.empty());
    // Message 15 had succeeded before the seek, so 16 is still owed, but no message 6 may be sent.
    EXPECT_EQ(again.messages, (Messages{1, 13, 3, 8, 15, 16, 11}));
}

}  // namespace

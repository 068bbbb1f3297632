// Saving pages into CAT files: appending, inserting and replacing in every
// position, fresh and foreign files, and failures of the page edits. Every
// result is read back through fltInfo and fltLoad.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "filter/exports.h"
#include "filter/save_pages.h"
#include "host/callbacks.h"
#include "host/formats.h"
#include "host/records.h"
#include "host/status.h"
#include "runtime/file_access.h"
#include "tests/pages/cat_fixtures.h"
#include "tests/support/load_capture.h"
#include "tests/support/module_test.h"
#include "tests/support/save_host.h"

namespace {

using namespace testing_support;
namespace FileInfoRecord = host::FileInfoRecord;
using host::SAVE_APPEND_ONLY;
using host::SAVE_PAGE_INSERT;
using host::SAVE_PAGE_REPLACE;

// A picture the tests can tell apart from others: a small one (16 x 1 at
// 1 bit, whose 16 pixels spell tag and ~tag), or a large one of random
// pixels (several KB of BODY, so page moves cross many 1024-byte blocks).
struct Picture {
    uint8_t tag;
    bool large;
};

// A save into page `page` with these option flags, and the pages it leaves.
struct Placement {
    uint32_t optionFlags;
    int32_t page;
    std::vector<Picture> after;
};

std::unique_ptr<SaveHost> hostFor(const Picture &p) {
    if (!p.large) {
        auto host = std::make_unique<SaveHost>(16, 1, 1);
        const uint32_t word = uint32_t(p.tag) << 8 | uint8_t(~p.tag);
        std::vector<uint32_t> pixels;
        for (int i = 15; i >= 0; --i) pixels.push_back(word >> i & 1);
        host->setPixels(0, pixels);
        return host;
    }
    // Odd heights, so no page is a multiple of the move block.
    auto host = std::make_unique<SaveHost>(96, 61 + 2 * p.tag, 4);
    host->randomise(p.tag);
    return host;
}

class SavePages : public ModuleTest {
protected:
    int32_t save(const char *name, const Picture &p, uint32_t optionFlags, int32_t page, uint32_t requestFlags = 0,
                 int32_t formatCode = FILE_ILBM_CAT_RAW) {
        lastHost = hostFor(p);
        Record options = saveOptions(optionFlags, page);
        Record request = lastHost->request(name, formatCode, files.ioSettings(), &options, requestFlags);
        return checked([&] { return fltSave(request.data()); });
    }

    // The same save by a host that lends no options record.
    int32_t saveWithoutOptions(const char *name, const Picture &p) {
        lastHost = hostFor(p);
        Record request = lastHost->request(name, FILE_ILBM_CAT_RAW, files.ioSettings());
        return checked([&] { return fltSave(request.data()); });
    }

    // The bytes of a picture as a page: the same picture saved on its own.
    Bytes page(const Picture &p) {
        auto host = hostFor(p);
        Record request = host->request("single", FILE_ILBM_RAW, files.ioSettings());
        EXPECT_EQ(checked([&] { return fltSave(request.data()); }), FLT_SUCCESS);
        Bytes bytes = files.bytes("single");
        files.remove("single");
        return bytes;
    }
    Bytes catOf(const std::vector<Picture> &pictures) {
        std::vector<Bytes> members;
        for (const Picture &p : pictures) members.push_back(page(p));
        return catFile(members);
    }

    // A CAT file made by appending the pictures one by one.
    void makeCat(const char *name, const std::vector<Picture> &pictures) {
        files.remove(name);
        for (const Picture &p : pictures) ASSERT_EQ(save(name, p, 0, 1), FLT_SUCCESS);
    }

    // The file holds exactly these pages, its CAT size is right, and fltInfo
    // and fltLoad read each page back with its pixels.
    void expectPages(const char *name, const std::vector<Picture> &pictures, const std::string &what) {
        const Bytes &file = files.bytes(name);
        EXPECT_EQ(file, catOf(pictures)) << what;
        EXPECT_EQ(catSizeOf(file), file.size() - 8) << what;
        for (size_t i = 0; i < pictures.size(); ++i) {
            Record out(FileInfoRecord::size);
            ASSERT_EQ(info(name, uint32_t(i + 1), out), FLT_SUCCESS) << what;
            EXPECT_EQ(out.get(FileInfoRecord::pageCount), pictures.size()) << what;
            EXPECT_EQ(loadedPixels(name, uint32_t(i + 1)), savedPixels(pictures[i])) << what << ", page " << i + 1;
        }
    }

    // The host sizes its bitmap from what fltInfo reports.
    Bytes loadedPixels(const char *name, uint32_t pageNumber) {
        Record out(FileInfoRecord::size);
        EXPECT_EQ(info(name, pageNumber, out), FLT_SUCCESS);
        Record bitmap = hostBitmap(out.get(FileInfoRecord::width), out.get(FileInfoRecord::height),
                                   out.get(FileInfoRecord::bitsPerPixel), 0);
        Record options = pageOptions(pageNumber);
        Record request = loadRequest(name, bitmap, files.ioSettings(), options);
        LoadCapture capture;
        capture.attach(request);
        EXPECT_EQ(checked([&] { return fltLoad(request.data()); }), FLT_SUCCESS);
        Bytes pixels = capture.pixels();
        // A small picture's row is 2 bytes of pixels in a 4-byte host row.
        if (pixels.size() == 4) pixels.resize(2);
        return pixels;
    }
    Bytes savedPixels(const Picture &p) {
        auto host = hostFor(p);
        Bytes pixels;
        for (const auto &row : host->rows) append(pixels, row);
        if (!p.large) pixels.resize(2);
        return pixels;
    }

    std::unique_ptr<SaveHost> lastHost;
};

const Picture A{0xA1, false}, B{0xB2, false}, C{0xC3, false}, N{0x4E, false};

TEST_F(SavePages, AppendingBuildsTheThreePageFile) {
    makeCat("cat", {A, B, C});
    EXPECT_EQ(page(A).size(), 64u);
    EXPECT_EQ(files.bytes("cat").size(), 204u);
    expectPages("cat", {A, B, C}, "appended");
}

TEST_F(SavePages, PlacementInAFileOfThreePages) {
    struct Case {
        uint32_t optionFlags;
        int32_t page;
        uint32_t requestFlags;
        std::vector<Picture> after;
    };
    const uint32_t R = SAVE_PAGE_REPLACE, I = SAVE_PAGE_INSERT;
    const Case cases[] = {
        {R, 1, 0, {N, B, C}},       {R, 2, 0, {A, N, C}},       {R, 3, 0, {A, B, N}},
        {R, 4, 0, {A, B, N}},       {R, 9, 0, {A, B, N}},       {R, -1, 0, {A, B, N}},
        {R, 0, 0, {N, B, C}},       {I, 1, 0, {N, A, B, C}},    {I, 2, 0, {A, N, B, C}},
        {I, 3, 0, {A, B, N, C}},    {I, 4, 0, {A, B, C, N}},    {I, 9, 0, {A, B, C, N}},
        {I, -1, 0, {A, B, C, N}},   {I, 0, 0, {N, A, B, C}},    {R | I, 2, 0, {A, N, C}},
        {R | I, 1, 0, {N, B, C}},   {0, 1, 0, {A, B, C, N}},    {0, 2, 0, {A, B, C, N}},
        {R, 1, SAVE_APPEND_ONLY, {A, B, C, N}},
        {I, 1, SAVE_APPEND_ONLY, {A, B, C, N}},
    };
    makeCat("base", {A, B, C});
    const Bytes base = files.bytes("base");
    for (const Case &c : cases) {
        const std::string what = "flags " + std::to_string(c.optionFlags) + " page " + std::to_string(c.page) +
                                 " request " + std::to_string(c.requestFlags);
        files.put("cat", base);
        ASSERT_EQ(save("cat", N, c.optionFlags, c.page, c.requestFlags), FLT_SUCCESS) << what;
        EXPECT_EQ(files.bytes("cat").size(), 12 + 64 * c.after.size()) << what;
        expectPages("cat", c.after, what);
    }
}

TEST_F(SavePages, CompressedPagesArePlacedToo) {
    makeCat("cat", {A, B, C});
    lastHost = hostFor(N);
    Record options = saveOptions(SAVE_PAGE_INSERT, 2);
    Record request = lastHost->request("cat", FILE_ILBM_CAT_RLE, files.ioSettings(), &options);
    ASSERT_EQ(checked([&] { return fltSave(request.data()); }), FLT_SUCCESS);
    Record out(FileInfoRecord::size);
    ASSERT_EQ(info("cat", 2, out), FLT_SUCCESS);
    EXPECT_EQ(out.get(FileInfoRecord::pageCount), 4u);
    EXPECT_EQ(loadedPixels("cat", 2), savedPixels(N));
    EXPECT_EQ(loadedPixels("cat", 3), savedPixels(B));
}

TEST_F(SavePages, LargePagesInEveryPosition) {
    const Picture a{1, true}, b{2, true}, c{3, true}, n{4, true};
    makeCat("base", {a, b, c});
    ASSERT_GT(page(a).size(), 3000u);
    const Bytes base = files.bytes("base");
    const Placement cases[] = {
        {SAVE_PAGE_INSERT, 1, {n, a, b, c}}, {SAVE_PAGE_INSERT, 2, {a, n, b, c}}, {SAVE_PAGE_INSERT, 3, {a, b, n, c}},
        {SAVE_PAGE_REPLACE, 1, {n, b, c}},   {SAVE_PAGE_REPLACE, 2, {a, n, c}},   {SAVE_PAGE_REPLACE, 3, {a, b, n}},
    };
    for (const Placement &k : cases) {
        files.put("cat", base);
        ASSERT_EQ(save("cat", n, k.optionFlags, k.page), FLT_SUCCESS);
        expectPages("cat", k.after, "flags " + std::to_string(k.optionFlags) + " page " + std::to_string(k.page));
    }
}

// Small and large pages mixed, edited one after another by saves and
// deletions: every page reads back exactly after each step.
TEST_F(SavePages, SequenceOfEdits) {
    const Picture big1{7, true}, big2{9, true};
    std::vector<Picture> expected = {A};
    makeCat("cat", {A});
    auto del = [&](int32_t pageNumber) {
        Record request = deletePageRequest("cat", pageNumber, files.ioSettings());
        return checked([&] { return fltDeletePage(request.data()); });
    };
    ASSERT_EQ(save("cat", big1, SAVE_PAGE_INSERT, 1), FLT_SUCCESS);
    expected = {big1, A};
    expectPages("cat", expected, "insert big1 at 1");
    ASSERT_EQ(save("cat", B, 0, 1), FLT_SUCCESS);
    expected = {big1, A, B};
    expectPages("cat", expected, "append B");
    ASSERT_EQ(save("cat", big2, SAVE_PAGE_REPLACE, 2), FLT_SUCCESS);
    expected = {big1, big2, B};
    expectPages("cat", expected, "replace 2 by big2");
    ASSERT_EQ(del(1), FLT_SUCCESS);
    expected = {big2, B};
    expectPages("cat", expected, "delete 1");
    ASSERT_EQ(save("cat", C, SAVE_PAGE_INSERT, 2), FLT_SUCCESS);
    expected = {big2, C, B};
    expectPages("cat", expected, "insert C at 2");
    ASSERT_EQ(save("cat", N, SAVE_PAGE_REPLACE, 1), FLT_SUCCESS);
    expected = {N, C, B};
    expectPages("cat", expected, "replace 1 by N");
    ASSERT_EQ(del(-1), FLT_SUCCESS);
    expected = {N, C};
    expectPages("cat", expected, "delete the last");
}

// A plain append writes the CAT header anew: a CAT file of another type
// becomes one of ILBM pictures.
TEST_F(SavePages, PlainAppendRewritesTheCatHeader) {
    Bytes old = catOf({A, B});
    std::fill(old.begin() + 8, old.begin() + 12, uint8_t(' '));
    files.put("cat", old);
    ASSERT_EQ(save("cat", N, 0, 1), FLT_SUCCESS);
    expectPages("cat", {A, B, N}, "appended to a CAT file of blank type");
}

TEST_F(SavePages, ReplacingInAFileWithoutPagesAppends) {
    files.put("cat", catFile({}));
    ASSERT_EQ(save("cat", N, SAVE_PAGE_REPLACE, 1), FLT_SUCCESS);
    expectPages("cat", {N}, "replace into an empty CAT");
}

TEST_F(SavePages, NewFileHoldsTheHeaderAndThePage) {
    for (uint32_t flags : {0u, SAVE_PAGE_INSERT, SAVE_PAGE_REPLACE}) {
        files.remove("new");
        ASSERT_EQ(save("new", N, flags, 1), FLT_SUCCESS) << flags;
        EXPECT_EQ(files.bytes("new").size(), 76u);
        expectPages("new", {N}, "new file, flags " + std::to_string(flags));
    }
}

// A plain save over a file that is not a CAT file makes it one holding just
// the new page; nothing of the old file stays behind. A host that lends no
// options record asks for a plain save.
TEST_F(SavePages, ForeignFileIsReplacedByAPlainSave) {
    const Bytes picture = simplePage(64, 30, 3);
    for (const bool withOptions : {true, false}) {
        for (const Bytes &old : {picture, Bytes{}, Bytes{'j', 'u', 'n', 'k', '!'}, patternBytes(3000)}) {
            const std::string what = "replaced file of " + std::to_string(old.size()) + " bytes" +
                                     (withOptions ? "" : ", no options record");
            files.put("old", old);
            ASSERT_EQ(withOptions ? save("old", N, 0, 1) : saveWithoutOptions("old", N), FLT_SUCCESS) << what;
            expectPages("old", {N}, what);
        }
    }
    // Into a CAT file, such a save appends.
    makeCat("cat", {A, B});
    ASSERT_EQ(saveWithoutOptions("cat", N), FLT_SUCCESS);
    expectPages("cat", {A, B, N}, "appended without an options record");
}

TEST_F(SavePages, ForeignFileIsRefusedWhenAPageIsAsked) {
    struct Case {
        Bytes old;
        uint32_t flags;
        int32_t page;
    };
    const Bytes picture = simplePage(16, 1, 1);
    const Case cases[] = {{picture, SAVE_PAGE_INSERT, 1}, {picture, SAVE_PAGE_REPLACE, 1}, {picture, 0, 2},
                          {Bytes{}, SAVE_PAGE_INSERT, 1}, {Bytes{'C', 'A', 'T'}, 0, 3},
                          {group("LIST", "ILBM", {picture}), SAVE_PAGE_REPLACE, 2}};
    for (const Case &c : cases) {
        files.put("old", c.old);
        EXPECT_EQ(save("old", N, c.flags, c.page), FLT_ERR_BAD_FORMAT);
        EXPECT_EQ(files.bytes("old"), c.old);
        EXPECT_EQ(lastHost->events.front(), "prepare");
        EXPECT_EQ(lastHost->events.back(), "finish");
    }
}

// Members from another writer: a member of odd size with its pad byte, and
// a file whose last member has an odd size and lacks its pad byte.
TEST_F(SavePages, MembersOfOddSizeFromElsewhere) {
    const Bytes odd = chunk("ANNO", Bytes{'o', 'd', 'd'});
    files.put("cat", catFile({page(A), odd, page(B)}));
    ASSERT_EQ(save("cat", N, SAVE_PAGE_REPLACE, 2), FLT_SUCCESS);
    EXPECT_EQ(files.bytes("cat"), catFile({page(A), odd, page(N)}));

    const Bytes oddAtEnd{'x', 'y', 'z', 'z', 'y'};
    files.put("cat", catFile({page(A), chunk("ANNO", oddAtEnd, false)}));
    ASSERT_EQ(files.bytes("cat").size() % 2, 1u);
    ASSERT_EQ(save("cat", N, SAVE_PAGE_INSERT, 1), FLT_SUCCESS);
    EXPECT_EQ(files.bytes("cat"), catFile({page(N), page(A), chunk("ANNO", oddAtEnd)}));
    Record out(FileInfoRecord::size);
    ASSERT_EQ(info("cat", 1, out), FLT_SUCCESS);
    EXPECT_EQ(out.get(FileInfoRecord::pageCount), 2u);
}

// A file the save made, or made anew over one that was not a CAT file, keeps
// what was written behind a CAT header of size 0: it is not cut back to the
// old file's bytes, which are gone.
TEST_F(SavePages, FailedRowsLeaveANewFileWithCatSizeZero) {
    for (const bool overForeign : {false, true}) {
        if (overForeign)
            files.put("new", simplePage(64, 30, 3));
        else
            files.remove("new");
        auto host = std::make_unique<SaveHost>(16, 3, 1);
        host->failRowIndex = 1;
        host->rowFailAnswer = -42;
        Record options = saveOptions(0, 1);
        Record request = host->request("new", FILE_ILBM_CAT_RAW, files.ioSettings(), &options);
        EXPECT_EQ(checked([&] { return fltSave(request.data()); }), -42) << overForeign;
        const Bytes &file = files.bytes("new");
        // The header, then the picture's chunks up to the first row: 40 + 14 + 8 + 2.
        ASSERT_EQ(file.size(), 12u + 64) << overForeign;
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 12),
                  concat({Bytes{'C', 'A', 'T', ' '}, be32(0), Bytes{'I', 'L', 'B', 'M'}}))
            << overForeign;
    }
}

// A save that fails before any page has moved leaves an existing CAT file as
// it was, so that its pages stay readable: the rows failing, a page walk
// failing, or no move buffer to be had.
TEST_F(SavePages, FailedSavesLeaveAnExistingFileAsItWas) {
    makeCat("base", {A, B, C});
    const Bytes base = files.bytes("base");
    // The size fixed for the odd length, not the length itself, gets the pad
    // byte; the walk takes the last member's pad byte as read.
    const Bytes odd = catFile({page(A), chunk("ANNO", Bytes{'x'}, false)});
    struct Case {
        const char *what;
        uint32_t optionFlags;
        int32_t page;
    };
    const Case cases[] = {{"append", 0, 1}, {"no flag, page 2", 0, 2}, {"insert", SAVE_PAGE_INSERT, 1},
                          {"replace", SAVE_PAGE_REPLACE, 2}};
    for (const Case &c : cases) {
        for (const Bytes *old : {&base, &odd}) {
            const std::string what = std::string(c.what) + (old == &odd ? ", odd file" : "");
            files.put("cat", *old);
            auto host = std::make_unique<SaveHost>(16, 3, 1);
            host->failRowIndex = 1;
            host->rowFailAnswer = -42;
            Record options = saveOptions(c.optionFlags, c.page);
            Record request = host->request("cat", FILE_ILBM_CAT_RAW, files.ioSettings(), &options);
            EXPECT_EQ(checked([&] { return fltSave(request.data()); }), -42) << what;
            EXPECT_EQ(files.bytes("cat"), *old) << what;
        }
    }
    // Allocation 4 is the move buffer (after the save's state, its plane
    // buffer and the row's plane table); a replacement takes it before it
    // removes the old page.
    for (uint32_t flags : {SAVE_PAGE_INSERT, SAVE_PAGE_REPLACE}) {
        files.put("cat", base);
        korvelFailAllocation(4, 0);
        EXPECT_EQ(save("cat", N, flags, 1), FLT_ERR_BUFFER_ALLOC) << flags;
        korvelFailAllocation(0, 0);
        EXPECT_EQ(files.bytes("cat"), base) << flags;
    }
    // The walk of the placement stops at a member of a size no file can have.
    const Bytes huge = concat({base, Bytes{'A', 'N', 'N', 'O'}, be32(0x80000000u)});
    files.put("cat", huge);
    EXPECT_EQ(save("cat", N, SAVE_PAGE_INSERT, 1), FLT_ERR_BAD_FORMAT);
    EXPECT_EQ(files.bytes("cat"), huge);
}

// Saves that move no page put the file back whichever of their file calls
// fails: in the opening (the plain append rewrites the header, an odd file
// gets its pad byte), the picture or the size fix.
TEST_F(SavePages, EveryFailingCallOfASaveThatMovesNothingLeavesTheFile) {
    makeCat("base", {A, B, C});
    const Bytes base = files.bytes("base");
    const Bytes odd = catFile({page(A), chunk("ANNO", Bytes{'x'}, false)});
    // The plain append writes its header over one of another type: all 12
    // bytes must go back.
    Bytes blankBytes = base;
    std::fill(blankBytes.begin() + 8, blankBytes.begin() + 12, uint8_t(' '));
    const Bytes &blank = blankBytes;
    for (const Bytes *old : {&base, &odd, &blank}) {
        for (int32_t pageNumber : {1, 2}) {  // a plain append, and no flag with page 2
            for (MemoryFiles::Kind kind : {MemoryFiles::Read, MemoryFiles::Write, MemoryFiles::Seek}) {
                files.put("cat", *old);
                const int32_t before = files.calls(kind);
                ASSERT_EQ(save("cat", N, 0, pageNumber), FLT_SUCCESS);
                const int32_t calls = files.calls(kind) - before;
                for (int32_t n = 1; n <= calls; ++n) {
                    files.put("cat", *old);
                    files.failAt(kind, n);
                    const int32_t answer = save("cat", N, 0, pageNumber);
                    files.clearInjection();
                    const std::string what = "page " + std::to_string(pageNumber) + ", kind " +
                                             std::to_string(kind) + ", call " + std::to_string(n) + " of " +
                                             std::to_string(calls) + (old == &odd ? ", odd file" : "") +
                                             (old == &blank ? ", blank type" : "");
                    EXPECT_LT(answer, 0) << what;
                    EXPECT_EQ(files.bytes("cat"), *old) << what;
                }
            }
        }
    }
}

// An insertion or replacement that fails before it has written over any of
// the file's old bytes (the gap's new room at the end, the first reads of a
// move) leaves the file as it was: whenever the old bytes come out intact, the
// file must be the old file.
TEST_F(SavePages, FailedPlacementsThatLeftTheOldBytesLeaveTheFile) {
    makeCat("base", {A, B, C});
    const Bytes base = files.bytes("base");
    const std::pair<uint32_t, int32_t> edits[] = {
        {SAVE_PAGE_INSERT, 1}, {SAVE_PAGE_INSERT, 3}, {SAVE_PAGE_REPLACE, 1}, {SAVE_PAGE_REPLACE, 2}};
    int32_t restored = 0;
    for (const auto &edit : edits) {
        for (MemoryFiles::Kind kind : {MemoryFiles::Read, MemoryFiles::Seek}) {
            files.put("cat", base);
            const int32_t before = files.calls(kind);
            ASSERT_EQ(save("cat", N, edit.first, edit.second), FLT_SUCCESS);
            const int32_t calls = files.calls(kind) - before;
            for (int32_t n = 1; n <= calls; ++n) {
                files.put("cat", base);
                files.failAt(kind, n);
                const int32_t answer = save("cat", N, edit.first, edit.second);
                files.clearInjection();
                const std::string what = "flags " + std::to_string(edit.first) + ", page " +
                                         std::to_string(edit.second) + ", kind " + std::to_string(kind) +
                                         ", call " + std::to_string(n);
                ASSERT_LT(answer, 0) << what;
                const Bytes &file = files.bytes("cat");
                const bool intact = file.size() >= base.size() && std::equal(base.begin() + 12, base.end(),
                                                                            file.begin() + 12);
                if (intact) {
                    EXPECT_EQ(file, base) << what;
                    ++restored;
                }
            }
        }
    }
    EXPECT_GT(restored, 0);
}

// The writes' side of it: a failing or short write may leave an insertion
// behind longer or damaged, but a file that a failure cuts back to its old
// length must hold its old bytes. An insertion in front of the last page
// (all pages are of one size here) opens its gap behind the old bytes, so
// only the page copy writes over them, and nothing may then cut the file
// back as if they were intact.
TEST_F(SavePages, FailedWritesOfAnInsertionNeverLeaveADamagedFileOfTheOldLength) {
    makeCat("base", {A, B, C});
    const Bytes base = files.bytes("base");
    for (int32_t pageNumber : {1, 3}) {
        for (const bool shortWrite : {false, true}) {
            files.put("cat", base);
            files.log.clear();
            files.keepLog = true;
            ASSERT_EQ(save("cat", N, SAVE_PAGE_INSERT, pageNumber), FLT_SUCCESS);
            files.keepLog = false;
            const std::vector<std::string> writes = files.logOf("write");
            for (int32_t n = 1; n <= int32_t(writes.size()); ++n) {
                if (shortWrite && writes[size_t(n - 1)] == "write 0") continue;  // a cut cannot come out short
                files.put("cat", base);
                if (shortWrite)
                    files.shortWriteAt(n);
                else
                    files.failAt(MemoryFiles::Write, n);
                const int32_t answer = save("cat", N, SAVE_PAGE_INSERT, pageNumber);
                files.clearInjection();
                const std::string what = "page " + std::to_string(pageNumber) + (shortWrite ? ", short" : "") +
                                         ", write " + std::to_string(n) + " of " + std::to_string(writes.size());
                EXPECT_LT(answer, 0) << what;
                const Bytes &file = files.bytes("cat");
                if (file.size() == base.size()) {
                    EXPECT_EQ(file, base) << what;
                }
            }
        }
    }
}

// Whichever allocation of a placement fails, the save either succeeds or
// leaves the file as it was: no page is lost, and none half placed.
TEST_F(SavePages, EveryFailingAllocationOfAPlacementLeavesTheFileOrSucceeds) {
    makeCat("base", {A, B, C});
    const Bytes base = files.bytes("base");
    const Placement cases[] = {{SAVE_PAGE_INSERT, 1, {N, A, B, C}}, {SAVE_PAGE_INSERT, 3, {A, B, N, C}},
                          {SAVE_PAGE_REPLACE, 1, {N, B, C}},   {SAVE_PAGE_REPLACE, 2, {A, N, C}},
                          {SAVE_PAGE_REPLACE, 3, {A, B, N}}};
    for (const Placement &c : cases) {
        files.put("cat", base);
        const int32_t before = korvelAllocationCount();
        ASSERT_EQ(save("cat", N, c.optionFlags, c.page), FLT_SUCCESS);
        const int32_t allocations = korvelAllocationCount() - before;
        // One more than the save takes: that one fails nothing.
        for (int32_t k = 1; k <= allocations + 1; ++k) {
            const std::string what = "flags " + std::to_string(c.optionFlags) + " page " + std::to_string(c.page) +
                                     ", allocation " + std::to_string(k) + " of " + std::to_string(allocations);
            files.put("cat", base);
            korvelFailAllocation(k, 0);
            const int32_t answer = save("cat", N, c.optionFlags, c.page);
            korvelFailAllocation(0, 0);
            if (answer == FLT_SUCCESS)
                expectPages("cat", c.after, what);
            else
                EXPECT_EQ(files.bytes("cat"), base) << what;
            if (k == allocations + 1) {
                EXPECT_EQ(answer, FLT_SUCCESS) << what;
            }
        }
    }
}

// A host whose reads hand out less than asked: the page moves read on until
// they have what they need.
TEST_F(SavePages, ReadsInPieces) {
    const Picture a{1, true}, b{2, true}, c{3, true}, n{4, true};
    makeCat("base", {a, b, c});
    const Bytes base = files.bytes("base");
    const Placement cases[] = {{SAVE_PAGE_INSERT, 1, {n, a, b, c}}, {SAVE_PAGE_REPLACE, 1, {n, b, c}}};
    for (const Placement &k : cases) {
        files.put("cat", base);
        files.readPiece = 700;
        const int32_t answer = save("cat", n, k.optionFlags, k.page);
        files.readPiece = 0;
        ASSERT_EQ(answer, FLT_SUCCESS) << k.optionFlags;
        expectPages("cat", k.after, "reads in pieces, flags " + std::to_string(k.optionFlags));
    }
}

// A damaged last page whose size reaches over the new page must not be taken
// for it: the move would bury the new page inside that one and report success.
TEST_F(SavePages, APageReachingOverTheNewOneIsRefused) {
    Bytes damaged = page(B);
    const uint32_t size = catSizeOf(damaged) + uint32_t(page(N).size());
    for (int k = 0; k < 4; ++k) damaged[size_t(4 + k)] = uint8_t(size >> (24 - 8 * k));
    const Bytes before = catFile({page(A), damaged});
    for (uint32_t flags : {SAVE_PAGE_INSERT, SAVE_PAGE_REPLACE}) {
        files.put("cat", before);
        EXPECT_EQ(save("cat", N, flags, 1), FLT_ERR_BAD_FORMAT) << flags;
        EXPECT_EQ(files.bytes("cat"), before) << flags;
    }
}

// When the open of an existing file fails, the creation that follows finds
// the file there and treats it as the existing file it is.
TEST_F(SavePages, FirstOpenFailing) {
    const Bytes foreign = simplePage(16, 1, 1);
    const Bytes cat = catOf({A, B});
    struct Case {
        const char *what;
        Bytes old;
        uint32_t flags;
        int32_t answer;
        std::vector<Picture> after;  // when it succeeds
    };
    const Case cases[] = {
        {"CAT file", cat, 0, FLT_SUCCESS, {A, B, N}},
        {"CAT file, insert", cat, SAVE_PAGE_INSERT, FLT_SUCCESS, {N, A, B}},
        {"foreign file", foreign, 0, FLT_SUCCESS, {N}},
        {"foreign file, insert", foreign, SAVE_PAGE_INSERT, FLT_ERR_BAD_FORMAT, {}},
    };
    for (const Case &c : cases) {
        files.put("f", c.old);
        files.failAt(MemoryFiles::Open, 1);
        EXPECT_EQ(save("f", N, c.flags, 1), c.answer) << c.what;
        files.clearInjection();
        if (c.answer == FLT_SUCCESS)
            expectPages("f", c.after, c.what);
        else
            EXPECT_EQ(files.bytes("f"), c.old) << c.what;
    }
}

TEST_F(SavePages, NoFileCanBeOpenedOrMade) {
    // Settings without an open callback: every open fails.
    Bytes settings(files.ioSettings(), files.ioSettings() + host::IoSettings::size);
    host::store32(settings.data(), host::IoSettings::openCallback, 0);
    files.put("cat", catOf({A}));
    for (const char *name : {"cat", "missing"}) {
        lastHost = hostFor(N);
        Record options = saveOptions(0, 1);
        Record request = lastHost->request(name, FILE_ILBM_CAT_RAW, settings.data(), &options);
        EXPECT_EQ(checked([&] { return fltSave(request.data()); }), FLT_ERR_OPEN_WRITE) << name;
    }
    EXPECT_FALSE(files.exists("missing"));
    EXPECT_EQ(files.bytes("cat"), catOf({A}));
}

// --- the page edits on their own, with a failure at every file call ---------

class PlaceSavedPage : public ModuleTest {
protected:
    // Runs one placement on "cat" (which holds `bytes`). The new page starts
    // at `pageStart`, or is the last member when that is -1.
    int32_t place(const Bytes &bytes, uint32_t optionFlags, int32_t page, uint32_t requestFlags = 0,
                  int32_t pageStart = -1) {
        files.put("cat", bytes);
        const std::vector<Bytes> members = membersOf(bytes);
        if (pageStart < 0) pageStart = int32_t(bytes.size() - (members.empty() ? 0 : members.back().size()));
        Record options = saveOptions(optionFlags, page);
        Record request(host::SaveRequest::size);
        request.set(host::SaveRequest::flags, requestFlags);
        const int32_t file = runtime::fltOpen("cat", OPEN_READ_WRITE, PERMIT_WRITE);
        const int32_t answer = checked(
            [&] { return filter::placeSavedPage(file, pageStart, request.data(), options.data(), &lastLowestWrite); });
        runtime::fltClose(file);
        return answer;
    }
    int32_t lastLowestWrite = 0;
    // openMultiPageTarget on "f", closing what it opened.
    int32_t open(const Bytes *bytes, uint32_t optionFlags, int32_t page) {
        if (bytes)
            files.put("f", *bytes);
        else
            files.remove("f");
        Record options = saveOptions(optionFlags, page);
        filter::CatTarget target;
        const int32_t openBefore = files.openCount();
        const int32_t answer = filter::openMultiPageTarget("f", options.data(), &target);
        EXPECT_EQ(files.openCount(), openBefore + (answer == FLT_SUCCESS ? 1 : 0));
        if (answer == FLT_SUCCESS) runtime::fltClose(target.file);
        expectClean(openBefore);
        return answer;
    }

    // Every read, write and seek of `run` fails in turn (and every write of
    // bytes comes out short): each is answered with its own code.
    template <class Run>
    void failEachCall(Run run) {
        struct Case {
            MemoryFiles::Kind kind;
            bool shortWrite;
            int32_t answer;
        };
        const Case cases[] = {{MemoryFiles::Read, false, FLT_ERR_READ},
                              {MemoryFiles::Write, false, FLT_ERR_WRITE},
                              {MemoryFiles::Write, true, FLT_ERR_WRITE},
                              {MemoryFiles::Seek, false, FLT_ERR_SEEK}};
        for (const Case &k : cases) {
            files.log.clear();
            files.keepLog = true;
            const int32_t before = files.calls(k.kind);
            ASSERT_EQ(run(), FLT_SUCCESS);
            files.keepLog = false;
            const int32_t calls = files.calls(k.kind) - before;
            const std::vector<std::string> writes = files.logOf("write");
            for (int32_t n = 1; n <= calls; ++n) {
                if (k.shortWrite && writes[size_t(n - 1)] == "write 0") continue;
                if (k.shortWrite)
                    files.shortWriteAt(n);
                else
                    files.failAt(k.kind, n);
                const int32_t answer = run();
                files.clearInjection();
                EXPECT_EQ(answer, k.answer) << "kind " << k.kind << (k.shortWrite ? " short" : "") << ", call " << n
                                            << " of " << calls;
            }
        }
    }
};

Bytes largeCat() {
    return catFile({largePage(1, 320, 77), largePage(2, 320, 101), largePage(3, 336, 123), largePage(9, 320, 61)});
}

TEST_F(PlaceSavedPage, EveryFailingCallOfAPlacementIsReported) {
    for (uint32_t flags : {SAVE_PAGE_INSERT, SAVE_PAGE_REPLACE}) {
        for (int32_t page : {1, 2}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + " page " + std::to_string(page));
            failEachCall([&] { return place(largeCat(), flags, page); });
        }
    }
    failEachCall([&] { return place(largeCat(), 0, 1); });  // the size fix alone
}

// The page copy's buffer is the placement's only block, and it is taken
// before anything moves, by a replacement too.
TEST_F(PlaceSavedPage, MoveBufferThatCannotBeAllocated) {
    for (uint32_t flags : {SAVE_PAGE_INSERT, SAVE_PAGE_REPLACE}) {
        korvelFailAllocation(1, 0);
        const int32_t answer = place(largeCat(), flags, 1);
        korvelFailAllocation(0, 0);
        EXPECT_EQ(answer, FLT_ERR_BUFFER_ALLOC) << "flags " << flags;
        EXPECT_EQ(lastLowestWrite, INT32_MAX) << "flags " << flags;
        EXPECT_EQ(files.bytes("cat"), largeCat()) << "flags " << flags;
    }
}

// An insertion at a number beyond the last old page leaves the new page where
// it is, and a replacement of the page right in front of it only removes
// that one: neither copies the page, so neither needs a move buffer, and an
// insertion that moves nothing writes nothing.
TEST_F(PlaceSavedPage, PlacementsThatCopyNothingNeedNoMoveBuffer) {
    struct Case {
        uint32_t flags;
        int32_t page;
        Bytes after;
        bool writesNothing;
    };
    const Bytes whole = largeCat();
    const Bytes withoutThird = catFile({largePage(1, 320, 77), largePage(2, 320, 101), largePage(9, 320, 61)});
    const Case cases[] = {{SAVE_PAGE_INSERT, 4, whole, true},
                          {SAVE_PAGE_INSERT, 9, whole, true},
                          {SAVE_PAGE_INSERT, -1, whole, true},
                          {SAVE_PAGE_REPLACE, 3, withoutThird, false},
                          {SAVE_PAGE_REPLACE, 7, withoutThird, false}};
    for (const Case &c : cases) {
        korvelFailAllocation(1, 0);
        const int32_t answer = place(whole, c.flags, c.page);
        korvelFailAllocation(0, 0);
        EXPECT_EQ(answer, FLT_SUCCESS) << "flags " << c.flags << " page " << c.page;
        EXPECT_EQ(files.bytes("cat"), c.after) << "flags " << c.flags << " page " << c.page;
        if (c.writesNothing) {
            EXPECT_EQ(lastLowestWrite, INT32_MAX) << "flags " << c.flags << " page " << c.page;
        }
    }
}

TEST_F(PlaceSavedPage, WalkFailuresEndThePlacement) {
    const Bytes cut = concat({catFile({smallPage(1), smallPage(2)}), Bytes{'F', 'O', 'R'}});
    const Bytes huge = concat({catFile({smallPage(1), smallPage(2)}), Bytes{'F', 'O', 'R', 'M'}, be32(0xFFFFFFF0u),
                               Bytes{'I', 'L', 'B', 'M'}});
    for (uint32_t flags : {SAVE_PAGE_INSERT, SAVE_PAGE_REPLACE}) {
        EXPECT_EQ(place(cut, flags, 1), FLT_ERR_READ);
        EXPECT_EQ(files.bytes("cat"), cut);
        EXPECT_EQ(place(huge, flags, 1), FLT_ERR_BAD_FORMAT);
        EXPECT_EQ(files.bytes("cat"), huge);
    }
    // A file whose last page does not end it holds no page just written, even
    // where that page starts where the new one was written: the move would
    // cut off what follows it.
    const Bytes trailing = concat({catFile({smallPage(1), smallPage(2)}), chunk("ANNO", Bytes(6, 1))});
    const int32_t secondPage = int32_t(12 + smallPage(1).size());
    for (uint32_t flags : {SAVE_PAGE_INSERT, SAVE_PAGE_REPLACE}) {
        for (int32_t pageStart : {-1, secondPage}) {
            EXPECT_EQ(place(trailing, flags, 1, 0, pageStart), FLT_ERR_BAD_FORMAT) << flags << " " << pageStart;
            EXPECT_EQ(files.bytes("cat"), trailing) << flags << " " << pageStart;
        }
    }
    // No page at all.
    EXPECT_EQ(place(catFile({chunk("ANNO", Bytes(6, 1))}), SAVE_PAGE_INSERT, 1), 0);
}

TEST_F(PlaceSavedPage, NoOptionsRecordAppends) {
    files.put("cat", catFile({smallPage(1), smallPage(2)}));
    Record request(host::SaveRequest::size);
    const int32_t file = runtime::fltOpen("cat", OPEN_READ_WRITE, PERMIT_WRITE);
    int32_t lowestWrite = 0;
    EXPECT_EQ(checked([&] { return filter::placeSavedPage(file, 76, request.data(), nullptr, &lowestWrite); }),
              FLT_SUCCESS);
    runtime::fltClose(file);
    EXPECT_EQ(files.bytes("cat"), catFile({smallPage(1), smallPage(2)}));
}

TEST_F(PlaceSavedPage, EveryFailingCallOfOpeningIsReported) {
    const Bytes cat = catFile({smallPage(1), chunk("ANNO", Bytes{'x'}, false)});  // odd: gets a pad byte
    const Bytes foreign = smallPage(1);
    failEachCall([&] { return open(&cat, 0, 1); });
    failEachCall([&] { return open(&cat, SAVE_PAGE_INSERT, 2); });
    failEachCall([&] { return open(&foreign, 0, 1); });
    failEachCall([&] { return open(nullptr, 0, 1); });
    // A read that fails never leads to the file being replaced.
    files.failAt(MemoryFiles::Read, 1);
    EXPECT_EQ(open(&foreign, 0, 1), FLT_ERR_READ);
    files.clearInjection();
    EXPECT_EQ(files.bytes("f"), foreign);
}

}  // namespace

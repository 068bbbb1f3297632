// fltDeletePage: which page goes, what the file looks like afterwards, the
// refusals, and a failure at every file call of a deletion.
#include <gtest/gtest.h>

#include "filter/exports.h"
#include "host/formats.h"
#include "host/status.h"
#include "tests/pages/cat_fixtures.h"
#include "tests/support/load_capture.h"
#include "tests/support/module_test.h"

namespace {

using namespace testing_support;
namespace FileInfoRecord = host::FileInfoRecord;

class DeletePage : public ModuleTest {
protected:
    int32_t remove(const char *name, int32_t page) {
        Record request = deletePageRequest(name, page, files.ioSettings());
        return checked([&] { return fltDeletePage(request.data()); });
    }
    int32_t remove(const Bytes &file, int32_t page) {
        files.put("cat", file);
        return remove("cat", page);
    }
    const Bytes &result() { return files.bytes("cat"); }

    // The file reads back as a CAT of `pageCount` pages through fltInfo.
    void expectPageCount(uint32_t pageCount) {
        Record out(FileInfoRecord::size);
        ASSERT_EQ(info("cat", 1, out), FLT_SUCCESS);
        EXPECT_EQ(out.get(FileInfoRecord::pageCount), pageCount);
        EXPECT_EQ(out.get(FileInfoRecord::formatCode), uint32_t(FILE_ILBM_CAT_RLE));
    }

    // fltLoad delivers page `page` of "cat" as the small page of this tag.
    void expectLoadedTag(uint32_t page, uint8_t tag) {
        Record bitmap = hostBitmap(16, 1, 1, 0);
        Record options = pageOptions(page);
        Record request = loadRequest("cat", bitmap, files.ioSettings(), options);
        LoadCapture capture;
        capture.attach(request);
        ASSERT_EQ(checked([&] { return fltLoad(request.data()); }), FLT_SUCCESS);
        ASSERT_EQ(capture.rows.size(), 1u);
        EXPECT_EQ(capture.rows[0].bytes[0], tag) << "page " << page;
        EXPECT_EQ(capture.rows[0].bytes[1], uint8_t(~tag)) << "page " << page;
    }
};

const Bytes a = smallPage(0xA1), b = smallPage(0xB2), c = smallPage(0xC3);

TEST_F(DeletePage, EachPageOfThree) {
    struct Case {
        int32_t page;
        uint8_t first, second;  // the tags of the pages left
    };
    const Case cases[] = {{1, 0xB2, 0xC3}, {2, 0xA1, 0xC3},  {3, 0xA1, 0xB2},
                          {-1, 0xA1, 0xB2}, {-3, 0xA1, 0xB2}, {-9999, 0xA1, 0xB2}};
    for (const Case &k : cases) {
        EXPECT_EQ(remove(catFile({a, b, c}), k.page), FLT_SUCCESS) << k.page;
        EXPECT_EQ(result(), catFile({smallPage(k.first), smallPage(k.second)})) << k.page;
        EXPECT_EQ(result().size(), 140u);
        EXPECT_EQ(catSizeOf(result()), 132u);
        expectPageCount(2);
        expectLoadedTag(1, k.first);
        expectLoadedTag(2, k.second);
    }
}

TEST_F(DeletePage, RefusalsLeaveTheFileAsItWas) {
    struct Case {
        const char *what;
        Bytes file;
        int32_t page, answer;
    };
    const Case cases[] = {
        {"page beyond the last", catFile({a, b, c}), 4, FLT_ERR_PAGE_RANGE},
        {"page 0", catFile({a, b, c}), 0, FLT_ERR_PAGE_RANGE},
        {"the only page", catFile({a}), 1, FLT_ERR_LAST_PAGE},
        {"the only page, as the last", catFile({a}), -1, FLT_ERR_LAST_PAGE},
        {"single picture", a, 1, FLT_ERR_BAD_FORMAT},
        {"empty file", {}, 1, FLT_ERR_BAD_FORMAT},
        {"LIST file", group("LIST", "ILBM", {a, b}), 1, FLT_ERR_BAD_FORMAT},
        {"header alone, page 1", catFile({}), 1, FLT_ERR_PAGE_RANGE},
        {"header alone, page 0", catFile({}), 0, FLT_ERR_PAGE_RANGE},
        {"header alone, last page", catFile({}), -1, 0},
        {"members but no page", catFile({chunk("ANNO", Bytes{1, 2, 3, 4}), group("FORM", "8SVX", {})}), -1, 0},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(remove(k.file, k.page), k.answer) << k.what;
        EXPECT_EQ(result(), k.file) << k.what;
    }
}

TEST_F(DeletePage, FilesThatCannotBeOpened) {
    EXPECT_EQ(remove("missing", 1), FLT_ERR_OPEN_WRITE);
    EXPECT_FALSE(files.exists("missing")) << "deleting never creates a file";
    EXPECT_EQ(remove(nullptr, 1), FLT_ERR_NO_FILE_NAME);
    files.put("cat", catFile({a, b}));
    files.failAt(MemoryFiles::Open, 1);
    EXPECT_EQ(remove("cat", 1), FLT_ERR_OPEN_WRITE);
    EXPECT_EQ(result(), catFile({a, b}));
}

// The file is opened once, for reading and writing with writing permitted,
// and never created.
TEST_F(DeletePage, OpensTheFileForReadingAndWriting) {
    files.put("cat", catFile({a, b}));
    files.keepLog = true;
    EXPECT_EQ(remove("cat", 1), FLT_SUCCESS);
    files.keepLog = false;
    EXPECT_EQ(files.logOf("open"), std::vector<std::string>{"open cat 2 128"});
}

// Only -1 is a failed open: a file the host hands out as 0 is edited and
// closed like any other.
TEST_F(DeletePage, FileHandleZero) {
    files.firstHandle = 0;
    files.put("cat", catFile({a, b}));
    files.keepLog = true;
    EXPECT_EQ(remove("cat", 1), FLT_SUCCESS);
    files.keepLog = false;
    EXPECT_EQ(result(), catFile({b}));
    EXPECT_EQ(files.log.back(), "close");
}

TEST_F(DeletePage, MembersThatAreNotPagesStayInFrontOfTheRemainingPages) {
    const Bytes other = group("FORM", "8SVX", {chunk("VHDR", Bytes(20, 5))});
    files.put("cat", catFile({a, other, b, c}));
    EXPECT_EQ(remove("cat", 2), FLT_SUCCESS);
    EXPECT_EQ(result(), catFile({a, other, c}));
    EXPECT_EQ(remove("cat", 1), FLT_SUCCESS);
    EXPECT_EQ(result(), catFile({other, c}));
    EXPECT_EQ(remove("cat", 1), FLT_ERR_LAST_PAGE);
}

// Page N is the page fltInfo reports as page N, also behind a member of odd
// size and its pad byte.
TEST_F(DeletePage, PageNumbersAgreeWithTheLoadWalk) {
    const Bytes wide = simplePage(48, 1, 1), narrow = simplePage(16, 2, 1);
    const Bytes odd = chunk("ANNO", Bytes{'o', 'd', 'd', '!', '!'});
    files.put("cat", catFile({narrow, odd, wide, a}));
    Record out(FileInfoRecord::size);
    ASSERT_EQ(info("cat", 2, out), FLT_SUCCESS);
    ASSERT_EQ(out.get(FileInfoRecord::width), 48u);

    EXPECT_EQ(remove("cat", 2), FLT_SUCCESS);
    EXPECT_EQ(result(), catFile({narrow, odd, a}));
    ASSERT_EQ(info("cat", 2, out), FLT_SUCCESS);
    EXPECT_EQ(out.get(FileInfoRecord::width), 16u);
    EXPECT_EQ(out.get(FileInfoRecord::pageCount), 2u);
}

TEST_F(DeletePage, DamagedMembersAreReportedNotEdited) {
    struct Case {
        const char *what;
        Bytes tail;
        int32_t page, answer;
    };
    const Bytes cut{'F', 'O', 'R', 'M', 0, 0};
    const Bytes huge = concat({Bytes{'F', 'O', 'R', 'M'}, be32(0x80000000u), Bytes{'I', 'L', 'B', 'M'}});
    const Case cases[] = {
        {"cut-short header, last page", cut, -1, FLT_ERR_READ},
        {"cut-short header, page 1", cut, 1, FLT_ERR_PAGE_RANGE},
        {"size of 2^31, last page", huge, -1, FLT_ERR_BAD_FORMAT},
        {"size of 2^31, page 2", huge, 2, FLT_ERR_PAGE_RANGE},
    };
    for (const Case &k : cases) {
        const Bytes file = concat({catFile({a, b, c}), k.tail});
        EXPECT_EQ(remove(file, k.page), k.answer) << k.what;
        EXPECT_EQ(result(), file) << k.what;
    }
}

// Pages of several KB, none a multiple of the 1024-byte move block.
std::vector<Bytes> largePages() {
    return {largePage(1, 320, 77), largePage(2, 320, 101), largePage(3, 336, 123), largePage(4, 320, 3)};
}

TEST_F(DeletePage, LargePagesMoveAcrossEveryBlockBoundary) {
    const std::vector<Bytes> p = largePages();
    ASSERT_GT(p[1].size(), 4000u);
    for (int32_t page = 1; page <= 4; ++page) {
        std::vector<Bytes> left = p;
        left.erase(left.begin() + (page - 1));
        EXPECT_EQ(remove(catFile(p), page), FLT_SUCCESS) << page;
        EXPECT_EQ(result(), catFile(left)) << page;
        expectPageCount(3);
    }
    // One after another down to the last page.
    files.put("cat", catFile(p));
    EXPECT_EQ(remove("cat", 2), FLT_SUCCESS);
    EXPECT_EQ(remove("cat", -1), FLT_SUCCESS);
    EXPECT_EQ(remove("cat", 1), FLT_SUCCESS);
    EXPECT_EQ(result(), catFile({p[2]}));
    EXPECT_EQ(remove("cat", 1), FLT_ERR_LAST_PAGE);
}

// A failing call in the CAT check or in the move answers its own code. In
// the first walk, which counts the pages, it makes a page number of 1 or more
// out of range; a negative one (the last page) gets the walk's failure.
TEST_F(DeletePage, EveryFailingFileCallIsReported) {
    const Bytes before = catFile(largePages());
    struct Case {
        MemoryFiles::Kind kind;
        bool shortWrite;
        int32_t answer;
        int32_t checkCalls;  // of this kind in the CAT check
    };
    const Case cases[] = {{MemoryFiles::Read, false, FLT_ERR_READ, 1},
                          {MemoryFiles::Write, false, FLT_ERR_WRITE, 0},
                          {MemoryFiles::Write, true, FLT_ERR_WRITE, 0},
                          {MemoryFiles::Seek, false, FLT_ERR_SEEK, 1}};
    for (int32_t page : {1, 3, -1}) {
        for (const Case &k : cases) {
            // Page 0 stops after the first walk: the calls of the check and the walk.
            int32_t callsBefore = files.calls(k.kind);
            ASSERT_EQ(remove(before, 0), FLT_ERR_PAGE_RANGE);
            const int32_t walkCalls = files.calls(k.kind) - callsBefore;
            callsBefore = files.calls(k.kind);
            files.keepLog = true;
            files.log.clear();
            ASSERT_EQ(remove(before, page), FLT_SUCCESS);
            files.keepLog = false;
            const int32_t calls = files.calls(k.kind) - callsBefore;
            ASSERT_GT(calls, 0);
            const std::vector<std::string> writes = files.logOf("write");

            for (int32_t n = 1; n <= calls; ++n) {
                // A write of zero bytes (the cut of the file) cannot come out short.
                if (k.shortWrite && writes[size_t(n - 1)] == "write 0") continue;
                files.put("cat", before);
                if (k.shortWrite)
                    files.shortWriteAt(n);
                else
                    files.failAt(k.kind, n);
                const int32_t answer = remove("cat", page);
                files.clearInjection();
                const bool inWalk = n > k.checkCalls && n <= walkCalls;
                EXPECT_EQ(answer, inWalk && page > 0 ? FLT_ERR_PAGE_RANGE : k.answer)
                    << "page " << page << ", kind " << k.kind << (k.shortWrite ? " short" : "") << ", call "
                    << n << " of " << calls;
                if (n <= walkCalls) {
                    EXPECT_EQ(result(), before) << "nothing is edited before the move";
                }
            }
        }
    }
}

// Deleting takes no memory from the kernel library, so a shortage of it
// cannot stop a deletion.
TEST_F(DeletePage, NeedsNoKernelMemory) {
    korvelFailAllocation(1, 1);
    EXPECT_EQ(remove(catFile({a, b, c}), 1), FLT_SUCCESS);
    korvelFailAllocation(0, 0);
    EXPECT_EQ(result(), catFile({b, c}));
}

// A host whose reads hand out less than asked still gets the whole tail
// moved, not a file cut short behind a success.
TEST_F(DeletePage, ReadsInPieces) {
    const Bytes big1 = largePage(1, 320, 77), big2 = largePage(2, 320, 101);
    files.readPiece = 700;
    EXPECT_EQ(remove(catFile({a, big1, big2}), 1), FLT_SUCCESS);
    files.readPiece = 0;
    EXPECT_EQ(result(), catFile({big1, big2}));
}

}  // namespace

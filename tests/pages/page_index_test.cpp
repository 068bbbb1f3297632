// The page walk of CAT files, the in-place region moves and the CAT header:
// the figures of three-page files, members that are not pages, damaged
// members, moves across many blocks, and a failure at every file call.
#include <gtest/gtest.h>

#include <functional>

#include "host/callbacks.h"
#include "host/formats.h"
#include "host/status.h"
#include "pages/page_index.h"
#include "runtime/file_access.h"
#include "tests/pages/cat_fixtures.h"
#include "tests/support/module_test.h"

namespace {

using namespace testing_support;
using Op = std::function<int32_t(int32_t file)>;

class PageIndex : public ModuleTest {
protected:
    // Runs one operation on the in-memory file "f" holding `bytes`, opened
    // for reading and writing as the drivers open it.
    int32_t onFile(const Bytes &bytes, const Op &op) {
        files.put("f", bytes);
        const int32_t file = runtime::fltOpen("f", OPEN_READ_WRITE, PERMIT_WRITE);
        EXPECT_GT(file, 0);
        const int32_t answer = checked([&] { return op(file); });
        runtime::fltClose(file);
        return answer;
    }
    const Bytes &result() { return files.bytes("f"); }

    // The file calls of one kind that `op` makes on `bytes` when nothing fails.
    // Also notes the byte counts of the writes: a zero-byte write (the cut
    // of a file) cannot come out short.
    int32_t callsMade(const Bytes &bytes, const Op &prepare, const Op &op, MemoryFiles::Kind kind,
                      std::vector<int32_t> *writeCounts) {
        files.put("f", bytes);
        const int32_t file = runtime::fltOpen("f", OPEN_READ_WRITE, PERMIT_WRITE);
        if (prepare) prepare(file);
        const int32_t before = files.calls(kind);
        files.log.clear();
        files.keepLog = true;
        EXPECT_EQ(checked([&] { return op(file); }), expectedClean);
        files.keepLog = false;
        runtime::fltClose(file);
        for (const std::string &line : files.log)
            if (line.rfind("write ", 0) == 0) writeCounts->push_back(std::stoi(line.substr(6)));
        return files.calls(kind) - before;
    }

    // Fails each read, write and seek of `op` in turn (and makes each write
    // short): every one must be answered with its own code, never success.
    // `prepare` runs on the open file before any failure is armed.
    void failEachCall(const Bytes &bytes, const Op &op, const Op &prepare = nullptr) {
        struct Case {
            MemoryFiles::Kind kind;
            bool shortWrite;
            int32_t expected;
        };
        const Case cases[] = {{MemoryFiles::Read, false, FLT_ERR_READ},
                              {MemoryFiles::Write, false, FLT_ERR_WRITE},
                              {MemoryFiles::Write, true, FLT_ERR_WRITE},
                              {MemoryFiles::Seek, false, FLT_ERR_SEEK}};
        int32_t total = 0;
        for (const Case &c : cases) {
            std::vector<int32_t> writeCounts;
            const int32_t calls = callsMade(bytes, prepare, op, c.kind, &writeCounts);
            total += calls;
            for (int32_t n = 1; n <= calls; ++n) {
                if (c.shortWrite && writeCounts[size_t(n - 1)] == 0) continue;
                files.put("f", bytes);
                const int32_t file = runtime::fltOpen("f", OPEN_READ_WRITE, PERMIT_WRITE);
                if (prepare) prepare(file);
                if (c.shortWrite)
                    files.shortWriteAt(n);
                else
                    files.failAt(c.kind, n);
                const int32_t answer = checked([&] { return op(file); });
                files.clearInjection();
                runtime::fltClose(file);
                EXPECT_EQ(answer, c.expected) << "kind " << c.kind << (c.shortWrite ? " short" : "")
                                              << ", call " << n << " of " << calls;
            }
        }
        EXPECT_GT(total, 0);
    }
    int32_t expectedClean = FLT_SUCCESS;
};

Bytes threePages() { return catFile({smallPage(0xA1), smallPage(0xB2), smallPage(0xC3)}); }

Bytes slice(const Bytes &b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

// --- findPage ---------------------------------------------------------------

TEST_F(PageIndex, FindsEachPageOfThreeAndTakesTheLastForAnyNumberBeyond) {
    ASSERT_EQ(threePages().size(), 204u);
    struct Case {
        int32_t page, count, start, end;
    };
    const Case cases[] = {{2, 2, 76, 139},  {0, 1, 12, 75},   {1, 1, 12, 75},   {3, 3, 140, 203},
                          {4, 3, 140, 203}, {7, 3, 140, 203}, {-1, 3, 140, 203}, {-5, 3, 140, 203}};
    for (const Case &c : cases) {
        int32_t start = -99, end = -99;
        EXPECT_EQ(onFile(threePages(), [&](int32_t f) { return pages::findPage(f, c.page, &start, &end); }),
                  c.count)
            << "page " << c.page;
        EXPECT_EQ(start, c.start) << "page " << c.page;
        EXPECT_EQ(end, c.end) << "page " << c.page;
    }
}

TEST_F(PageIndex, HeaderAloneHoldsNoPage) {
    for (int32_t page : {1, 0, -1, 5}) {
        int32_t start = 777, end = 555;
        EXPECT_EQ(onFile(catFile({}), [&](int32_t f) { return pages::findPage(f, page, &start, &end); }), 0);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(start, 777) << "start is not touched when no page is found";
    }
}

// The walk steps over members that are not pages, an odd member with its pad
// byte and an empty member, and counts pages exactly as fltInfo does.
TEST_F(PageIndex, MembersThatAreNotPagesAreSteppedOverAsTheLoadWalkDoes) {
    const Bytes a = smallPage(0xA1);
    const Bytes otherForm = group("FORM", "8SVX", {chunk("VHDR", Bytes(20, 3))});
    const Bytes oddAnno = chunk("ANNO", Bytes{'o', 'd', 'd'});  // size 3, then its pad byte
    const Bytes empty = chunk("NAME", {});
    const Bytes b = simplePage(32, 2, 1);  // told apart by its width
    const Bytes file = catFile({a, otherForm, oddAnno, empty, b, smallPage(0xC3)});
    const int32_t bStart = int32_t(12 + a.size() + otherForm.size() + oddAnno.size() + empty.size());

    int32_t start = 0, end = 0;
    EXPECT_EQ(onFile(file, [&](int32_t f) { return pages::findPage(f, 2, &start, &end); }), 2);
    EXPECT_EQ(start, bStart);
    EXPECT_EQ(end, bStart + int32_t(b.size()) - 1);
    EXPECT_EQ(onFile(file, [&](int32_t f) { return pages::findPage(f, -1, &start, &end); }), 3);
    EXPECT_EQ(end, int32_t(file.size()) - 1);

    Record info(host::FileInfoRecord::size);
    ASSERT_EQ(this->info("f", 2, info), FLT_SUCCESS);
    EXPECT_EQ(info.get(host::FileInfoRecord::pageCount), 3u);
    EXPECT_EQ(info.get(host::FileInfoRecord::width), 32u);
}

TEST_F(PageIndex, PageOfOddSizeEndsWithItsPadByte) {
    // A page from another writer whose FORM size is odd, padded behind it.
    Bytes odd = formIlbm({bmhd({}), greyCmap(2), chunk("BODY", Bytes{1, 2}), chunk("ANNO", Bytes{'x'}, false)});
    ASSERT_EQ((uint32_t(odd[7]) & 1), 1u) << "the fixture's FORM size must be odd";
    odd.push_back(0);
    const Bytes file = catFile({odd, smallPage(0xB2)});

    int32_t start = 0, end = 0;
    EXPECT_EQ(onFile(file, [&](int32_t f) { return pages::findPage(f, 1, &start, &end); }), 1);
    EXPECT_EQ(start, 12);
    EXPECT_EQ(end, 12 + int32_t(odd.size()) - 1);
    EXPECT_EQ(onFile(file, [&](int32_t f) { return pages::findPage(f, 2, &start, &end); }), 2);
    EXPECT_EQ(start, 12 + int32_t(odd.size()));
}

TEST_F(PageIndex, DamagedMembersStopTheWalkWithAFailure) {
    struct Case {
        const char *what;
        Bytes tail;
        int32_t lastPageAnswer;
    };
    const Case cases[] = {
        {"header cut short by the end of the file", Bytes{'F', 'O', 'R', 'M', 0}, FLT_ERR_READ},
        {"header of 8 bytes only", concat({Bytes{'A', 'N', 'N', 'O'}, be32(0)}), FLT_ERR_READ},
        {"size of 2^31", concat({Bytes{'F', 'O', 'R', 'M'}, be32(0x80000000u), Bytes{'I', 'L', 'B', 'M'}}),
         FLT_ERR_BAD_FORMAT},
        {"size of 2^32 - 1", concat({Bytes{'A', 'N', 'N', 'O'}, be32(0xFFFFFFFFu), Bytes(4, 0)}),
         FLT_ERR_BAD_FORMAT},
        {"size running past the largest offset",
         concat({Bytes{'A', 'N', 'N', 'O'}, be32(0x7FFFFFF0u), Bytes(4, 0)}), FLT_ERR_BAD_FORMAT},
    };
    for (const Case &c : cases) {
        Bytes file = threePages();
        append(file, c.tail);
        int32_t start = -99, end = -99;
        EXPECT_EQ(onFile(file, [&](int32_t f) { return pages::findPage(f, -1, &start, &end); }),
                  c.lastPageAnswer)
            << c.what;
        EXPECT_EQ(start, -99) << c.what;
        EXPECT_EQ(end, -99) << c.what;
        // The pages in front of the damage are still found.
        EXPECT_EQ(onFile(file, [&](int32_t f) { return pages::findPage(f, 3, &start, &end); }), 3) << c.what;
        EXPECT_EQ(start, 140) << c.what;
    }
}

TEST_F(PageIndex, EveryFailingReadOrSeekOfTheWalkIsReported) {
    int32_t start = 0, end = 0;
    failEachCall(catFile({smallPage(1), chunk("ANNO", Bytes{'a'}), smallPage(2)}), [&](int32_t f) {
        const int32_t count = pages::findPage(f, -1, &start, &end);
        return count == 2 ? FLT_SUCCESS : count;
    });
}

// --- moveRegion -------------------------------------------------------------

std::vector<std::string> readsAndWrites(const std::vector<std::string> &log) {
    std::vector<std::string> out;
    for (const std::string &line : log)
        if (line.rfind("read", 0) == 0 || line.rfind("write", 0) == 0) out.push_back(line);
    return out;
}

TEST_F(PageIndex, ClosingAGapMovesTheTailForwardInBlocksAndCutsTheFile) {
    const Bytes before = patternBytes(5000);
    files.keepLog = true;
    EXPECT_EQ(onFile(before, [](int32_t f) { return pages::moveRegion(f, 2600, 100); }), FLT_SUCCESS);
    EXPECT_EQ(result(), concat({slice(before, 0, 100), slice(before, 2600, 5000)}));
    EXPECT_EQ(readsAndWrites(files.log), (std::vector<std::string>{"read 1024", "write 1024", "read 1024",
                                                                   "write 1024", "read 1024", "write 352",
                                                                   "read 1024", "write 0"}));
}

// Only an empty read ends the tail: a host whose reads come in smaller
// pieces must not have its file cut short. Opening a gap reads each block
// on until it is whole, down to pieces of one byte.
TEST_F(PageIndex, MovesWithReadsInPieces) {
    const Bytes before = patternBytes(5000);
    const Bytes closed = concat({slice(before, 0, 100), slice(before, 2600, 5000)});
    const Bytes opened = concat({slice(before, 0, 2600), slice(before, 100, 5000)});
    for (int32_t piece : {1, 2, 700, 1023}) {
        for (const auto &move : {std::pair<int32_t, int32_t>{2600, 100}, {100, 2600}}) {
            files.readPiece = piece;
            EXPECT_EQ(onFile(before, [&](int32_t f) { return pages::moveRegion(f, move.first, move.second); }),
                      FLT_SUCCESS)
                << piece << ", from " << move.first;
            files.readPiece = 0;
            EXPECT_EQ(result(), move.first > move.second ? closed : opened) << piece << ", from " << move.first;
        }
    }
}

// The last block of a move is the one a loop bound gets wrong: stretches of
// one byte, and of one byte less, exactly and one byte more than whole
// blocks, moved a little (the source and the target overlap) and far.
TEST_F(PageIndex, StretchesAroundTheBlockSizeMoveWhole) {
    for (size_t stretch : {size_t(1), size_t(2), size_t(1023), size_t(1024), size_t(1025), size_t(2049)}) {
        const Bytes before = patternBytes(100 + stretch);
        const Bytes tail = slice(before, 100, before.size());
        for (int32_t distance : {1, 7, 1500}) {
            const int32_t near = 100, far = 100 + distance;
            // The gap keeps what stood there: old bytes, then the zeros the file grew by.
            const size_t kept = std::min(stretch, size_t(distance));
            const Bytes gap = concat({slice(before, 100, 100 + kept), Bytes(size_t(distance) - kept, 0)});
            EXPECT_EQ(onFile(before, [&](int32_t f) { return pages::moveRegion(f, near, far); }), FLT_SUCCESS);
            EXPECT_EQ(result(), concat({slice(before, 0, 100), gap, tail}))
                << "opening by " << distance << ", stretch " << stretch;

            const Bytes spread = concat({slice(before, 0, 100), patternBytes(size_t(distance)), tail});
            EXPECT_EQ(onFile(spread, [&](int32_t f) { return pages::moveRegion(f, far, near); }), FLT_SUCCESS);
            EXPECT_EQ(result(), before) << "closing by " << distance << ", stretch " << stretch;
        }
    }
}

TEST_F(PageIndex, ClosingAGapOfWholeBlocksEndsOnAnEmptyRead) {
    const Bytes before = patternBytes(2148);
    files.keepLog = true;
    EXPECT_EQ(onFile(before, [](int32_t f) { return pages::moveRegion(f, 100, 0); }), FLT_SUCCESS);
    EXPECT_EQ(result(), slice(before, 100, 2148));
    EXPECT_EQ(readsAndWrites(files.log), (std::vector<std::string>{"read 1024", "write 1024", "read 1024",
                                                                   "write 1024", "read 1024", "write 0"}));
}

TEST_F(PageIndex, OpeningAGapCopiesFromTheBack) {
    const Bytes before = patternBytes(5000);
    files.keepLog = true;
    EXPECT_EQ(onFile(before, [](int32_t f) { return pages::moveRegion(f, 100, 2600); }), FLT_SUCCESS);
    EXPECT_EQ(result(), concat({slice(before, 0, 2600), slice(before, 100, 5000)}));
    EXPECT_EQ(files.logOf("read"),
              (std::vector<std::string>{"read 1024", "read 1024", "read 1024", "read 1024", "read 804"}));
}

TEST_F(PageIndex, ShorteningByOneByteAtTheEnd) {
    const Bytes before = patternBytes(3000);
    EXPECT_EQ(onFile(before, [](int32_t f) { return pages::moveRegion(f, 3000, 2999); }), FLT_SUCCESS);
    EXPECT_EQ(result(), slice(before, 0, 2999));
}

TEST_F(PageIndex, TheBytesThatLengthenAFileAreZero) {
    // Whatever the move buffer held before must not reach the file.
    const Bytes before = patternBytes(10);
    EXPECT_EQ(onFile(before, [](int32_t f) { return pages::moveRegion(f, 5, 1500); }), FLT_SUCCESS);
    const Bytes expected = concat({before, Bytes(1490, 0), slice(before, 5, 10)});
    EXPECT_EQ(result(), expected);
    EXPECT_EQ(onFile(before, [](int32_t f) { return pages::moveRegion(f, 10, 2100); }), FLT_SUCCESS);
    EXPECT_EQ(result(), concat({before, Bytes(2090, 0)}));
}

TEST_F(PageIndex, NoMoveTouchesNothing) {
    const int32_t seeks = files.calls(MemoryFiles::Seek);
    EXPECT_EQ(onFile(patternBytes(50), [](int32_t f) { return pages::moveRegion(f, 20, 20); }), FLT_SUCCESS);
    EXPECT_EQ(result(), patternBytes(50));
    EXPECT_EQ(files.calls(MemoryFiles::Seek), seeks);
}

TEST_F(PageIndex, MovesTakeNoMemoryFromTheKernelLibrary) {
    const Bytes before = patternBytes(5000);
    const Bytes closed = concat({slice(before, 0, 100), slice(before, 2600, 5000)});
    const Bytes opened = concat({slice(before, 0, 2600), slice(before, 100, 5000)});
    for (const auto &move : {std::pair<int32_t, int32_t>{2600, 100}, {100, 2600}}) {
        const int32_t allocations = korvelAllocationCount();
        korvelFailAllocation(1, 1);
        EXPECT_EQ(onFile(before, [&](int32_t f) { return pages::moveRegion(f, move.first, move.second); }),
                  FLT_SUCCESS);
        korvelFailAllocation(0, 0);
        EXPECT_EQ(korvelAllocationCount(), allocations);
        EXPECT_EQ(result(), move.first > move.second ? closed : opened);
    }
}

TEST_F(PageIndex, EveryFailingCallOfAMoveIsReported) {
    failEachCall(patternBytes(5000), [](int32_t f) { return pages::moveRegion(f, 2600, 100); });
    failEachCall(patternBytes(5000), [](int32_t f) { return pages::moveRegion(f, 100, 2600); });
    // Growing the file alone, with nothing behind `from` to copy.
    failEachCall(patternBytes(10), [](int32_t f) { return pages::moveRegion(f, 10, 2100); });
}

// A failed save puts an existing CAT file back only while the placement has
// written nothing below the file's old end: the lowest offset a move wrote
// to or cut at must be noted, also for a write that failed (it may have
// stored part of its bytes), or a restore would cut off moved pages.
TEST_F(PageIndex, MovesNoteTheLowestOffsetTheyWriteOrCut) {
    struct Case {
        const char *what;
        size_t length;
        int32_t from, to, lowestBefore;
        MemoryFiles::Kind failing;  // the first call of this kind fails; KindCount: none
        int32_t answer, lowest;
    };
    const Case cases[] = {
        {"closing", 5000, 2600, 100, INT32_MAX, MemoryFiles::KindCount, FLT_SUCCESS, 100},
        {"closing, a lower offset noted before", 5000, 2600, 100, 50, MemoryFiles::KindCount, FLT_SUCCESS, 50},
        {"closing with nothing to copy, the cut alone", 3000, 3000, 2999, INT32_MAX, MemoryFiles::KindCount,
         FLT_SUCCESS, 2999},
        {"closing, its first write failing", 5000, 2600, 100, INT32_MAX, MemoryFiles::Write, FLT_ERR_WRITE, 100},
        {"opening", 5000, 100, 2600, INT32_MAX, MemoryFiles::KindCount, FLT_SUCCESS, 2600},
        {"opening beyond the old end", 5000, 4990, 6000, INT32_MAX, MemoryFiles::KindCount, FLT_SUCCESS, 5000},
        {"opening with nothing to copy, growing alone", 10, 10, 2100, INT32_MAX, MemoryFiles::KindCount,
         FLT_SUCCESS, 10},
        {"opening, its first write failing", 5000, 100, 2600, INT32_MAX, MemoryFiles::Write, FLT_ERR_WRITE, 5000},
    };
    for (const Case &c : cases) {
        int32_t lowest = c.lowestBefore;
        const int32_t answer = onFile(patternBytes(c.length), [&](int32_t f) {
            if (c.failing != MemoryFiles::KindCount) files.failAt(c.failing, 1);
            const int32_t moved = pages::moveRegion(f, c.from, c.to, &lowest);
            files.clearInjection();
            return moved;
        });
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(lowest, c.lowest) << c.what;
    }
}

TEST_F(PageIndex, FailingReadNeverReachesTheWriteAsANegativeCount) {
    files.keepLog = true;
    files.failAt(MemoryFiles::Read, 2);
    EXPECT_EQ(onFile(patternBytes(5000), [](int32_t f) { return pages::moveRegion(f, 2600, 100); }),
              FLT_ERR_READ);
    for (const std::string &line : files.log) EXPECT_EQ(line.find("write -"), std::string::npos) << line;
    EXPECT_EQ(readsAndWrites(files.log), (std::vector<std::string>{"read 1024", "write 1024", "read 1024"}));
}

// --- checkCatHeader, writeCatHeader, fixCatSize ------------------------------

TEST_F(PageIndex, RecognisesOnlyFilesThatBeginWithCat) {
    struct Case {
        const char *what;
        Bytes bytes;
        int32_t answer;
    };
    const Case cases[] = {
        {"header alone", catFile({}), FLT_SUCCESS},
        {"three pages", threePages(), FLT_SUCCESS},
        {"single picture", smallPage(1), FLT_ERR_BAD_FORMAT},
        {"empty", {}, FLT_ERR_BAD_FORMAT},
        {"too short for the header", Bytes{'C', 'A', 'T', ' ', 0, 0}, FLT_ERR_BAD_FORMAT},
        {"LIST", group("LIST", "ILBM", {smallPage(1)}), FLT_ERR_BAD_FORMAT},
        {"CAT without its space", concat({Bytes{'C', 'A', 'T', 'S'}, be32(4), Bytes{'I', 'L', 'B', 'M'}}),
         FLT_ERR_BAD_FORMAT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(onFile(c.bytes, [](int32_t f) { return pages::checkCatHeader(f); }), c.answer) << c.what;
    // Handed out in pieces, the header is read on until it is whole.
    for (int32_t piece : {1, 5, 11}) {
        files.readPiece = piece;
        uint8_t header[12] = {};
        EXPECT_EQ(onFile(threePages(), [&](int32_t f) { return pages::checkCatHeader(f, header); }), FLT_SUCCESS)
            << piece;
        files.readPiece = 0;
        EXPECT_EQ(Bytes(header, header + 12), slice(threePages(), 0, 12)) << piece;
    }
    failEachCall(catFile({}), [](int32_t f) { return pages::checkCatHeader(f); });
}

TEST_F(PageIndex, CatHeaderOnAnEmptyFileLeavesThePositionAtItsEnd) {
    int32_t position = -1;
    EXPECT_EQ(onFile({}, [&](int32_t f) {
                  const int32_t answer = pages::writeCatHeader(f);
                  position = runtime::fltSeek(f, 0, SEEK_FROM_CURRENT);
                  return answer;
              }),
              FLT_SUCCESS);
    EXPECT_EQ(result(), (Bytes{'C', 'A', 'T', ' ', 0, 0, 0, 0, 'I', 'L', 'B', 'M'}));
    EXPECT_EQ(position, 12);
}

TEST_F(PageIndex, CatHeaderReturnsToThePositionItWasCalledAt) {
    const Bytes before = patternBytes(100);
    int32_t position = -1;
    EXPECT_EQ(onFile(before, [&](int32_t f) {
                  runtime::fltSeek(f, 40, SEEK_FROM_START);
                  const int32_t answer = pages::writeCatHeader(f);
                  position = runtime::fltSeek(f, 0, SEEK_FROM_CURRENT);
                  return answer;
              }),
              FLT_SUCCESS);
    EXPECT_EQ(result(), concat({Bytes{'C', 'A', 'T', ' ', 0, 0, 0, 0, 'I', 'L', 'B', 'M'}, slice(before, 12, 100)}));
    EXPECT_EQ(position, 40);
    failEachCall(before, [](int32_t f) { return pages::writeCatHeader(f); },
                 [](int32_t f) { return runtime::fltSeek(f, 40, SEEK_FROM_START); });
}

TEST_F(PageIndex, CatSizeIsTheLengthMinusEightAndTheLengthStaysEven) {
    struct Case {
        size_t length;
        size_t newLength;
        uint32_t size;
    };
    for (const Case &c : {Case{77, 78, 70}, Case{76, 76, 68}, Case{12, 12, 4}}) {
        Bytes before = concat({Bytes{'C', 'A', 'T', ' ', 9, 9, 9, 9, 'I', 'L', 'B', 'M'}, patternBytes(c.length - 12)});
        EXPECT_EQ(onFile(before, [](int32_t f) { return pages::fixCatSize(f); }), FLT_SUCCESS) << c.length;
        Bytes expected = before;
        expected.resize(c.newLength, 0);
        std::copy_n(be32(c.size).begin(), 4, expected.begin() + 4);
        EXPECT_EQ(result(), expected) << c.length;
    }
    EXPECT_EQ(onFile(Bytes{'C', 'A', 'T'}, [](int32_t f) { return pages::fixCatSize(f); }), FLT_ERR_BAD_FORMAT);
    failEachCall(concat({catFile({}), Bytes{7}}), [](int32_t f) { return pages::fixCatSize(f); });
}

}  // namespace

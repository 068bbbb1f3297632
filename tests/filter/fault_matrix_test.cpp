// Failing hosts: for every export and a set of pictures, each allocation,
// open, read, write and seek fails in turn, and each write and each read
// comes up short in turn (a host may hand a file out in pieces). Whatever
// fails, no kernel block may leak and no file may stay open (the fixture
// checks both after every call), and an answer of success must mean the
// failure did not matter: the result equals the undisturbed run's. Short
// reads must not matter at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "host/formats.h"
#include "host/status.h"
#include "tests/support/iff_builder.h"
#include "tests/support/load_capture.h"
#include "tests/support/module_test.h"
#include "tests/support/save_host.h"

namespace {

using namespace testing_support;
namespace FileInfoRecord = host::FileInfoRecord;

struct Picture {
    std::string name;
    uint16_t width, height;
    uint8_t planes;
    bool compressed, withCmap;
    uint32_t camgMode;
};

// A page whose rows hold runs and noise, so that both kinds of ByteRun1 run
// occur.
Bytes page(const Picture &p, uint32_t seed) {
    BitmapHeader h;
    h.width = p.width;
    h.height = p.height;
    h.planes = p.planes;
    h.compression = p.compressed ? 1 : 0;
    std::vector<Bytes> chunks{bmhd(h)};
    if (p.camgMode) chunks.push_back(camg(p.camgMode));
    if (p.withCmap) chunks.push_back(greyCmap(p.planes <= 8 ? 1 << p.planes : 16));
    Bytes body;
    uint32_t x = seed * 2654435761u + 1;
    for (int y = 0; y < p.height; ++y) {
        Bytes row(static_cast<size_t>(planeRowBytes(p.width) * p.planes));
        for (size_t i = 0; i < row.size(); ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            row[i] = (x & 0x30) ? uint8_t(y * 37) : uint8_t(x >> 8);
        }
        append(body, p.compressed ? byteRun1(row) : row);
    }
    chunks.push_back(chunk("BODY", body));
    return formIlbm(chunks);
}

bool hasPalette(const Picture &p) { return p.planes <= 8 && !(p.camgMode & 0x800); }

int32_t rowBytesOf(const Picture &p) { return hostRowSize(p.width, p.camgMode & 0x800 ? 24 : p.planes); }

const std::vector<Picture> &pictures() {
    static const std::vector<Picture> all{
        {"palette4-raw", 21, 5, 4, false, true, 0},
        {"palette8-rle", 37, 4, 8, true, true, 0},
        {"palette3-nocmap-rle", 18, 3, 3, true, false, 0},
        {"ham6-rle", 19, 4, 6, true, true, 0x800},
        {"ham8-raw", 25, 3, 8, false, true, 0x800},
        {"rgb24-raw", 9, 3, 24, false, false, 0},
        {"rgb24-rle", 13, 4, 24, true, false, 0},
    };
    return all;
}

// A CAT file of three pages of different kinds, a non-page member between.
Bytes catFile() {
    const auto &p = pictures();
    return group("CAT ", "ILBM", {page(p[1], 1), chunk("TEXT", Bytes{'n', 'o', 't', 'e'}), page(p[3], 2), page(p[5], 3)});
}

// What one export call produced, for comparison with the undisturbed run.
struct Outcome {
    int32_t answer = 0;
    Bytes file;  // the file the call works on, after the call
    std::vector<Bytes> rows;
    std::vector<int32_t> rowFlags;
    Bytes fileInfo;
    Bytes palette;
    uint32_t colorOrder = 0, rowOrder = 0;

    bool sameResultAs(const Outcome &o) const {
        return file == o.file && rows == o.rows && rowFlags == o.rowFlags && fileInfo == o.fileInfo &&
               palette == o.palette && colorOrder == o.colorOrder && rowOrder == o.rowOrder;
    }
};

enum class Fault { Allocation, Open, Read, Write, Seek, ShortWrite, ShortRead };
const char *faultName(Fault f) {
    switch (f) {
    case Fault::Allocation: return "allocation";
    case Fault::Open: return "open";
    case Fault::Read: return "read";
    case Fault::Write: return "write";
    case Fault::Seek: return "seek";
    case Fault::ShortWrite: return "short write";
    case Fault::ShortRead: return "short read";
    }
    return "?";
}

class FaultMatrix : public ModuleTest {
protected:
    using Operation = std::function<Outcome()>;

    // Counts the operation's calls of each kind undisturbed, then fails each
    // one in turn. `setup` restores the files before every run.
    void matrix(const std::string &label, const std::function<void()> &setup, const Operation &operation) {
        SCOPED_TRACE(label);
        setup();
        const int32_t allocationsBefore = korvelAllocationCount();
        int32_t before[MemoryFiles::KindCount];
        for (int k = 0; k < MemoryFiles::KindCount; ++k) before[k] = files.calls(MemoryFiles::Kind(k));
        const Outcome clean = operation();
        ASSERT_EQ(clean.answer, FLT_SUCCESS) << "the undisturbed run must succeed";
        const int32_t allocations = korvelAllocationCount() - allocationsBefore;
        int32_t counts[MemoryFiles::KindCount];
        for (int k = 0; k < MemoryFiles::KindCount; ++k) counts[k] = files.calls(MemoryFiles::Kind(k)) - before[k];

        const struct {
            Fault fault;
            int32_t count;
        } plan[] = {{Fault::Allocation, allocations},         {Fault::Open, counts[MemoryFiles::Open]},
                    {Fault::Read, counts[MemoryFiles::Read]},   {Fault::Write, counts[MemoryFiles::Write]},
                    {Fault::Seek, counts[MemoryFiles::Seek]},   {Fault::ShortWrite, counts[MemoryFiles::Write]},
                    {Fault::ShortRead, counts[MemoryFiles::Read]}};
        if (std::getenv("FAULT_MATRIX_COUNTS"))  // how many runs each row makes
            std::fprintf(stderr, "%s: %d allocations, %d opens, %d reads, %d writes, %d seeks\n", label.c_str(),
                         allocations, counts[0], counts[1], counts[2], counts[3]);
        for (const auto &row : plan) {
            for (int32_t n = 1; n <= row.count; ++n) {
                SCOPED_TRACE(std::string(faultName(row.fault)) + " " + std::to_string(n) + " of " +
                             std::to_string(row.count));
                setup();
                inject(row.fault, n);
                const Outcome got = operation();
                korvelFailAllocation(0, 0);
                files.clearInjection();
                // A short read is no failure: the module reads on.
                if (row.fault == Fault::ShortRead) {
                    EXPECT_EQ(got.answer, FLT_SUCCESS);
                }
                if (got.answer == FLT_SUCCESS) {
                    EXPECT_TRUE(got.sameResultAs(clean)) << "a failure that changed the result was reported as success";
                }
                checkAfterFailure(got);
            }
        }
        // A host that hands every read out in pieces, down to single bytes,
        // gets what a host of whole reads gets.
        for (int32_t piece : {1, 5, 11}) {
            SCOPED_TRACE("reads in pieces of " + std::to_string(piece));
            setup();
            files.readPiece = piece;
            const Outcome got = operation();
            files.readPiece = 0;
            EXPECT_EQ(got.answer, FLT_SUCCESS);
            EXPECT_TRUE(got.sameResultAs(clean));
        }
    }

    void inject(Fault f, int32_t n) {
        switch (f) {
        case Fault::Allocation: korvelFailAllocation(n, 0); break;
        case Fault::Open: files.failAt(MemoryFiles::Open, n); break;
        case Fault::Read: files.failAt(MemoryFiles::Read, n); break;
        case Fault::Write: files.failAt(MemoryFiles::Write, n); break;
        case Fault::Seek: files.failAt(MemoryFiles::Seek, n); break;
        case Fault::ShortWrite: files.shortWriteAt(n); break;
        case Fault::ShortRead: files.shortReadAt(n); break;
        }
    }

    // Records the host keeps untouched when a call fails.
    std::function<void(const Outcome &)> checkAfterFailure = [](const Outcome &) {};

    Outcome info(const std::string &name, uint32_t pageNumber) {
        Outcome o;
        Record out(FileInfoRecord::size, 0xEE);
        o.answer = ModuleTest::info(name, pageNumber, out);
        o.fileInfo = out.bytes();
        return o;
    }

    Outcome load(const std::string &name, uint32_t pageNumber, int32_t rowBytes, bool withPalette) {
        Outcome o;
        Record bitmap = hostBitmap(0, 0, 0, 0xEEEE);
        bitmap.set(host::HostBitmap::colorOrder, 0xEEEE);
        Record options = pageOptions(pageNumber);
        Record request = loadRequest(name.c_str(), bitmap, files.ioSettings(), options);
        LoadCapture capture;
        capture.rowBytes = rowBytes;
        capture.attach(request);
        const Bytes requestBefore = request.bytes();
        const int32_t paletteCalls = korvelPaletteCalls();
        o.answer = checked([&] { return fltLoad(request.data()); });
        for (const CapturedRow &r : capture.rows) {
            o.rows.push_back(r.bytes);
            o.rowFlags.push_back(r.flags);
        }
        int32_t count = 0;
        if (korvelPaletteCalls() != paletteCalls)
            if (const uint8_t *p = korvelBitmapPalette(bitmap.data(), &count)) o.palette.assign(p, p + count * 4);
        EXPECT_EQ(request.bytes(), requestBefore) << "the module writes no field of a LoadRequest";
        // The bitmap gets its codes after its palette: a load that failed
        // before handing over a palette has not touched them either.
        if (o.answer != FLT_SUCCESS && withPalette && korvelPaletteCalls() == paletteCalls) {
            EXPECT_EQ(bitmap.get(host::HostBitmap::colorOrder), 0xEEEEu);
            EXPECT_EQ(bitmap.get(host::HostBitmap::rowOrder), 0xEEEEu);
        }
        o.colorOrder = bitmap.get(host::HostBitmap::colorOrder);
        o.rowOrder = bitmap.get(host::HostBitmap::rowOrder);
        return o;
    }

    Outcome save(const std::string &name, int32_t formatCode, uint32_t width, uint32_t height, int32_t bits,
                 uint32_t optionFlags, int32_t pageNumber) {
        Outcome o;
        SaveHost saver(width, height, bits);
        saver.randomise(width * 31 + height * 7 + uint32_t(bits));
        Record options = saveOptions(optionFlags, pageNumber);
        Record request = saver.request(name.c_str(), formatCode, files.ioSettings(), &options);
        Bytes requestBefore = request.bytes();
        o.answer = checked([&] { return fltSave(request.data()); });
        // Of the request, only the flags word may change (the saved page's
        // flags are merged into it).
        Bytes requestAfter = request.bytes();
        for (uint32_t i = 0; i < 4; ++i) requestBefore[host::SaveRequest::flags + i] = requestAfter[host::SaveRequest::flags + i] = 0;
        EXPECT_EQ(requestAfter, requestBefore);
        EXPECT_EQ(saver.prepareCalls.size(), saver.finishCalls.size()) << "every prepare needs its finish";
        if (files.exists(name)) o.file = files.bytes(name);
        return o;
    }

    Outcome deletePage(const std::string &name, int32_t pageNumber) {
        Outcome o;
        Record request = deletePageRequest(name.c_str(), pageNumber, files.ioSettings());
        const Bytes requestBefore = request.bytes();
        o.answer = checked([&] { return fltDeletePage(request.data()); });
        EXPECT_EQ(request.bytes(), requestBefore) << "the module writes no field of a DeletePageRequest";
        if (files.exists(name)) o.file = files.bytes(name);
        return o;
    }
};

TEST_F(FaultMatrix, InfoOnEveryKindOfPicture) {
    // A failed query leaves the host's record as it was.
    checkAfterFailure = [](const Outcome &o) {
        if (o.answer != FLT_SUCCESS) {
            EXPECT_EQ(o.fileInfo, Bytes(FileInfoRecord::size, 0xEE));
        }
    };
    for (const Picture &p : pictures()) {
        const Bytes file = page(p, 7);
        matrix("info " + p.name, [&] { files.put("pic", file); }, [&] { return info("pic", 1); });
    }
    const Bytes cat = catFile();
    for (uint32_t pageNumber : {1u, 2u, 3u})
        matrix("info cat page " + std::to_string(pageNumber), [&] { files.put("cat", cat); },
               [&] { return info("cat", pageNumber); });
}

TEST_F(FaultMatrix, LoadOnEveryKindOfPicture) {
    for (const Picture &p : pictures()) {
        const Bytes file = page(p, 11);
        matrix("load " + p.name, [&] { files.put("pic", file); }, [&] { return load("pic", 1, rowBytesOf(p), hasPalette(p)); });
    }
    const Bytes cat = catFile();
    const Picture *onPage[] = {&pictures()[1], &pictures()[3], &pictures()[5]};
    for (uint32_t pageNumber : {1u, 2u, 3u})
        matrix("load cat page " + std::to_string(pageNumber), [&] { files.put("cat", cat); },
               [&] {
                   const Picture &p = *onPage[pageNumber - 1];
                   return load("cat", pageNumber, rowBytesOf(p), hasPalette(p));
               });
}

TEST_F(FaultMatrix, SaveSinglePictures) {
    const struct {
        int32_t formatCode;
        uint32_t width, height;
        int32_t bits;
    } cases[] = {{FILE_ILBM_RLE, 23, 4, 4}, {FILE_ILBM_RAW, 17, 3, 8}, {FILE_ILBM_RLE, 11, 3, 24},
                 {FILE_ILBM_RAW, 9, 2, 1}};
    for (const auto &c : cases) {
        const std::string label = "save " + std::to_string(c.formatCode) + " " + std::to_string(c.bits) + " bits";
        matrix(label, [&] { files.remove("out"); },
               [&] { return save("out", c.formatCode, c.width, c.height, c.bits, 0, 1); });
        // Over an existing file too.
        matrix(label + " over a file", [&] { files.put("out", catFile()); },
               [&] { return save("out", c.formatCode, c.width, c.height, c.bits, 0, 1); });
    }
}

TEST_F(FaultMatrix, SavePagesOfCatFiles) {
    const struct {
        const char *label;
        int32_t formatCode;
        uint32_t optionFlags;
        int32_t pageNumber;
        int32_t bits;
        bool existing;
    } cases[] = {
        {"new file", FILE_ILBM_CAT_RLE, 0, 1, 4, false},
        {"append", FILE_ILBM_CAT_RAW, 0, 2, 8, true},
        {"plain append, which rewrites the header", FILE_ILBM_CAT_RLE, 0, 1, 3, true},
        {"insert in front of page 1", FILE_ILBM_CAT_RLE, host::SAVE_PAGE_INSERT, 1, 24, true},
        {"insert in front of page 3", FILE_ILBM_CAT_RAW, host::SAVE_PAGE_INSERT, 3, 2, true},
        {"replace page 2", FILE_ILBM_CAT_RLE, host::SAVE_PAGE_REPLACE, 2, 6, true},
        {"replace the last page", FILE_ILBM_CAT_RAW, host::SAVE_PAGE_REPLACE, -1, 1, true},
    };
    const Bytes cat = catFile();
    for (const auto &c : cases)
        matrix(std::string("save page: ") + c.label,
               [&] {
                   if (c.existing) files.put("cat", cat);
                   else files.remove("cat");
               },
               [&] { return save("cat", c.formatCode, 14, 3, c.bits, c.optionFlags, c.pageNumber); });
}

TEST_F(FaultMatrix, DeletePages) {
    // A failure in the middle of moving bytes cannot be undone, so the file
    // may be left half edited; what matters is that it is not reported as
    // success.
    const Bytes cat = catFile();
    for (int32_t pageNumber : {1, 2, 3, -1})
        matrix("delete page " + std::to_string(pageNumber), [&] { files.put("cat", cat); },
               [&] { return deletePage("cat", pageNumber); });
    // A big page behind the deleted one, so that the move takes several blocks.
    const Picture big{"big", 200, 30, 8, false, true, 0};
    const Bytes longCat = group("CAT ", "ILBM", {page(pictures()[0], 5), page(big, 6), page(pictures()[2], 7)});
    matrix("delete page 1 of a long file", [&] { files.put("cat", longCat); },
           [&] { return deletePage("cat", 1); });
}

}  // namespace

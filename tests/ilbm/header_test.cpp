// Recognising files, walking CAT pages and reading page headers, through fltInfo.
#include <gtest/gtest.h>

#include "host/formats.h"
#include "host/status.h"
#include "tests/support/iff_builder.h"
#include "tests/support/module_test.h"

namespace {

using namespace testing_support;
namespace FileInfoRecord = host::FileInfoRecord;

class Header : public ModuleTest {
protected:
    // Puts the file in place and starts from a fresh record, so field() and name() cannot show
    // what an earlier call left behind.
    int32_t describe(const Bytes &file, uint32_t page = 1) {
        files.put("pic", file);
        out = Record(FileInfoRecord::size);
        return info("pic", page, out);
    }
    int32_t field(uint32_t offset) const { return out.getSigned(offset); }
    std::string name() const { return out.text(FileInfoRecord::compressionName, 20); }

    Record out{FileInfoRecord::size};
};

// Builds a page two rows high: BMHD, then the extra chunks in the order given, then BODY. The
// order matters, because a CMAP in front of BMHD is not seen.
Bytes page(uint16_t width, uint8_t planes, std::vector<Bytes> extra = {}, uint8_t compression = 0,
           uint8_t masking = 0) {
    BitmapHeader h;
    h.width = width;
    h.height = 2;
    h.planes = planes;
    h.compression = compression;
    h.masking = masking;
    std::vector<Bytes> chunks{bmhd(h)};
    for (Bytes &e : extra) chunks.push_back(e);
    // Four bytes whatever the width and planes say, as describing a page succeeds even with an
    // empty BODY. The length is even and BODY comes last, so its data starts 4 bytes before the
    // file's end, which RowSizesOfTheDescriptor counts on.
    chunks.push_back(chunk("BODY", Bytes(4, 0)));
    return formIlbm(chunks);
}

Bytes catOf(std::vector<Bytes> members) { return group("CAT ", "ILBM", members); }

// A lone FORM answers each number tried, 0 and 5 included, as page 1 without an error. The format
// code is the RLE one although page() writes compression 0 here.
TEST_F(Header, SingleFormIsAlwaysPageOneOfOne) {
    for (uint32_t asked : {0u, 1u, 3u, 5u}) {
        ASSERT_EQ(describe(page(16, 1, {greyCmap(2)}), asked), FLT_SUCCESS);
        EXPECT_EQ(field(FileInfoRecord::pageNumber), 1);
        EXPECT_EQ(field(FileInfoRecord::pageCount), 1);
        EXPECT_EQ(field(FileInfoRecord::formatCode), FILE_ILBM_RLE);
    }
}

// A number outside the CAT is moved to the nearest page: 0 gives page 1, and 7 gives page 3.
// 0xFFFFFFFF must count as unsigned to end at page 3 too. The widths differ so that they tell
// which page was really read.
TEST_F(Header, CatPagesAreCountedAndTheAskedOneDescribed) {
    const Bytes cat = catOf({page(16, 1), page(32, 2), page(48, 3)});
    struct Case {
        uint32_t asked;
        int32_t pageNumber, width;
    } cases[] = {{0, 1, 16}, {1, 1, 16}, {2, 2, 32}, {3, 3, 48}, {7, 3, 48}, {0xFFFFFFFF, 3, 48}};
    for (const Case &c : cases) {
        ASSERT_EQ(describe(cat, c.asked), FLT_SUCCESS) << c.asked;
        EXPECT_EQ(field(FileInfoRecord::pageNumber), c.pageNumber);
        EXPECT_EQ(field(FileInfoRecord::pageCount), 3);
        EXPECT_EQ(field(FileInfoRecord::width), c.width);
        EXPECT_EQ(field(FileInfoRecord::formatCode), FILE_ILBM_CAT_RLE);
    }
}

// Page numbers count only the ILBM forms: the page 24 pixels wide is the second member, yet
// answers as page 1 of 1. A CAT whose members are no pages and one without members both give
// FLT_ERR_NO_PAGES.
TEST_F(Header, MembersThatAreNotPagesAreSteppedOver) {
    const Bytes cat = catOf({group("FORM", "8SVX", {chunk("VHDR", Bytes(20, 0))}), page(24, 2),
                             chunk("JUNK", {1, 2, 3})});
    ASSERT_EQ(describe(cat, 1), FLT_SUCCESS);
    EXPECT_EQ(field(FileInfoRecord::pageCount), 1);
    EXPECT_EQ(field(FileInfoRecord::width), 24);
    EXPECT_EQ(describe(catOf({chunk("JUNK", {1}), group("FORM", "8SVX", {})})), FLT_ERR_NO_PAGES);
    EXPECT_EQ(describe(catOf({})), FLT_ERR_NO_PAGES);
}

TEST_F(Header, FileLevelRefusals) {
    Bytes extraByte = page(16, 1);
    extraByte.push_back(0);
    // Byte 7 is the low byte of the big-endian size field. It holds 44 here (type 4, BMHD 28, BODY
    // 12), so taking 2 away needs no borrow.
    Bytes wrongSize = page(16, 1);
    wrongSize[7] -= 2;
    // The file header is 12 bytes, so 11 are a failed read. The cut CAT's size field of 10 fits
    // its 18 bytes, which leaves the 6 bytes of its member's header as the only thing wrong. A
    // member size of 2^32-1 would round up to 0; it is refused although the page in front of it is
    // good.
    struct Case {
        const char *what;
        Bytes file;
        int32_t answer;
    } cases[] = {
        {"11 bytes", Bytes(11, 'F'), FLT_ERR_READ},
        {"empty", {}, FLT_ERR_READ},
        {"one byte behind the FORM", extraByte, FLT_ERR_BAD_FORMAT},
        {"size short of the file", wrongSize, FLT_ERR_BAD_FORMAT},
        {"LIST", group("LIST", "ILBM", {page(16, 1)}), FLT_ERR_UNSUPPORTED},
        {"FORM of another type", group("FORM", "PBM ", {chunk("BMHD", Bytes(20, 0))}), FLT_ERR_BAD_FORMAT},
        // The chunks of a whole page, but not in an ILBM: refused for its type, not for what it holds.
        {"FORM of another type holding a page", group("FORM", "PBM ", {bmhd(BitmapHeader{}), greyCmap(2),
                                                                      chunk("BODY", Bytes(2, 0))}),
         FLT_ERR_BAD_FORMAT},
        {"unknown identifier", group("PROP", "ILBM", {}), FLT_ERR_BAD_FORMAT},
        {"CAT member cut inside its header", concat({Bytes{'C', 'A', 'T', ' ', 0, 0, 0, 10},
                                                     Bytes{'I', 'L', 'B', 'M', 'F', 'O', 'R', 'M', 0, 0}}),
         FLT_ERR_READ},
        // Behind the last member, 4 bytes are too few for a member header.
        {"CAT with 4 stray bytes behind its last member", catOf({page(16, 1), Bytes(4, 0)}), FLT_ERR_READ},
        {"CAT member of 2^31 bytes", catOf({chunkWithSize("JUNK", 0x80000000u, Bytes(4, 0))}), FLT_ERR_BAD_FORMAT},
        {"CAT member of 2^32-1 bytes", catOf({page(16, 1), chunkWithSize("JUNK", 0xFFFFFFFFu, Bytes(8, 0))}),
         FLT_ERR_BAD_FORMAT},
    };
    for (const Case &c : cases) EXPECT_EQ(describe(c.file), c.answer) << c.what;
}

TEST_F(Header, PageLevelRefusals) {
    BitmapHeader h;
    h.planes = 1;
    const Bytes body = chunk("BODY", {0, 0});
    // Works on a copy of h, so the plane count of one row does not reach the next.
    auto withPlanes = [&](uint8_t planes, std::vector<Bytes> extra) {
        BitmapHeader p = h;
        p.planes = planes;
        std::vector<Bytes> chunks{bmhd(p)};
        for (Bytes &e : extra) chunks.push_back(e);
        chunks.push_back(body);
        return formIlbm(chunks);
    };
    // A page without BMHD fails as a read, while a missing BODY is a bad format. BMHD must be in
    // capitals, unlike cmap, camg and body, which ColourOrderBitsAndNames shows accepted in lower
    // case. A size of 2^31-1 is odd, so its pad would raise it to 2^31.
    struct Case {
        const char *what;
        Bytes file;
        int32_t answer;
    } cases[] = {
        {"no BMHD", formIlbm({chunk("ANNO", {1, 2}), body}), FLT_ERR_READ},
        {"lower-case bmhd", formIlbm({chunk("bmhd", Bytes(20, 0)), body}), FLT_ERR_READ},
        {"BMHD cut short", formIlbm({chunkWithSize("BMHD", 20, Bytes(10, 0))}), FLT_ERR_READ},
        {"no BODY", formIlbm({bmhd(h), greyCmap(2)}), FLT_ERR_BAD_FORMAT},
        {"16 planes", withPlanes(16, {}), FLT_ERR_UNSUPPORTED},
        {"24 planes with CMAP", withPlanes(24, {greyCmap(2)}), FLT_ERR_UNSUPPORTED},
        {"9 planes with CMAP", withPlanes(9, {greyCmap(2)}), FLT_ERR_UNSUPPORTED},
        {"HAM of 10 planes", withPlanes(10, {camg(0x800)}), FLT_ERR_BAD_FORMAT},
        // A page that breaks more than one rule gets the answer of the first: 16 planes, then a CMAP on more
        // than 8 planes, then HAM on more than 8.
        {"HAM of 16 planes", withPlanes(16, {camg(0x800)}), FLT_ERR_UNSUPPORTED},
        {"HAM of 10 planes with CMAP", withPlanes(10, {camg(0x800), greyCmap(2)}), FLT_ERR_UNSUPPORTED},
        {"0 planes", withPlanes(0, {greyCmap(2)}), FLT_ERR_BAD_FORMAT},
        {"image of 2^31 bytes or more", [] {
             // Both sides are at their limit of 32767, so only the product can refuse the page:
             // 98304 bytes a row times 32767 rows is 3221127168, above 2^31.
             BitmapHeader big;
             big.width = 32767;
             big.height = 32767;
             big.planes = 24;
             return formIlbm({bmhd(big), chunk("BODY", {})});
         }(),
         FLT_ERR_TOO_LARGE},
        {"chunk of 2^31 bytes before BMHD", formIlbm({chunkWithSize("ANNO", 0x80000000u, {}), bmhd(h), body}),
         FLT_ERR_BAD_FORMAT},
        {"chunk of 2^31-1 bytes after BMHD", formIlbm({bmhd(h), chunkWithSize("ANNO", 0x7FFFFFFFu, {}), body}),
         FLT_ERR_BAD_FORMAT},
    };
    for (const Case &c : cases) EXPECT_EQ(describe(c.file), c.answer) << c.what;
}

TEST_F(Header, SideLimits) {
    struct Case {
        uint16_t width, height;
        int32_t answer;
    } cases[] = {
        {32767, 1, FLT_SUCCESS},       {1, 32767, FLT_SUCCESS},         {32768, 1, FLT_ERR_TOO_LARGE},
        {1, 32768, FLT_ERR_TOO_LARGE}, {64000, 1, FLT_ERR_TOO_LARGE},   {64001, 1, FLT_ERR_TOO_LARGE},
        {65535, 65535, FLT_ERR_TOO_LARGE},
    };
    for (const Case &c : cases) {
        BitmapHeader h;
        h.width = c.width;
        h.height = c.height;
        // No BODY: a side over the limit is refused before BODY is looked for.
        const Bytes file = formIlbm({bmhd(h), greyCmap(2)});
        // A page within the limit must get as far as the search for BODY, whose absence answers
        // FLT_ERR_BAD_FORMAT; the two different errors show which check stopped the page.
        EXPECT_EQ(describe(file), c.answer == FLT_SUCCESS ? FLT_ERR_BAD_FORMAT : c.answer)
            << c.width << "x" << c.height;
        if (c.answer == FLT_SUCCESS) {
            EXPECT_EQ(describe(formIlbm({bmhd(h), greyCmap(2), chunk("BODY", {})})), FLT_SUCCESS);
            EXPECT_EQ(field(FileInfoRecord::width), c.width);
            EXPECT_EQ(field(FileInfoRecord::height), c.height);
        }
    }
}

// In these rows, pages of up to 8 planes give order 0 with a CMAP and 2 without, and 24 planes
// give 1. Bit 0x800 of the CAMG mode decides HAM, so 0x804 counts and 0x8000 does not. HAM pages
// of 5, 6 and 8 planes all report 24 bits, but the one of 5 has no HAM in its name.
TEST_F(Header, ColourOrderBitsAndNames) {
    struct Case {
        const char *what;
        uint8_t planes, compression;
        std::vector<Bytes> extra;
        int32_t colorOrder, bits;
        const char *name;
    } cases[] = {
        {"8 planes, CMAP, compressed", 8, 1, {greyCmap(256)}, 0, 8, "Run Length"},
        {"8 planes, no CMAP", 8, 1, {}, 2, 8, "Run Length"},
        {"24 planes", 24, 0, {}, 1, 24, "No Compression"},
        {"12 planes without CMAP", 12, 0, {}, 0, 12, "No Compression"},
        {"HAM6", 6, 0, {greyCmap(16), camg(0x800)}, 0, 24, "HAM6 "},
        {"HAM6 compressed", 6, 1, {greyCmap(16), camg(0x800)}, 0, 24, "Run Length + HAM6 "},
        {"HAM6 mode 0x804", 6, 0, {camg(0x804), greyCmap(16)}, 0, 24, "HAM6 "},
        {"mode 0x8000 is not HAM", 6, 0, {camg(0x8000), greyCmap(16)}, 0, 6, "No Compression"},
        {"HAM8", 8, 0, {greyCmap(64), camg(0x800)}, 0, 24, "HAM8 "},
        {"HAM8 compressed", 8, 2, {greyCmap(64), camg(0x800)}, 0, 24, "Run Length + HAM8 "},
        {"HAM6 without CMAP", 6, 0, {camg(0x800)}, 2, 24, "HAM6 "},
        {"HAM of 5 planes", 5, 0, {camg(0x800), greyCmap(16)}, 0, 24, "No Compression"},
        {"lower-case cmap and camg", 6, 0, {chunk("cmap", Bytes(48, 0)), chunk("camg", {0, 0, 8, 0})}, 0, 24,
         "HAM6 "},
        {"later CAMG replaces earlier", 6, 0, {camg(0x800), camg(0), greyCmap(16)}, 0, 6, "No Compression"},
        {"CMAP before BMHD is not seen", 4, 0, {}, 2, 4, "No Compression"},
    };
    for (const Case &c : cases) {
        BitmapHeader h;
        h.width = 20;
        h.planes = c.planes;
        h.compression = c.compression;
        std::vector<Bytes> chunks;
        // The table's extras go behind BMHD, so the one row that needs a chunk in front of it is
        // picked out by its text. The two strings have to stay the same, or the CMAP is left out.
        if (std::string(c.what) == "CMAP before BMHD is not seen") chunks.push_back(greyCmap(16));
        chunks.push_back(bmhd(h));
        for (const Bytes &e : c.extra) chunks.push_back(e);
        chunks.push_back(chunk("body", {}));
        ASSERT_EQ(describe(formIlbm(chunks)), FLT_SUCCESS) << c.what;
        EXPECT_EQ(field(FileInfoRecord::colorOrder), c.colorOrder) << c.what;
        EXPECT_EQ(field(FileInfoRecord::bitsPerPixel), c.bits) << c.what;
        EXPECT_EQ(name(), c.name) << c.what;
    }
}

TEST_F(Header, ImageSizeLimitAtItsEdge) {
    // A 24-bit row of 32767 pixels is 98304 host bytes: 21845 rows stay below
    // 2^31 bytes, one more does not. HAM pages are sized as the 24-bit
    // pictures they become, not by their planes.
    struct Case {
        uint16_t height;
        uint8_t planes;
        bool ham;
        int32_t answer;
    } cases[] = {
        {21845, 24, false, FLT_SUCCESS},
        {21846, 24, false, FLT_ERR_TOO_LARGE},
        {32767, 6, true, FLT_ERR_TOO_LARGE},
        {21845, 6, true, FLT_SUCCESS},
    };
    // At 21845 rows the image takes 2147450880 bytes, 32768 below 2^31; one more row makes
    // 2147549184. The HAM page of 32767 rows would need only 805281792 bytes if counted as 6
    // planes, so its refusal shows that 24 bits are used.
    for (const Case &c : cases) {
        BitmapHeader h;
        h.width = 32767;
        h.height = c.height;
        h.planes = c.planes;
        std::vector<Bytes> chunks{bmhd(h)};
        if (c.ham) {
            chunks.push_back(camg(0x800));
            chunks.push_back(greyCmap(16));
        }
        chunks.push_back(chunk("BODY", {}));
        ASSERT_EQ(describe(formIlbm(chunks)), c.answer) << c.height << " rows of " << int(c.planes) << " planes";
        if (c.answer == FLT_SUCCESS) {
            EXPECT_EQ(field(FileInfoRecord::imageSize), 98304 * int32_t(c.height));
        }
    }
}

// The ANNO of 5 bytes takes 6 in the file. Stepping over just 5 would read the next header a byte
// early and miss the CMAP; colour order 0 shows that it was found, since without one it would be
// 2.
TEST_F(Header, OddChunkIsSteppedOverWithItsPad) {
    BitmapHeader h;
    h.width = 5;
    ASSERT_EQ(describe(formIlbm({bmhd(h), chunk("ANNO", {1, 2, 3, 4, 5}), greyCmap(2), chunk("BODY", {})})),
              FLT_SUCCESS);
    EXPECT_EQ(field(FileInfoRecord::width), 5);
    EXPECT_EQ(field(FileInfoRecord::colorOrder), 0);
    // In front of BMHD the chunks are stepped over by another loop; its pad counts as well.
    ASSERT_EQ(describe(formIlbm({chunk("ANNO", {1, 2, 3}), bmhd(h), greyCmap(2), chunk("BODY", {})})), FLT_SUCCESS);
    EXPECT_EQ(field(FileInfoRecord::width), 5);
    EXPECT_EQ(field(FileInfoRecord::colorOrder), 0);
}

TEST_F(Header, CatWalkEndsWhereTheCatSizeSays) {
    // Each member's end is compared with the CAT's size field, which is 8 less than the file length: 8 bytes
    // behind the last member are never read as a member, and the file's pages load as without them.
    const Bytes cat = catOf({page(16, 1), page(32, 2), Bytes(8, 0xEE)});
    // Each page is 52 bytes, so the size field is 4 + 52 + 52 + 8 = 116, and the second page also
    // ends at offset 12 + 104 = 116. Were the 0xEE bytes read as a member, their size of
    // 0xEEEEEEEE would fail the call.
    struct Case {
        uint32_t asked;
        int32_t pageNumber, width;
    } cases[] = {{1, 1, 16}, {2, 2, 32}, {9, 2, 32}};
    for (const Case &c : cases) {
        ASSERT_EQ(describe(cat, c.asked), FLT_SUCCESS) << c.asked;
        EXPECT_EQ(field(FileInfoRecord::pageCount), 2);
        EXPECT_EQ(field(FileInfoRecord::pageNumber), c.pageNumber);
        EXPECT_EQ(field(FileInfoRecord::width), c.width);
    }
}

TEST_F(Header, EverySeekThatFailsAfterTheFileHeaderAnswersSeekFailure) {
    // Each seek of a good file's scan fails in turn: the chunks stepped over
    // in front of BMHD and behind it, the palette's and the body's offsets,
    // the walk over the members of a CAT and its way back to a page. The
    // first seeks only rewind a file just opened, and the length asked for
    // at the end decides whether the file is an IFF file at all.
    BitmapHeader h;
    h.width = 5;
    const Bytes form = formIlbm({chunk("ANNO", {1, 2, 3}), bmhd(h), greyCmap(2), camg(0), chunk("ANNO", {4}),
                                 chunk("BODY", {})});
    struct Case {
        const char *what;
        Bytes file;
        uint32_t asked;
    } cases[] = {{"a single page", form, 1},
                 {"page 2 of a CAT", catOf({page(16, 1), form, page(48, 3)}), 2},
                 {"a page beyond the last of a CAT", catOf({page(16, 1), form}), 5}};
    for (const Case &c : cases) {
        // A clean run first logs the seeks in their order and keeps the record it fills, for the
        // failing runs to be compared with.
        files.keepLog = true;
        files.log.clear();
        ASSERT_EQ(describe(c.file, c.asked), FLT_SUCCESS) << c.what;
        const Bytes described = out.bytes();
        const std::vector<std::string> seeks = files.logOf("seek");
        files.keepLog = false;
        // Without this, an empty log would let the loop below pass with nothing tried.
        ASSERT_GT(seeks.size(), 6u) << c.what;
        for (size_t n = 0; n < seeks.size(); ++n) {
            // Failures are counted from 1, log entries from 0.
            files.failAt(MemoryFiles::Seek, int32_t(n + 1));
            const int32_t answer = describe(c.file, c.asked);
            files.clearInjection();
            // Offset 0 from the start: a failed rewind changes nothing, as the file already stands
            // there, so the record must equal the clean run's byte for byte.
            if (seeks[n] == "seek 0 0") {
                EXPECT_EQ(answer, FLT_SUCCESS) << c.what << ", " << seeks[n] << " (seek " << n + 1 << ")";
                EXPECT_EQ(out.bytes(), described) << c.what << ", seek " << n + 1;
            } else if (seeks[n] == "seek 0 2") {
                // Offset 0 from the end asks for the length. Without it the size field cannot be
                // matched with the file, so the answer is a bad format rather than a failed seek.
                EXPECT_EQ(answer, FLT_ERR_BAD_FORMAT) << c.what << ", seek " << n + 1;
            } else {
                EXPECT_EQ(answer, FLT_ERR_SEEK) << c.what << ", " << seeks[n] << " (seek " << n + 1 << ")";
            }
        }
    }
}

}  // namespace

// Row sizes are the descriptor's; fltInfo does not report them.
#include "filter/protocol.h"
#include "ilbm/load_handler.h"
#include "ilbm/load_state.h"

namespace {

// A plane row is the width rounded up to 16 pixels: 17 pixels take 32, or 4 bytes, and 33 take 48,
// or 6. The file row is that times the planes, plus one more plane for masking 1: 20 pixels in 4
// planes take 16 bytes, or 20 with the mask. Masking 2 adds none.
TEST_F(Header, RowSizesOfTheDescriptor) {
    struct Case {
        uint16_t width;
        uint8_t planes, masking;
        int32_t planeRowBytes, fileRowBytes;
    } cases[] = {
        {20, 4, 0, 4, 16}, {20, 4, 1, 4, 20}, {20, 4, 2, 4, 16},
        {1, 1, 0, 2, 2},   {16, 1, 0, 2, 2},  {17, 1, 0, 4, 4}, {33, 24, 0, 6, 144},
    };
    for (const Case &c : cases) {
        files.put("pic", page(c.width, c.planes, {}, 0, c.masking));
        const int32_t h = files.openForHost("pic");
        filter::FormatDescriptor d{};
        ilbm::IlbmLoadState state;
        // readFileHeader puts the body offset in this state as well as in the descriptor, so the
        // pointer is set before the call.
        d.privateState = &state;
        d.pageNumber = 1;
        ASSERT_EQ(ilbm::readFileHeader(nullptr, h, &d), FLT_SUCCESS);
        EXPECT_EQ(d.planeRowBytes, c.planeRowBytes) << c.width;
        EXPECT_EQ(d.fileRowBytes, c.fileRowBytes) << c.width << " masking " << int(c.masking);
        EXPECT_EQ(d.bodyOffset, int32_t(files.bytes("pic").size()) - 4);
        EXPECT_EQ(state.bodyOffset, d.bodyOffset);
        files.closeForHost(h);
    }
}

}  // namespace

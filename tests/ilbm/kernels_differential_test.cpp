// The fast row kernels against the plain ones, on random rows, for every
// instruction set this processor offers. The plain versions are the
// reference: any byte of difference, inside the buffers or in the guard
// bytes around them, is a fault of the fast version.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/protocol.h"
#include "host/status.h"
#include "ilbm/byterun1.h"
#include "ilbm/ham.h"
#include "ilbm/kernels.h"
#include "ilbm/planes.h"

namespace {

using ilbm::KernelSet;

constexpr uint8_t GUARD = 0xA5;
constexpr int32_t GUARD_BYTES = 40;

std::string setName(KernelSet set) {
    switch (set) {
    case KernelSet::avx2: return "avx2";
    case KernelSet::sse2: return "sse2";
    default: return "plain";
    }
}

// Runs the test body once per kernel set the processor has, then restores
// the set the module would pick by itself. Under the plain set most fast
// entry points are the references themselves, but the HAM decoder and the
// unpacking of HAM values have plain loops of their own.
class KernelsDifferential : public ::testing::TestWithParam<KernelSet> {
protected:
    void SetUp() override {
        if (ilbm::selectKernelSet(GetParam()) != GetParam())
            GTEST_SKIP() << setName(GetParam()) << " is not available on this processor";
    }
    void TearDown() override { ilbm::selectKernelSet(KernelSet::avx2); }
    std::mt19937 rng{20261222};

    uint8_t byte() { return uint8_t(rng()); }
    int32_t below(int32_t n) { return int32_t(rng() % uint32_t(n)); }
};

// A buffer with guard bytes on both sides, so writes outside it show.
struct Guarded {
    explicit Guarded(size_t n) : bytes(n + 2 * GUARD_BYTES, GUARD), size(n) {}
    uint8_t *data() { return bytes.data() + GUARD_BYTES; }
    std::vector<uint8_t> bytes;
    size_t size;
};

std::vector<int32_t> depths() {
    std::vector<int32_t> d;
    for (int32_t p = 1; p <= 8; ++p) d.push_back(p);
    d.push_back(24);
    return d;
}

int32_t planeRowBytesFor(int32_t width) { return (width + 15) / 16 * 2; }

// Every width up to 200, where rows end inside the first chunks of the
// vector code, and some wide ones that take whole chunks (up to 32 columns,
// 256 pixels each) before their last.
std::vector<int32_t> widths() {
    std::vector<int32_t> w;
    for (int32_t x = 1; x <= 200; ++x) w.push_back(x);
    for (const int32_t x : {255, 256, 257, 263, 300, 511, 512, 513, 777, 1024, 1029, 4096, 4111}) w.push_back(x);
    return w;
}

// Lengths of the packed row to try for one picture row: the host row size,
// cut-offs inside a pixel and inside a column, and more room than the
// planes fill.
std::vector<int32_t> packedLengths(int32_t width, int32_t planes, int32_t planeRowBytes, std::mt19937 &rng) {
    const int32_t full = planes * planeRowBytes;
    std::vector<int32_t> lengths = {filter::hostRowBytesFor(int16_t(width), planes), full, full + 7, 1,
                                    int32_t(rng() % uint32_t(full)) + 1};
    if (full > planes) lengths.push_back(full - planes + 1);
    return lengths;
}

// The plane kernels differ by where their rows are only in whether they ask
// for lines ahead; odd and even widths take one way each.
ilbm::RowsIn rowsIn(int32_t width) { return width % 2 ? ilbm::RowsIn::cache : ilbm::RowsIn::memory; }

// A file row of `planes` colour planes and, optionally, a mask plane
// behind them that no conversion may read or write.
struct FileRow {
    FileRow(int32_t planes, int32_t planeRowBytes, bool mask)
        : buffer(static_cast<size_t>((planes + (mask ? 1 : 0)) * planeRowBytes)), rows(static_cast<size_t>(planes)) {
        for (int32_t p = 0; p < planes; ++p) rows[size_t(p)] = buffer.data() + p * planeRowBytes;
    }
    Guarded buffer;
    std::vector<uint8_t *> rows;
};

TEST_P(KernelsDifferential, JoiningPlanesMatchesPlainAtEveryDepthAndWidth) {
    for (const int32_t planes : depths()) {
        for (const bool mask : {false, true}) {
            for (const int32_t width : widths()) {
                const int32_t prb = planeRowBytesFor(width);
                const ilbm::RowsIn where = rowsIn(width);
                FileRow file(planes, prb, mask);
                // Random bytes everywhere, the padding bits behind the width too.
                for (size_t i = 0; i < file.buffer.size; ++i) file.buffer.data()[i] = byte();
                for (const int32_t len : packedLengths(width, planes, prb, rng)) {
                    Guarded plain(static_cast<size_t>(len)), fast(static_cast<size_t>(len));
                    std::memset(plain.data(), 0x5A, size_t(len));
                    std::memset(fast.data(), 0x5A, size_t(len));
                    const std::vector<uint8_t> before = file.buffer.bytes;
                    ilbm::joinPlanes(file.rows.data(), planes, prb, plain.data(), len);
                    ilbm::joinPlanesFast(file.rows.data(), planes, prb, fast.data(), len, where);
                    ASSERT_EQ(plain.bytes, fast.bytes)
                        << "planes " << planes << " mask " << mask << " width " << width << " length " << len;
                    ASSERT_EQ(before, file.buffer.bytes) << "the file row changed";
                }
            }
        }
    }
}

TEST_P(KernelsDifferential, SplittingPixelsMatchesPlainAtEveryDepthAndWidth) {
    for (const int32_t planes : depths()) {
        for (const bool mask : {false, true}) {
            for (const int32_t width : widths()) {
                const int32_t prb = planeRowBytesFor(width);
                const ilbm::RowsIn where = rowsIn(width);
                for (const int32_t len : packedLengths(width, planes, prb, rng)) {
                    Guarded src(static_cast<size_t>(len));
                    for (int32_t i = 0; i < len; ++i) src.data()[i] = byte();
                    FileRow plain(planes, prb, mask), fast(planes, prb, mask);
                    // The plain split wants cleared colour planes; the fast one
                    // writes every byte of them, whatever they held. The mask
                    // row keeps its bytes.
                    std::memset(plain.buffer.data(), 0, size_t(planes * prb));
                    std::memset(fast.buffer.data(), 0x5A, size_t(planes * prb));
                    ilbm::splitPlanes(src.data(), len, plain.rows.data(), planes, prb);
                    ilbm::splitPlanesFast(src.data(), len, fast.rows.data(), planes, prb, where);
                    ASSERT_EQ(plain.buffer.bytes, fast.buffer.bytes)
                        << "planes " << planes << " mask " << mask << " width " << width << " length " << len;
                }
            }
        }
    }
}

TEST_P(KernelsDifferential, DegenerateRowsMatchPlain) {
    // Zero and negative sizes, and depths the column code does not take: 9,
    // 23 and 25 next to those it takes, and the 32 planes of pictures with alpha.
    struct Case {
        int32_t planes, planeRowBytes, length;
    };
    const Case cases[] = {{8, 0, 16}, {8, 4, 0},  {8, 4, -3}, {0, 4, 16},   {12, 4, 30},  {16, 2, 40},
                          {24, 2, 5}, {9, 4, 36}, {23, 4, 92}, {25, 4, 100}, {32, 4, 128}};
    for (const Case &c : cases) {
        const int32_t planes = c.planes > 0 ? c.planes : 1;
        FileRow file(planes, c.planeRowBytes > 0 ? c.planeRowBytes : 1, false);
        for (size_t i = 0; i < file.buffer.size; ++i) file.buffer.data()[i] = byte();
        const size_t room = c.length > 0 ? size_t(c.length) : 0;
        Guarded plain(room), fast(room);
        ilbm::joinPlanes(file.rows.data(), c.planes, c.planeRowBytes, plain.data(), c.length);
        ilbm::joinPlanesFast(file.rows.data(), c.planes, c.planeRowBytes, fast.data(), c.length, ilbm::RowsIn::memory);
        EXPECT_EQ(plain.bytes, fast.bytes) << "join " << c.planes << "/" << c.planeRowBytes << "/" << c.length;

        FileRow splitPlain(planes, c.planeRowBytes > 0 ? c.planeRowBytes : 1, false);
        FileRow splitFast(planes, c.planeRowBytes > 0 ? c.planeRowBytes : 1, false);
        std::memset(splitPlain.buffer.data(), 0, splitPlain.buffer.size);
        std::memset(splitFast.buffer.data(), 0, splitFast.buffer.size);
        Guarded src(room);
        for (size_t i = 0; i < room; ++i) src.data()[i] = byte();
        ilbm::splitPlanes(src.data(), c.length, splitPlain.rows.data(), c.planes, c.planeRowBytes);
        ilbm::splitPlanesFast(src.data(), c.length, splitFast.rows.data(), c.planes, c.planeRowBytes,
                              ilbm::RowsIn::cache);
        EXPECT_EQ(splitPlain.buffer.bytes, splitFast.buffer.bytes)
            << "split " << c.planes << "/" << c.planeRowBytes << "/" << c.length;
    }
}

// The HAM path joins a row to one byte per pixel; the plain path packs the
// values and reads them back bit by bit. Both must see the same values.
TEST_P(KernelsDifferential, PlaneValuesMatchPackedValues) {
    for (int32_t planes = 1; planes <= 8; ++planes) {
        for (const int32_t width : widths()) {
            const int32_t prb = planeRowBytesFor(width);
            FileRow file(planes, prb, true);
            for (size_t i = 0; i < file.buffer.size; ++i) file.buffer.data()[i] = byte();
            const int32_t hamBytes = (width + 3) / 4 * 4;
            std::vector<uint8_t> packed(static_cast<size_t>(hamBytes));
            ilbm::joinPlanes(file.rows.data(), planes, prb, packed.data(), hamBytes);
            Guarded values(static_cast<size_t>(width));
            ilbm::unpackPlaneValues(file.rows.data(), planes, width, values.data());
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(ilbm::pixelBits(packed.data(), x, planes), values.data()[x])
                    << "planes " << planes << " width " << width << " pixel " << x;
            EXPECT_EQ(std::vector<uint8_t>(GUARD_BYTES, GUARD),
                      std::vector<uint8_t>(values.data() + width, values.data() + width + GUARD_BYTES));
        }
    }
}

// The tests above keep their rows inside larger buffers, where a read a few
// bytes past a row goes unseen. Here every plane row, the table of them and
// the packed row are heap blocks of exactly their size, as the handlers' are
// (without a mask the last plane row ends the plane buffer, and a host row may
// end the picture), so that AddressSanitizer reports a kernel that reads or
// writes past one. The rows take every column count up to two AVX2 chunks and
// a few more, so that each chunk size ends at every column.
TEST_P(KernelsDifferential, PlaneKernelsStayInsideRowsOfTheirExactSize) {
    std::vector<int32_t> rowBytes;
    for (int32_t prb = 2; prb <= 70; prb += 2) rowBytes.push_back(prb);
    for (const int32_t prb : {94, 96, 98, 128, 130}) rowBytes.push_back(prb);
    const auto planeRows = [](int32_t planes, int32_t prb, uint8_t fill) {
        return std::vector<std::vector<uint8_t>>(size_t(planes), std::vector<uint8_t>(size_t(prb), fill));
    };
    const auto table = [](std::vector<std::vector<uint8_t>> &rows) {
        std::vector<uint8_t *> t;
        for (auto &r : rows) t.push_back(r.data());
        return t;
    };
    for (const int32_t planes : depths()) {
        for (const int32_t prb : rowBytes) {
            const int32_t width = 8 * prb - below(16);
            auto file = planeRows(planes, prb, 0);
            for (auto &r : file)
                for (auto &b : r) b = byte();
            const std::vector<uint8_t *> fileTable = table(file);
            const std::vector<const uint8_t *> in(fileTable.begin(), fileTable.end());
            for (const int32_t len : packedLengths(width, planes, prb, rng)) {
                for (const ilbm::RowsIn where : {ilbm::RowsIn::cache, ilbm::RowsIn::memory}) {
                    std::vector<uint8_t> plain(static_cast<size_t>(len)), fast(static_cast<size_t>(len), 0x5A);
                    ilbm::joinPlanes(in.data(), planes, prb, plain.data(), len);
                    ilbm::joinPlanesFast(in.data(), planes, prb, fast.data(), len, where);
                    ASSERT_EQ(plain, fast) << "join: planes " << planes << " row bytes " << prb << " length " << len;

                    std::vector<uint8_t> src(static_cast<size_t>(len));
                    for (auto &b : src) b = byte();
                    auto plainRows = planeRows(planes, prb, 0), fastRows = planeRows(planes, prb, 0x5A);
                    const std::vector<uint8_t *> plainTable = table(plainRows), fastTable = table(fastRows);
                    ilbm::splitPlanes(src.data(), len, plainTable.data(), planes, prb);
                    ilbm::splitPlanesFast(src.data(), len, fastTable.data(), planes, prb, where);
                    ASSERT_EQ(plainRows, fastRows)
                        << "split: planes " << planes << " row bytes " << prb << " length " << len;
                }
            }
            if (planes > 8) continue;
            // HAM rows: the picture's width, and the plane rows' last pixel.
            std::vector<uint8_t> packed(static_cast<size_t>(planes * prb));
            ilbm::joinPlanes(in.data(), planes, prb, packed.data(), planes * prb);
            for (const int32_t count : {width, 8 * prb}) {
                std::vector<uint8_t> values(static_cast<size_t>(count));
                ilbm::unpackPlaneValues(in.data(), planes, count, values.data());
                for (int32_t x = 0; x < count; ++x)
                    ASSERT_EQ(ilbm::pixelBits(packed.data(), x, planes), values[size_t(x)])
                        << "values: planes " << planes << " row bytes " << prb << " count " << count << " pixel " << x;
            }
        }
    }
}

// Turns most values into modifies, so that long stretches of a row depend
// on the colour left by pixels far before them. Depths 4 and 5 hold only
// base colours.
uint8_t mostlyModify(uint8_t v, int32_t planes, uint32_t r) {
    if (r % 64 == 0) return v;
    const uint8_t control = uint8_t(1 + (r >> 8) % 3);
    if (planes == 6) return uint8_t((v & 0x0F) | control << 4);
    if (planes == 8) return uint8_t((v & 0x3F) | control << 6);
    return planes == 7 ? uint8_t(v | 0x40) : v;
}

// Decodes a row of values with the plain decoder, which reads them packed
// as planesToPixels leaves them, and with the fast one, and compares the two
// host rows and the guard bytes around them. values and palette hold just
// the row and the palette, so reads beyond them show under AddressSanitizer.
::testing::AssertionResult hamDecodesAsPlain(const std::vector<uint8_t> &values, int32_t planes,
                                             const uint8_t *palette, int32_t paletteCount) {
    const int32_t width = int32_t(values.size());
    std::vector<uint8_t> packed(static_cast<size_t>(width + 4), 0);
    for (int32_t x = 0; x < width; ++x)
        for (int32_t b = 0; b < planes; ++b)
            if (values[size_t(x)] >> (planes - 1 - b) & 1) {
                const int32_t bit = x * planes + b;
                packed[size_t(bit / 8)] |= uint8_t(0x80 >> (bit % 8));
            }
    const int32_t hostRowBytes = filter::hostRowBytesFor(int16_t(width), 24);
    Guarded plain(static_cast<size_t>(hostRowBytes)), fast(static_cast<size_t>(hostRowBytes));
    std::vector<uint8_t *> pixels(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) pixels[size_t(x)] = plain.data() + 3 * x;
    ilbm::decodeHamRow(packed.data(), width, planes, palette, paletteCount, pixels.data());
    ilbm::decodeHamValues(values.data(), width, planes, palette, paletteCount, fast.data());
    const auto differs = std::mismatch(plain.bytes.begin(), plain.bytes.end(), fast.bytes.begin()).first;
    if (differs == plain.bytes.end()) return ::testing::AssertionSuccess();
    const auto at = int32_t(differs - plain.bytes.begin()) - GUARD_BYTES;
    return ::testing::AssertionFailure() << "first difference at byte " << at << " of the host row";
}

// A row of no pixels, which writes nothing; every width up to 40, where
// rows end inside the fast decoder's first steps of 16 pixels; a spread of
// widths up to 200; and widths around multiples of 32, where the two halves
// of a row the fast decoder takes side by side meet the pixels behind them.
std::vector<int32_t> hamWidths() {
    std::vector<int32_t> w;
    for (int32_t x = 0; x <= 40; ++x) w.push_back(x);
    for (int32_t x = 46; x <= 200; x += 13) w.push_back(x);
    for (const int32_t x : {63, 64, 65, 95, 96, 97, 127, 128, 129, 255, 256, 257, 1023, 1024}) w.push_back(x);
    return w;
}

TEST_P(KernelsDifferential, HamMatchesPlain) {
    // HAM6 and HAM8, and other depths, which follow the HAM8 layout; full,
    // short and missing base palettes, and palettes whose last entry is the
    // last or the first of one of the fast decoder's tables of 16 entries;
    // rows of random values and rows with few base colours.
    for (const bool fewBases : {false, true}) {
        for (const int32_t planes : {6, 8, 4, 5, 7}) {
            for (const int32_t paletteCount : {0, 5, 16, 40, 64, 1, 15, 17, 31, 33, 47, 63}) {
                std::vector<uint8_t> palette(static_cast<size_t>(4 * (paletteCount ? paletteCount : 1)));
                for (auto &b : palette) b = byte();
                const uint8_t *pal = paletteCount ? palette.data() : nullptr;
                for (const int32_t width : hamWidths()) {
                    std::vector<uint8_t> values(static_cast<size_t>(width));
                    for (auto &v : values) {
                        v = uint8_t(byte() & ((1u << planes) - 1));
                        if (fewBases) v = mostlyModify(v, planes, rng());
                    }
                    ASSERT_TRUE(hamDecodesAsPlain(values, planes, pal, paletteCount))
                        << "planes " << planes << " palette " << paletteCount << " width " << width
                        << (fewBases ? " few bases" : "");
                }
            }
        }
    }
}

// The fast decoder takes the two halves of a row side by side, the second
// from black, then decodes the second half again from the colour the first
// ends in, up to the 16 pixels that hold the second half's first base
// colour; the pixels behind the halves go on from there. Rows of modifies
// with a base colour at their start, and the second half's first base
// colour at chosen places of it or nowhere.
TEST_P(KernelsDifferential, HamMatchesPlainWhereverTheSecondHalfsFirstBaseColourIs) {
    for (const int32_t planes : {6, 8}) {
        const int32_t entries = planes == 6 ? 16 : 64;
        std::vector<uint8_t> palette(static_cast<size_t>(4 * entries));
        for (auto &b : palette) b = byte();
        for (const int32_t width : {32, 33, 48, 63, 64, 65, 96, 111, 128, 129, 160, 257}) {
            const int32_t half = width / 32 * 16;  // where the fast decoder's second half starts
            for (const int32_t at : {-1, 0, 1, 15, 16, 17, 31, 32, 47, half - 1}) {
                if (at >= half) continue;
                std::vector<uint8_t> values(static_cast<size_t>(width));
                for (auto &v : values) v = uint8_t((1 + below(3)) << (planes - 2) | below(entries));
                values[0] = uint8_t(below(entries));
                if (at >= 0) values[size_t(half + at)] = uint8_t(below(entries));
                ASSERT_TRUE(hamDecodesAsPlain(values, planes, palette.data(), entries))
                    << "planes " << planes << " width " << width << " base colour at " << at
                    << " of the second half";
            }
        }
    }
}

// Rows made of runs: long and short repeats, pairs, literals, lengths
// around the 127 and 128 limits, and plain noise.
std::vector<uint8_t> runRow(std::mt19937 &rng, int32_t n) {
    std::vector<uint8_t> row;
    const int32_t lengths[] = {1, 2, 3, 126, 127, 128, 129, 130, 255, 256, 257};
    while (int32_t(row.size()) < n) {
        const uint32_t kind = rng() % 4;
        const int32_t len = kind == 0 ? lengths[rng() % 11] : int32_t(rng() % 20) + 1;
        const uint8_t value = uint8_t(rng() % 3);
        for (int32_t i = 0; i < len; ++i) row.push_back(kind == 3 ? uint8_t(rng()) : value);
    }
    row.resize(static_cast<size_t>(n));
    return row;
}

// Packs row with both encoders and compares what they wrote, the guard
// bytes around the scratch included.
::testing::AssertionResult packsAsPlain(const std::vector<uint8_t> &row) {
    const int32_t n = int32_t(row.size());
    Guarded plain(static_cast<size_t>(ilbm::byteRun1Bound(n))), fast(static_cast<size_t>(ilbm::byteRun1Bound(n)));
    // A copy of exactly n bytes, where row may have room behind its bytes:
    // under AddressSanitizer a read past the row's end then shows.
    const std::vector<uint8_t> exact(row.begin(), row.end());
    const int32_t plainBytes = ilbm::packByteRun1(row.data(), n, plain.data());
    const int32_t fastBytes = ilbm::packByteRun1Fast(exact.data(), n, fast.data());
    if (plainBytes != fastBytes)
        return ::testing::AssertionFailure() << "packed to " << fastBytes << " bytes, plain to " << plainBytes;
    // The scratch behind the packed bytes is not written to the file.
    if (!std::equal(plain.bytes.begin(), plain.bytes.begin() + GUARD_BYTES + plainBytes, fast.bytes.begin()))
        return ::testing::AssertionFailure() << "packed bytes differ";
    if (!std::equal(plain.bytes.end() - GUARD_BYTES, plain.bytes.end(), fast.bytes.end() - GUARD_BYTES))
        return ::testing::AssertionFailure() << "wrote behind the scratch";
    return ::testing::AssertionSuccess();
}

TEST_P(KernelsDifferential, ByteRun1EncodingMatchesPlain) {
    for (int32_t round = 0; round < 3000; ++round) {
        // Short rows, rows of every length up to 600, and rows past the
        // length up to which the encoder works from a bitmap.
        const int32_t n = round < 600 ? round + 1 : round < 2900 ? below(3000) + 1 : below(9000) + 7000;
        ASSERT_TRUE(packsAsPlain(runRow(rng, n))) << "row of " << n;
    }
}

TEST_P(KernelsDifferential, ByteRun1EncodingMatchesPlainOnLongRuns) {
    // Rows longer than the module ever packs, with runs of one value across
    // tens of thousands of bytes: the fast encoder keeps positions in
    // blocks and must cut such runs exactly where the plain one does.
    for (const int32_t n : {33000, 70001}) {
        for (int32_t variant = 0; variant < 4; ++variant) {
            std::vector<uint8_t> row(static_cast<size_t>(n), uint8_t(variant));
            for (int32_t i = 0; i < variant * 3; ++i) row[size_t(below(n))] = byte();
            if (variant == 3) row[size_t(n - 1)] ^= 1;  // a last byte no run takes
            ASSERT_TRUE(packsAsPlain(row)) << "row of " << n << ", variant " << variant;
        }
    }
}

TEST_P(KernelsDifferential, ByteRun1EncodingMatchesPlainOnRowsOfOneValueButForOneByte) {
    // Unused planes give rows of one value, which the encoder takes apart
    // from the others; one other byte anywhere must bring it back to runs.
    for (const int32_t n : {64, 65, 79, 80, 81, 127, 128, 129, 130, 143, 144, 145, 200, 511, 512, 513, 600}) {
        ASSERT_TRUE(packsAsPlain(std::vector<uint8_t>(static_cast<size_t>(n), 7))) << "row of " << n;
        for (int32_t at = 0; at < n; ++at) {
            std::vector<uint8_t> row(static_cast<size_t>(n), 7);
            row[size_t(at)] = 6;
            ASSERT_TRUE(packsAsPlain(row)) << "row of " << n << ", other byte at " << at;
        }
    }
}

// Appends `length` bytes of which no two neighbours are equal and none is 0,
// the value the rows around them repeat: a literal of exactly that length.
void appendLiteral(std::vector<uint8_t> &row, int32_t length, std::mt19937 &rng) {
    for (int32_t i = 0; i < length; ++i) {
        uint8_t b = uint8_t(rng());
        while (b == 0 || (!row.empty() && b == row.back())) b = uint8_t(rng());
        row.push_back(b);
    }
}

TEST_P(KernelsDifferential, ByteRun1EncodingMatchesPlainAroundLongLiterals) {
    // A literal is cut at 127 bytes, or at 128 where it reaches the row's
    // last byte; the fast encoder makes those cuts in three places: at the
    // start of its 512-byte blocks, in the pairs it writes exactly, and at
    // the row's end. Random rows hardly hold a literal longer than 40 bytes,
    // so here are literals of the lengths around those cuts, at the row's
    // end behind a repeat and between two repeats, starting at places around
    // the block starts. The lead-in is a repeat of zeros, alone or ended by
    // a repeat of two 0xFF: a repeat of 128k + 1 bytes leaves its last byte
    // to the literal behind it, and the second form starts the literal
    // exactly at `lead` all the same.
    std::vector<int32_t> literals;
    for (int32_t length = 1; length <= 140; ++length) literals.push_back(length);
    for (int32_t length = 250; length <= 265; ++length) literals.push_back(length);
    for (int32_t length = 377; length <= 392; ++length) literals.push_back(length);
    for (const int32_t length : {510, 511, 512, 513, 600, 767, 768, 769}) literals.push_back(length);
    for (const int32_t lead : {0, 2, 100, 254, 255, 256, 257, 384, 385, 386, 511, 512, 513, 700}) {
        for (const bool twoFF : {false, true}) {
            if (twoFF && lead < 4) continue;
            for (const int32_t literal : literals) {
                for (const int32_t repeat : {0, 2, 129}) {  // 0: the row ends with the literal
                    std::vector<uint8_t> row(static_cast<size_t>(lead), 0);
                    if (twoFF) row[size_t(lead - 1)] = row[size_t(lead - 2)] = 0xFF;
                    appendLiteral(row, literal, rng);
                    if (repeat) {
                        row.insert(row.end(), size_t(repeat), 0);
                        const std::vector<uint8_t> rest = runRow(rng, 1 + below(40));
                        row.insert(row.end(), rest.begin(), rest.end());
                    }
                    ASSERT_TRUE(packsAsPlain(row))
                        << "a literal of " << literal << " at " << lead << (twoFF ? " behind FF FF" : "")
                        << ", then a repeat of " << repeat << ", row of " << row.size();
                }
            }
        }
    }
}

// Both decoders' answers and the source bytes each says it used. The two
// start from different counts, so a decoder that never sets its count
// cannot match the other by chance.
struct Unpacked {
    int32_t answer, used;
};

Unpacked unpackWith(bool fast, const std::vector<uint8_t> &stream, Guarded &dst) {
    Unpacked u{0, fast ? -2 : -1};
    const auto unpack = fast ? ilbm::unpackByteRun1Fast : ilbm::unpackByteRun1;
    // Exactly the stream's bytes, so that AddressSanitizer sees a read of
    // the byte behind them (stream, grown by push_back, has room there).
    const std::vector<uint8_t> exact(stream.begin(), stream.end());
    u.answer = unpack(exact.data(), int32_t(exact.size()), dst.data(), int32_t(dst.size), &u.used);
    return u;
}

// Decodes stream into a row of n bytes with both decoders and compares the
// answers, the bytes used and the row. On a broken row the runs before the
// failing one agree, and nothing outside dst is touched; the plain decoder's
// runs end where its output stops depending on what dst held before.
::testing::AssertionResult unpacksAsPlain(const std::vector<uint8_t> &stream, int32_t n) {
    Guarded plain(static_cast<size_t>(n)), fast(static_cast<size_t>(n));
    const Unpacked p = unpackWith(false, stream, plain), f = unpackWith(true, stream, fast);
    if (p.answer != f.answer)
        return ::testing::AssertionFailure() << "answered " << f.answer << ", plain " << p.answer;
    if (p.used != f.used) return ::testing::AssertionFailure() << "used " << f.used << " bytes, plain " << p.used;
    if (p.answer == FLT_SUCCESS) {
        if (plain.bytes != fast.bytes) return ::testing::AssertionFailure() << "decoded bytes differ";
        return ::testing::AssertionSuccess();
    }
    Guarded other(static_cast<size_t>(n));
    std::memset(other.data(), 0x5A, static_cast<size_t>(n));
    int32_t otherUsed;
    ilbm::unpackByteRun1(stream.data(), int32_t(stream.size()), other.data(), n, &otherUsed);
    int32_t decoded = 0;
    while (decoded < n && plain.data()[decoded] == other.data()[decoded]) ++decoded;
    if (!std::equal(plain.bytes.begin(), plain.bytes.begin() + GUARD_BYTES + decoded, fast.bytes.begin()))
        return ::testing::AssertionFailure() << "the runs before the failing one differ";
    if (!std::equal(plain.bytes.end() - GUARD_BYTES, plain.bytes.end(), fast.bytes.end() - GUARD_BYTES))
        return ::testing::AssertionFailure() << "wrote behind the row";
    return ::testing::AssertionSuccess();
}

TEST_P(KernelsDifferential, ByteRun1DecodingMatchesPlain) {
    for (int32_t round = 0; round < 4000; ++round) {
        const int32_t n = below(700) + 1;
        std::vector<uint8_t> stream;
        switch (round % 4) {
        case 0: {  // a valid row, maybe with more behind it
            const std::vector<uint8_t> row = runRow(rng, n);
            stream.resize(static_cast<size_t>(ilbm::byteRun1Bound(n)));
            stream.resize(static_cast<size_t>(ilbm::packByteRun1(row.data(), n, stream.data())));
            for (int32_t i = below(8); i > 0; --i) stream.push_back(byte());
            break;
        }
        case 1: {  // a valid row cut short
            const std::vector<uint8_t> row = runRow(rng, n);
            stream.resize(static_cast<size_t>(ilbm::byteRun1Bound(n)));
            stream.resize(static_cast<size_t>(ilbm::packByteRun1(row.data(), n, stream.data())));
            stream.resize(static_cast<size_t>(below(int32_t(stream.size()))));
            break;
        }
        case 2: {  // a valid row with one byte changed, often a control byte
            const std::vector<uint8_t> row = runRow(rng, n);
            stream.resize(static_cast<size_t>(ilbm::byteRun1Bound(n)));
            stream.resize(static_cast<size_t>(ilbm::packByteRun1(row.data(), n, stream.data())));
            stream[size_t(below(int32_t(stream.size())))] = byte();
            break;
        }
        default:  // noise, with -128 and long runs
            stream.resize(static_cast<size_t>(below(2 * n) + 1));
            for (auto &b : stream) b = byte();
            break;
        }
        ASSERT_TRUE(unpacksAsPlain(stream, n)) << "round " << round;
    }
}

TEST_P(KernelsDifferential, ByteRun1DecodingMatchesPlainWhereTheFastLoopsStop) {
    // The fast loops go on while 128 bytes of the row and 130 of the stream
    // are left, the most one run writes, and reads with the control byte
    // behind it; the byte-wise loop takes the rest with every check. Here
    // the last run, of either kind and of lengths around the store widths,
    // comes as the loops stop: it fills the row exactly, passes its end by a
    // byte or stops a byte short of it, and the stream ends a byte short of
    // the run's data, right behind it, or a little or a lot further on.
    // unpackWith gives the decoders the stream in a buffer of its own size,
    // so that a read past its end fails under AddressSanitizer.
    for (const int32_t lead : {0, 1, 2, 3, 40}) {  // repeats of 2 bytes before the last run
        for (const bool noOp : {false, true}) {
            for (const bool literal : {false, true}) {
                for (const int32_t length : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128}) {
                    if (!literal && length < 2) continue;
                    for (const int32_t rowMore : {-1, 0, 1}) {
                        for (const int32_t behind : {-1, 0, 1, 2, 127, 128, 129, 130}) {
                            std::vector<uint8_t> stream;
                            for (int32_t i = 0; i < lead; ++i) stream.insert(stream.end(), {uint8_t(257 - 2), byte()});
                            if (noOp) stream.push_back(0x80);
                            if (literal) {
                                stream.push_back(uint8_t(length - 1));
                                for (int32_t i = 0; i < length; ++i) stream.push_back(byte());
                            } else {
                                stream.insert(stream.end(), {uint8_t(257 - length), byte()});
                            }
                            if (behind < 0) stream.pop_back();
                            for (int32_t i = 0; i < behind; ++i) stream.push_back(byte());
                            const int32_t n = 2 * lead + length + rowMore;
                            if (n <= 0) continue;
                            ASSERT_TRUE(unpacksAsPlain(stream, n))
                                << (literal ? "a literal of " : "a repeat of ") << length << " behind " << lead
                                << " repeats" << (noOp ? " and a no-op" : "") << ", row of " << n << ", "
                                << behind << " bytes behind";
                        }
                    }
                }
            }
        }
    }
}

// A literal and the repeat behind it are written together when they end
// within 32 bytes (SSE2) or 64 (AVX2), and run by run otherwise: every pair
// around those limits, after a lead-in of either kind of run and with a
// no-op between the two, followed by long runs enough for the fast loops to
// take the pair.
TEST_P(KernelsDifferential, ByteRun1DecodingMatchesPlainAroundLiteralAndRepeatPairs) {
    for (int32_t literal = 1; literal <= 64; ++literal) {
        std::vector<int32_t> repeats = {2, 128};
        for (const int32_t limit : {32, 64})
            for (int32_t end = limit - 2; end <= limit + 2; ++end)
                if (end - literal >= 2) repeats.push_back(end - literal);
        for (const int32_t repeat : repeats) {
            for (int32_t shape = 0; shape < 4; ++shape) {
                std::vector<uint8_t> stream;
                int32_t n = literal + repeat + 256;
                if (shape == 1) {  // a repeat before the pair
                    stream.insert(stream.end(), {uint8_t(257 - 5), 9});
                    n += 5;
                } else if (shape == 2) {  // a literal before it
                    stream.insert(stream.end(), {2, 4, 5, 6});
                    n += 3;
                }
                stream.push_back(uint8_t(literal - 1));
                for (int32_t i = 0; i < literal; ++i) stream.push_back(byte());
                if (shape == 3) stream.push_back(0x80);  // a no-op between them
                stream.insert(stream.end(), {uint8_t(257 - repeat), byte()});
                stream.insert(stream.end(), {uint8_t(257 - 128), byte(), 127});
                for (int32_t i = 0; i < 128; ++i) stream.push_back(byte());

                Guarded plain(static_cast<size_t>(n)), fast(static_cast<size_t>(n));
                const Unpacked p = unpackWith(false, stream, plain), f = unpackWith(true, stream, fast);
                ASSERT_EQ(p.answer, FLT_SUCCESS);
                ASSERT_EQ(f.answer, FLT_SUCCESS) << literal << " + " << repeat << ", shape " << shape;
                ASSERT_EQ(p.used, f.used) << literal << " + " << repeat << ", shape " << shape;
                ASSERT_EQ(plain.bytes, fast.bytes) << literal << " + " << repeat << ", shape " << shape;
            }
        }
    }
}

// The tests above rest on selectKernelSet. Were the plain set refused, they would skip; were the set asked for
// not made the active one, they would compare the best kernels with the plain ones three times over, and
// faults of the others would pass unseen.
TEST(KernelSelection, TheSetAskedForBecomesTheActiveOne) {
    EXPECT_EQ(ilbm::selectKernelSet(KernelSet::plain), KernelSet::plain) << "the plain set is always there";
    EXPECT_EQ(ilbm::activeKernelSet(), KernelSet::plain);
    const KernelSet best = ilbm::selectKernelSet(KernelSet::avx2);
    EXPECT_EQ(ilbm::activeKernelSet(), best);
    if (best == KernelSet::avx2) {
        // Below the best, the set asked for is the one taken.
        EXPECT_EQ(ilbm::selectKernelSet(KernelSet::sse2), KernelSet::sse2);
        EXPECT_EQ(ilbm::activeKernelSet(), KernelSet::sse2);
    }
    ilbm::selectKernelSet(KernelSet::avx2);
}

// Left to itself, the module takes the best set the processor has. Were AVX2 missed where it is there, nothing
// would fail: the AVX2 cases above would skip as unavailable, and pictures would load on the slower loops.
TEST(KernelSelection, FirstUseTakesTheBestSetTheProcessorHas) {
    __builtin_cpu_init();
    const KernelSet best = __builtin_cpu_supports("avx2")   ? KernelSet::avx2
                           : __builtin_cpu_supports("sse2") ? KernelSet::sse2
                                                            : KernelSet::plain;
    EXPECT_EQ(setName(ilbm::activeKernelSet()), setName(best));
    EXPECT_EQ(setName(ilbm::selectKernelSet(KernelSet::avx2)), setName(best));
    // Runs under an emulated older processor name the set it must come to, so that a change of the emulator's
    // processor model cannot quietly test another set.
    if (const char *expected = std::getenv("TARNIX_EXPECT_KERNEL_SET")) {
        EXPECT_EQ(setName(best), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, KernelsDifferential, ::testing::Values(KernelSet::plain, KernelSet::sse2, KernelSet::avx2),
                         [](const ::testing::TestParamInfo<KernelSet> &p) { return setName(p.param); });

}  // namespace

// The pure row kernels, plain and fast, on rows of 4096 pixels, beside a
// memory copy of the same bytes. Throughput is in bytes of the plane rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/bench_host.h"
#include "ilbm/byterun1.h"
#include "ilbm/ham.h"
#include "ilbm/kernels.h"
#include "ilbm/planes.h"

namespace bench {
namespace {

using ilbm::KernelSet;

constexpr int32_t WIDTH = 4096;
// The plane kernels walk a whole 4096 x 4096 picture, or that picture over
// and over until every buffer holds at least STREAMED_BYTES, more than the
// last-level cache of the machines this runs on (32 MB here): so they and
// the memory copy they are measured against both stream through memory
// rather than sit in a cache, at every depth. ByteRun1 and HAM cycle
// through fewer rows.
constexpr int32_t PICTURE_ROWS = 4096;
constexpr size_t STREAMED_BYTES = size_t(48) << 20;
constexpr int32_t ROWS = 64;
constexpr int32_t PLANE_ROW_BYTES = WIDTH / 8;

// The rows of one picture both as packed pixels and as file rows of planes,
// the picture repeated until each of the two holds at least `atLeast` bytes.
struct RowSet {
    RowSet(int32_t depth, Content content, int32_t rows, size_t atLeast) : bits(depth) {
        const Picture picture = makePicture(WIDTH, rows, bits, content, 7);
        rowBytes = picture.rowBytes;
        fileRowBytes = bits * PLANE_ROW_BYTES;
        const size_t pictureBytes = size_t(rowBytes) * size_t(rows);
        const size_t copies = atLeast > pictureBytes ? (atLeast + pictureBytes - 1) / pictureBytes : 1;
        count = rows * int32_t(copies);
        pixels.resize(pictureBytes * copies);
        for (size_t k = 0; k < copies; ++k)
            std::memcpy(pixels.data() + k * pictureBytes, picture.row(0), pictureBytes);
        planeBytes.assign(size_t(fileRowBytes) * size_t(count), 0);
        for (int32_t y = 0; y < count; ++y) {
            std::vector<uint8_t *> table = planeRows(y);
            ilbm::splitPlanesFast(pixelRow(y), rowBytes, table.data(), bits, PLANE_ROW_BYTES,
                                  ilbm::RowsIn::memory);
        }
    }
    std::vector<uint8_t *> planeRows(int32_t y) {
        std::vector<uint8_t *> rows;
        for (int32_t p = 0; p < bits; ++p)
            rows.push_back(planeBytes.data() + size_t(y) * size_t(fileRowBytes) + size_t(p * PLANE_ROW_BYTES));
        return rows;
    }
    uint8_t *pixelRow(int32_t y) { return pixels.data() + size_t(y) * size_t(rowBytes); }
    int32_t bits;
    int32_t rowBytes;
    int32_t count;
    int32_t fileRowBytes;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> planeBytes;
};

// Made once per depth: building a whole picture takes longer than its benchmark.
RowSet &pictureRows(int32_t bits) {
    static std::map<int32_t, std::unique_ptr<RowSet>> made;
    std::unique_ptr<RowSet> &set = made[bits];
    if (!set) set.reset(new RowSet(bits, Content::noise, PICTURE_ROWS, STREAMED_BYTES));
    return *set;
}

void useSet(benchmark::State &state, KernelSet set) {
    if (ilbm::selectKernelSet(set) != set) state.SkipWithError("not available on this processor");
}

void joinBench(benchmark::State &state, int32_t bits, KernelSet set) {
    useSet(state, set);
    RowSet &rows = pictureRows(bits);
    std::vector<std::vector<uint8_t *>> tables;
    for (int32_t y = 0; y < rows.count; ++y) tables.push_back(rows.planeRows(y));
    std::vector<uint8_t> out(size_t(rows.rowBytes) * size_t(rows.count));
    int32_t y = 0;
    for (auto _ : state) {
        uint8_t *dst = out.data() + size_t(y) * size_t(rows.rowBytes);
        if (set == KernelSet::plain)
            ilbm::joinPlanes(tables[size_t(y)].data(), bits, PLANE_ROW_BYTES, dst, rows.rowBytes);
        else
            ilbm::joinPlanesFast(tables[size_t(y)].data(), bits, PLANE_ROW_BYTES, dst, rows.rowBytes,
                                 ilbm::RowsIn::memory);
        benchmark::DoNotOptimize(dst);
        y = (y + 1) % rows.count;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * rows.fileRowBytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * WIDTH);
}

void splitBench(benchmark::State &state, int32_t bits, KernelSet set) {
    useSet(state, set);
    RowSet &rows = pictureRows(bits);
    std::vector<std::vector<uint8_t *>> tables;
    for (int32_t y = 0; y < rows.count; ++y) tables.push_back(rows.planeRows(y));
    int32_t y = 0;
    for (auto _ : state) {
        // The plain split sets bits in cleared rows; the fast one, which the
        // handler calls, writes every byte itself.
        uint8_t *file = rows.planeBytes.data() + size_t(y) * size_t(rows.fileRowBytes);
        if (set == KernelSet::plain) {
            std::memset(file, 0, size_t(rows.fileRowBytes));
            ilbm::splitPlanes(rows.pixelRow(y), rows.rowBytes, tables[size_t(y)].data(), bits,
                              PLANE_ROW_BYTES);
        } else {
            ilbm::splitPlanesFast(rows.pixelRow(y), rows.rowBytes, tables[size_t(y)].data(), bits,
                                  PLANE_ROW_BYTES, ilbm::RowsIn::memory);
        }
        benchmark::DoNotOptimize(file);
        y = (y + 1) % rows.count;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * rows.fileRowBytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * WIDTH);
}

// The yardstick: copying the plane bytes of one row, as memcpy does it.
void copyBench(benchmark::State &state, int32_t bits) {
    RowSet &rows = pictureRows(bits);
    std::vector<uint8_t> out(rows.planeBytes.size());
    int32_t y = 0;
    for (auto _ : state) {
        const size_t at = size_t(y) * size_t(rows.fileRowBytes);
        std::memcpy(out.data() + at, rows.planeBytes.data() + at, size_t(rows.fileRowBytes));
        benchmark::DoNotOptimize(out.data());
        y = (y + 1) % rows.count;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * rows.fileRowBytes);
}

// ByteRun1 on the file rows of an 8-plane picture of short runs.
struct PackedRows {
    PackedRows() : rows(8, Content::runs, ROWS, 0) {
        packed.resize(ROWS);
        for (int32_t y = 0; y < ROWS; ++y) {
            std::vector<uint8_t> &p = packed[size_t(y)];
            p.resize(size_t(ilbm::byteRun1Bound(rows.fileRowBytes)));
            p.resize(size_t(ilbm::packByteRun1(rows.planeBytes.data() + size_t(y) * size_t(rows.fileRowBytes),
                                               rows.fileRowBytes, p.data())));
        }
    }
    RowSet rows;
    std::vector<std::vector<uint8_t>> packed;
};

void unpackBench(benchmark::State &state, KernelSet set) {
    useSet(state, set);
    PackedRows data;
    std::vector<uint8_t> out(size_t(data.rows.fileRowBytes));
    int32_t y = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> &p = data.packed[size_t(y)];
        int32_t used;
        const int32_t answer =
            set == KernelSet::plain
                ? ilbm::unpackByteRun1(p.data(), int32_t(p.size()), out.data(), data.rows.fileRowBytes, &used)
                : ilbm::unpackByteRun1Fast(p.data(), int32_t(p.size()), out.data(), data.rows.fileRowBytes, &used);
        benchmark::DoNotOptimize(answer);
        y = (y + 1) % ROWS;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.rows.fileRowBytes);
}

void packBench(benchmark::State &state, KernelSet set) {
    useSet(state, set);
    PackedRows data;
    std::vector<uint8_t> out(size_t(ilbm::byteRun1Bound(data.rows.fileRowBytes)));
    int32_t y = 0;
    for (auto _ : state) {
        const uint8_t *row = data.rows.planeBytes.data() + size_t(y) * size_t(data.rows.fileRowBytes);
        const int32_t n = set == KernelSet::plain ? ilbm::packByteRun1(row, data.rows.fileRowBytes, out.data())
                                                  : ilbm::packByteRun1Fast(row, data.rows.fileRowBytes, out.data());
        benchmark::DoNotOptimize(n);
        y = (y + 1) % ROWS;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.rows.fileRowBytes);
}

// HAM: from the plane rows to the 24-bit host row, as message 6 does it.
// "plain" is the reference, as for the other kernels: the row joined bit by
// bit and decoded pixel by pixel, as the differential test checks against.
void hamBench(benchmark::State &state, int32_t planes, KernelSet set) {
    useSet(state, set);
    Picture picture = makeHamPicture(WIDTH, ROWS, planes, 9);
    const int32_t fileRowBytes = planes * PLANE_ROW_BYTES;
    std::vector<uint8_t> planeBytes(size_t(fileRowBytes) * ROWS, 0);
    std::vector<std::vector<uint8_t *>> tables(ROWS);
    for (int32_t y = 0; y < ROWS; ++y) {
        for (int32_t p = 0; p < planes; ++p)
            tables[size_t(y)].push_back(planeBytes.data() + size_t(y) * size_t(fileRowBytes) +
                                        size_t(p * PLANE_ROW_BYTES));
        ilbm::splitPlanes(picture.row(y), picture.rowBytes, tables[size_t(y)].data(), planes, PLANE_ROW_BYTES);
    }
    std::vector<uint8_t> palette(4 * picture.palette.size());
    for (size_t i = 0; i < picture.palette.size(); ++i) std::memcpy(&palette[4 * i], &picture.palette[i], 4);
    const int32_t hostRowBytes = WIDTH * 3;
    std::vector<uint8_t> hostRow(static_cast<size_t>(hostRowBytes));
    std::vector<uint8_t> hamBuffer(WIDTH);
    std::vector<uint8_t *> pixels;
    for (int32_t x = 0; x < WIDTH; ++x) pixels.push_back(hostRow.data() + 3 * x);
    int32_t y = 0;
    for (auto _ : state) {
        if (set == KernelSet::plain) {
            ilbm::joinPlanes(tables[size_t(y)].data(), planes, PLANE_ROW_BYTES, hamBuffer.data(), WIDTH);
            ilbm::decodeHamRow(hamBuffer.data(), WIDTH, planes, palette.data(), int32_t(picture.palette.size()),
                               pixels.data());
        } else {
            ilbm::unpackPlaneValues(tables[size_t(y)].data(), planes, WIDTH, hamBuffer.data());
            ilbm::decodeHamValues(hamBuffer.data(), WIDTH, planes, palette.data(), int32_t(picture.palette.size()),
                                  hostRow.data());
        }
        benchmark::DoNotOptimize(hostRow.data());
        y = (y + 1) % ROWS;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * fileRowBytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * WIDTH);
}

const char *setName(KernelSet set) {
    return set == KernelSet::avx2 ? "avx2" : set == KernelSet::sse2 ? "sse2" : "plain";
}

}  // namespace

// Several short runs each, which scripts/bench.sh interleaves at random
// with those of the other benchmarks: a kernel and the memory copy it is
// divided by then see the same load on the machine, and the ratios take
// the median.
void repeated(benchmark::internal::Benchmark *b) { b->Repetitions(5)->MinTime(0.1)->DisplayAggregatesOnly(true); }

void registerKernelBenchmarks() {
    const KernelSet sets[] = {KernelSet::plain, KernelSet::sse2, KernelSet::avx2};
    for (const int32_t bits : {1, 4, 8, 24}) {
        const std::string depth = std::to_string(bits);
        repeated(benchmark::RegisterBenchmark(("kernel/copy/" + depth).c_str(), copyBench, bits));
        for (const KernelSet set : sets) {
            repeated(benchmark::RegisterBenchmark(("kernel/join/" + depth + "/" + setName(set)).c_str(), joinBench,
                                                  bits, set));
            repeated(benchmark::RegisterBenchmark(("kernel/split/" + depth + "/" + setName(set)).c_str(),
                                                  splitBench, bits, set));
        }
    }
    for (const KernelSet set : sets) {
        repeated(benchmark::RegisterBenchmark((std::string("kernel/byterun1_decode/") + setName(set)).c_str(),
                                              unpackBench, set));
        repeated(benchmark::RegisterBenchmark((std::string("kernel/byterun1_encode/") + setName(set)).c_str(),
                                              packBench, set));
        for (const int32_t planes : {6, 8})
            repeated(benchmark::RegisterBenchmark(
                ("kernel/ham" + std::to_string(planes) + "/" + setName(set)).c_str(), hamBench, planes, set));
    }
}

}  // namespace bench

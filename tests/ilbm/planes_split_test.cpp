// Splitting host rows into bit planes: the vectors of the format, the walk's
// two ends (host row used up, plane slots used up), and an independent
// reference on random rows of every depth.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filter/protocol.h"
#include "ilbm/planes.h"
#include "ilbm/save_handler.h"
#include "tests/support/save_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs pixelsToPlanes through a descriptor as message 7 would set it up;
// answers the plane rows one after another.
Bytes split(int16_t width, int32_t bits, const Bytes &hostRow) {
    filter::FormatDescriptor d{};
    d.width = width;
    d.bitsPerPixel = bits;
    d.planeRowBytes = ((width + 15) >> 3) & ~1;
    d.fileRowBytes = bits * d.planeRowBytes;
    // The plain splitPlanes is the reference; whatever message 7 uses
    // (pixelsToPlanes) must give the same bits.
    Bytes reference(size_t(d.fileRowBytes), 0), planes(size_t(d.fileRowBytes), 0);
    std::vector<uint8_t *> referenceTable, table;
    for (int32_t p = 0; p < bits; ++p) {
        referenceTable.push_back(reference.data() + p * d.planeRowBytes);
        table.push_back(planes.data() + p * d.planeRowBytes);
    }
    ilbm::splitPlanes(hostRow.data(), int32_t(hostRow.size()), referenceTable.data(), bits, d.planeRowBytes);
    ilbm::pixelsToPlanes(&d, hostRow.data(), int32_t(hostRow.size()), table.data());
    EXPECT_EQ(planes, reference) << "pixelsToPlanes differs from splitPlanes";
    return reference;
}

TEST(PlaneSplitting, KnownVectors) {
    struct Case {
        const char *name;
        int16_t width;
        int32_t bits;
        Bytes hostRow, planes;
    };
    Bytes rgbPlanes(48, 0);
    rgbPlanes[0 * 2] = 0x80;   // plane 0 from 03
    rgbPlanes[1 * 2] = 0x80;   // plane 1 from 03
    rgbPlanes[9 * 2] = 0x80;   // plane 9 from 02
    rgbPlanes[16 * 2] = 0x80;  // plane 16 from 01
    rgbPlanes[23 * 2] = 0x40;  // the padding byte's top bit, slot 1 of plane 23
    const std::vector<Case> cases = {
        {"2 bits 0 1 2 3", 4, 2, {0x1B, 0, 0, 0}, {0x50, 0x00, 0x30, 0x00}},
        {"2 bits all 3", 4, 2, {0xFF, 0, 0, 0}, {0xF0, 0x00, 0xF0, 0x00}},
        {"4 bits 1 2 3 4", 4, 4, {0x12, 0x34, 0, 0}, {0xA0, 0, 0x60, 0, 0x10, 0, 0x00, 0}},
        {"1 bit", 8, 1, {0xB4, 0, 0, 0}, {0xB4, 0x00}},
        {"24 bits with padding", 1, 24, {0x01, 0x02, 0x03, 0x80}, rgbPlanes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.width, c.bits, c.hostRow), c.planes);
    }
}

TEST(PlaneSplitting, PaddingBitsReachTheSlotsBehindTheWidth) {
    // Width 3 at 8 bits: a host row of 4 bytes, so its fourth byte lands in
    // slot 3 (behind the picture) and slots 4 to 15 stay clear.
    const Bytes planes = split(3, 8, {0x00, 0x00, 0x00, 0xFF});
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(planes[size_t(p) * 2], 0x10) << "plane " << p;
        EXPECT_EQ(planes[size_t(p) * 2 + 1], 0x00) << "plane " << p;
    }
}

TEST(PlaneSplitting, StopsWhenThePlaneSlotsRunOut) {
    // A host row longer than the plane rows can take: slots 0..15 of one
    // plane, and the bytes behind them are never read into anything.
    Bytes hostRow(8, 0xFF);
    Bytes planes(2 + 4, 0xAB);  // one plane row of 2 bytes, then a guard
    std::fill(planes.begin(), planes.begin() + 2, 0);
    uint8_t *table[] = {planes.data()};
    ilbm::splitPlanes(hostRow.data(), int32_t(hostRow.size()), table, 1, 2);
    EXPECT_EQ(planes, (Bytes{0xFF, 0xFF, 0xAB, 0xAB, 0xAB, 0xAB}));
}

TEST(PlaneSplitting, StopsInsideAPixelWhenTheHostRowIsUsedUp) {
    // 5 bits per pixel from one byte: slot 0 gets 5 bits, slot 1 only the
    // top 3 of its 5 (planes 4, 3, 2); planes 1 and 0 of slot 1 stay clear.
    const Bytes planes = split(16, 5, {0xFF});
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(planes[size_t(p) * 2], p >= 2 ? 0xC0 : 0x80) << "plane " << p;
        EXPECT_EQ(planes[size_t(p) * 2 + 1], 0) << "plane " << p;
    }
}

TEST(PlaneSplitting, RandomRowsMatchAnIndependentReference) {
    std::mt19937 random(7);
    for (int32_t bits : {1, 2, 3, 4, 5, 6, 7, 8, 24}) {
        for (int16_t width : {1, 7, 15, 16, 17, 33, 100}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            testing_support::SaveHost host(uint32_t(width), 1, bits);
            std::vector<uint32_t> pixels(static_cast<size_t>(width));
            const uint32_t mask = bits == 24 ? 0xFFFFFF : (1u << bits) - 1;
            for (uint32_t &v : pixels) v = random() & mask;
            host.setPixels(0, pixels);
            // Padding bits of the host row are zero here, so the slots
            // behind the width stay clear as in the reference.
            EXPECT_EQ(split(width, bits, host.rows[0]), testing_support::planesOf(pixels, bits));
        }
    }
}

}  // namespace

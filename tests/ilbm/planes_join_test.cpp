// Joining plane rows into packed pixels: the fixed cases, the limits of the
// destination and of the plane rows, and every depth against a per-pixel
// reckoning.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ilbm/planes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes join(std::vector<Bytes> planes, int32_t dstBytes) {
    std::vector<const uint8_t *> rows;
    for (Bytes &p : planes) rows.push_back(p.data());
    Bytes dst(size_t(dstBytes) + 1, 0xEE);
    ilbm::joinPlanes(rows.data(), int32_t(planes.size()), int32_t(planes[0].size()), dst.data(), dstBytes);
    EXPECT_EQ(dst.back(), 0xEE) << "wrote behind the destination";
    dst.pop_back();
    return dst;
}

TEST(JoinPlanes, FixedCases) {
    struct Case {
        const char *what;
        std::vector<Bytes> planes;
        int32_t dstBytes;
        Bytes expected;
    } cases[] = {
        {"2 planes, pixels 0 1 2 3", {{0x50, 0}, {0x30, 0}}, 4, {0x1B, 0, 0, 0}},
        {"4 planes, pixels 1 2 3 4", {{0xA0, 0}, {0x60, 0}, {0x10, 0}, {0, 0}}, 4, {0x12, 0x34, 0, 0}},
        {"1 plane is copied", {{0xB4, 0}}, 4, {0xB4, 0, 0, 0}},
        {"slots behind the width join too", {{0x00, 0x01}}, 4, {0x00, 0x01, 0, 0}},
        {"stops inside a pixel when full", {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}}, 1, {0xFF}},
        {"empty destination", {{0xFF, 0xFF}}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(join(c.planes, c.dstBytes), c.expected);
    }
}

TEST(JoinPlanes, TwentyFourPlanesGiveTheHighestPlanesFirst) {
    std::vector<Bytes> planes(24, Bytes{0, 0});
    planes[0] = planes[1] = planes[9] = planes[16] = Bytes{0x80, 0};
    EXPECT_EQ(join(planes, 4), (Bytes{0x01, 0x02, 0x03, 0x00}));
}

TEST(JoinPlanes, ClearsTheDestinationAndStopsWhenTheSlotsRunOut) {
    // 16 slots of 1 plane fill 2 bytes; the rest of a longer row is cleared.
    std::vector<Bytes> planes{{0xFF, 0xFF}};
    EXPECT_EQ(join(planes, 6), (Bytes{0xFF, 0xFF, 0, 0, 0, 0}));
}

// Pixel x of depth n occupies bits x*n .. x*n+n-1 of the packed row.
TEST(JoinPlanes, MatchesAPerPixelReckoningAtEveryDepth) {
    std::mt19937 random(7);
    for (int planes : {1, 2, 3, 4, 5, 6, 7, 8, 24}) {
        for (int prb : {2, 4, 6, 10}) {
            std::vector<Bytes> rows(size_t(planes), Bytes(size_t(prb), 0));
            for (Bytes &r : rows)
                for (uint8_t &b : r) b = uint8_t(random());
            const int slots = prb * 8;
            const int dstBytes = (slots * planes + 7) / 8 + 3;  // a little room to spare
            Bytes expected(size_t(dstBytes), 0);
            for (int x = 0; x < slots; ++x)
                for (int p = 0; p < planes; ++p) {
                    const bool bit = (rows[size_t(p)][size_t(x / 8)] >> (7 - x % 8)) & 1;
                    const int at = x * planes + (planes - 1 - p);
                    if (bit) expected[size_t(at / 8)] |= uint8_t(0x80 >> (at % 8));
                }
            SCOPED_TRACE(testing::Message() << planes << " planes, " << prb << " bytes a plane row");
            EXPECT_EQ(join(rows, dstBytes), expected);
        }
    }
}

}  // namespace

// ByteRun1 decoding on buffers: runs, literals, no-ops, and every way a row
// can be malformed or cut short.
#include <gtest/gtest.h>

#include <vector>

#include "host/status.h"
#include "ilbm/byterun1.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row to decode. The size of src is passed as the input length, so a short src stands for data
// that ends early.
struct Case {
    const char *what;
    int32_t rowBytes;
    Bytes src;
    int32_t answer;
    Bytes row;         // checked on success
    int32_t consumed;  // -1: not checked
};

// A control byte below 128 copies that many bytes plus one, and one above 128 repeats the next
// byte 257 minus itself times. So 0xFD (253) fills a row of 4, while 0xFC asks for 5 and is
// refused. With {0x05, 1} both errors apply, since 6 bytes fit neither the row nor the input, and
// the row error must win.
TEST(UnpackByteRun1, DecodesRowsAndRefusesMalformedOnes) {
    const Case cases[] = {
        {"repeat", 4, {0xFD, 0x07}, FLT_SUCCESS, {7, 7, 7, 7}, 2},
        {"literal", 4, {0x03, 1, 2, 3, 4}, FLT_SUCCESS, {1, 2, 3, 4}, 5},
        {"repeat then literal", 4, {0xFF, 5, 0x01, 6, 7}, FLT_SUCCESS, {5, 5, 6, 7}, 5},
        {"-128 is skipped", 4, {0x80, 0x03, 0x0A, 0x0B, 0x0C, 0x0D}, FLT_SUCCESS, {10, 11, 12, 13}, 6},
        {"nothing behind the row is consumed", 2, {0xFF, 9, 0x00, 1, 0x80}, FLT_SUCCESS, {9, 9}, 2},
        {"longest repeat", 128, {0x81, 0x55}, FLT_SUCCESS, Bytes(128, 0x55), 2},
        {"repeat past the row", 4, {0xFC, 0x07}, FLT_ERR_BAD_FORMAT, {}, -1},
        {"literal past the row", 4, {0x05, 1, 2, 3, 4, 5, 6, 7}, FLT_ERR_BAD_FORMAT, {}, -1},
        {"row check before data check", 4, {0x05, 1}, FLT_ERR_BAD_FORMAT, {}, -1},
        {"literal cut short", 4, {0x03, 1, 2}, FLT_ERR_BAD_COMPRESSION, {}, -1},
        {"repeated byte missing", 4, {0xFD}, FLT_ERR_BAD_COMPRESSION, {}, -1},
        {"nothing at all", 4, {}, FLT_ERR_BAD_COMPRESSION, {}, -1},
        {"second control byte missing", 4, {0xFF, 5}, FLT_ERR_BAD_COMPRESSION, {}, -1},
        {"only no-ops", 4, {0x80, 0x80, 0x80}, FLT_ERR_BAD_COMPRESSION, {}, 3},
        {"empty row needs nothing", 0, {0x03}, FLT_SUCCESS, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes row(size_t(c.rowBytes) + 1, 0xEE);  // one guard byte behind the row
        // No case expects -99, so a count that was never written shows up.
        int32_t consumed = -99;
        EXPECT_EQ(ilbm::unpackByteRun1(c.src.data(), int32_t(c.src.size()), row.data(), c.rowBytes, &consumed),
                  c.answer);
        EXPECT_EQ(row.back(), 0xEE) << "wrote behind the row";
        if (c.answer == FLT_SUCCESS) {
            EXPECT_EQ(Bytes(row.begin(), row.end() - 1), c.row);
        }
        // Independent of the answer: the row of no-ops fails, yet must report its 3 bytes as
        // consumed.
        if (c.consumed >= 0) {
            EXPECT_EQ(consumed, c.consumed);
        }
    }
}

// 0xFE repeats 0xAA three times, two for the first plane row and one for the second, then a
// literal supplies 0x0B.
TEST(UnpackByteRun1, RunsMayCrossFromOnePlaneRowIntoTheNext) {
    // Two plane rows of 2 bytes decoded as one row of 4.
    const Bytes src{0xFE, 0xAA, 0x00, 0x0B};
    Bytes row(4);
    int32_t consumed = 0;
    ASSERT_EQ(ilbm::unpackByteRun1(src.data(), 4, row.data(), 4, &consumed), FLT_SUCCESS);
    EXPECT_EQ(row, (Bytes{0xAA, 0xAA, 0xAA, 0x0B}));
}

}  // namespace

/*
 * Checks the helpers for reading IFF chunks, first on plain values and then on small files in
 * memory. Headers are stored big-endian and have to be swapped into numbers, and a size has to be
 * made even before it can serve as a step to the next chunk. Reading a member's header tells pages
 * from other members, the end and errors.
 */
#include <gtest/gtest.h>

#include "host/status.h"
#include "ilbm/iff.h"
#include "runtime/file_access.h"
#include "tests/support/iff_builder.h"
#include "tests/support/module_test.h"

namespace {

using namespace testing_support;
using namespace ilbm;

TEST(SwapWords, ReversesEachWholeWordAndLeavesATail) {
    uint8_t b[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    swapWords(b, 11);
    const uint8_t want[11] = {4, 3, 2, 1, 8, 7, 6, 5, 9, 10, 11};
    EXPECT_EQ(0, memcmp(b, want, 11));
}

TEST(SwapWords, IdentifiersBecomeTheirNumbers) {
    uint8_t b[12] = {'F', 'O', 'R', 'M', 0, 0, 1, 2, 'I', 'L', 'B', 'M'};
    swapWords(b, 12);
    uint32_t w[3];
    memcpy(w, b, 12);
    EXPECT_EQ(w[0], 0x464F524Du);
    EXPECT_EQ(w[1], 0x102u);
    EXPECT_EQ(w[2], ID_ILBM);
    EXPECT_EQ(ID_CAT, 0x43415420u);
    EXPECT_EQ(ID_LIST, 0x4C495354u);
}

// Padding would raise 0x7FFFFFFF to 2^31, negative as int32_t, and wrap 0xFFFFFFFF to 0; neither
// step would move a scan forward.
TEST(PaddedChunkSize, RaisesOddSizesAndRefusesBackwardSteps) {
    int32_t out = 0;
    EXPECT_TRUE(paddedChunkSize(5, &out));
    EXPECT_EQ(out, 6);
    EXPECT_TRUE(paddedChunkSize(0, &out));
    EXPECT_EQ(out, 0);
    EXPECT_TRUE(paddedChunkSize(0x7FFFFFFE, &out));
    EXPECT_FALSE(paddedChunkSize(0x7FFFFFFF, &out));
    EXPECT_FALSE(paddedChunkSize(0x80000000, &out));
    EXPECT_FALSE(paddedChunkSize(0xFFFFFFFF, &out));
}

class ChunkHeaders : public ModuleTest {};

// The data size is the padded size less the 4 type bytes: the first FORM holds 4 + 8 + 2 = 14,
// which leaves 10. An empty JUNK gives -4, a step back to the chunk behind it.
TEST_F(ChunkHeaders, ClassifiesMembers) {
    struct Case {
        Bytes bytes;
        int32_t kind, dataSize;
    } cases[] = {
        {group("FORM", "ILBM", {chunk("ABCD", {1, 2})}), MEMBER_PAGE, 10},
        {chunk("JUNK", {1, 2, 3}), MEMBER_NOT_FORM, 0},  // size 3 raised to 4
        {concat({chunk("JUNK", {}), chunk("NEXT", {})}), MEMBER_NOT_FORM, -4},
        {group("FORM", "8SVX", {}), MEMBER_OTHER_FORM, 0},
        {{}, MEMBER_END, 0},
        {{'F', 'O', 'R', 'M', 0}, FLT_ERR_READ, 0},
        {chunkWithSize("JUNK", 0x80000000u, {0, 0, 0, 0}), FLT_ERR_BAD_FORMAT, 0},
    };
    for (const Case &c : cases) {
        files.put("m", c.bytes);
        const int32_t h = files.openForHost("m");
        int32_t size = 0;
        EXPECT_EQ(readChunkHeader(h, &size), c.kind);
        if (c.kind > 0 && c.kind != MEMBER_END) {
            EXPECT_EQ(size, c.dataSize);
        }
        files.closeForHost(h);
    }
}

TEST_F(ChunkHeaders, FailedReadIsAReadError) {
    files.put("m", group("FORM", "ILBM", {}));
    const int32_t h = files.openForHost("m");
    files.failAt(MemoryFiles::Read, 1);
    int32_t size = 0;
    EXPECT_EQ(readChunkHeader(h, &size), FLT_ERR_READ);
    files.closeForHost(h);
}

}  // namespace

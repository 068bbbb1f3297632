// The stand-in kernel library's blocks, as the module relies on them: null
// for a size no block can have, zeros from the zeroing call, and the fill
// pattern that shows reads of bytes nobody wrote.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/kernel.h"
#include "korvel/testing.h"

namespace {

TEST(KernelBlocks, SizesBeyondTheAddressSpaceAnswerNull) {
    const int32_t live = korvelLiveBlocks();
    // The largest of these wrapped the header's bytes around to a tiny block
    // that the fill then overran.
    for (uint32_t size : {0x7FFFFFF8u, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFCu, 0xFFFFFFFFu})
        EXPECT_EQ(kernelAlloc(size), nullptr) << "size " << size;
    EXPECT_EQ(kernelAllocZeroed(0x10000u, 0x8000u), nullptr);
    // A product that wraps in 32 bits to a small size.
    EXPECT_EQ(kernelAllocZeroed(0x10000u, 0x10001u), nullptr);
    EXPECT_EQ(kernelAllocZeroed(0xFFFFFFFFu, 1), nullptr);
    EXPECT_EQ(korvelLiveBlocks(), live);
}

TEST(KernelBlocks, ZeroedBlocksAreZeroAndOthersCarryTheFill) {
    const int32_t live = korvelLiveBlocks();
    const int32_t fill = korvelSetFillPattern(1);  // off under valgrind; back below
    auto *filled = static_cast<uint8_t *>(kernelAlloc(33));
    auto *zeroed = static_cast<uint8_t *>(kernelAllocZeroed(11, 3));
    ASSERT_NE(filled, nullptr);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(korvelLiveBlocks(), live + 2);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(filled[i], 0xA5) << i;
        EXPECT_EQ(zeroed[i], 0) << i;
    }
    kernelFree(filled);
    kernelFree(zeroed);
    kernelFree(nullptr);
    korvelSetFillPattern(fill);
    EXPECT_EQ(korvelLiveBlocks(), live);
}

}  // namespace

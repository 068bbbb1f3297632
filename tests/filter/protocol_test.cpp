/*
 * Calls fltDefaultHandler directly and checks both its answer and what it stores through the
 * argument pointer, then checks the row sizes from hostRowBytesFor. The tests build their
 * arguments as locals, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "filter/protocol.h"
#include "host/status.h"

namespace {

using namespace filter;

TEST(DefaultHandler, AnswersEveryMessageAsTheProtocolSays) {
    FormatDescriptor d{};
    struct Case {
        int32_t message;
        int32_t answer;
    } cases[] = {
        {FLT_MSG_LOAD_STATE_SIZE, FLT_SUCCESS},  {FLT_MSG_SAVE_STATE_SIZE, FLT_SUCCESS},
        {FLT_MSG_READ_HEADER, FLT_ERR_BAD_FORMAT}, {FLT_MSG_PREPARE_SAVE, FLT_ERR_BAD_FORMAT},
        {FLT_MSG_WRITE_HEADER, FLT_ERR_BAD_FORMAT}, {FLT_MSG_READ_ROW, FLT_ERR_BAD_FORMAT},
        {FLT_MSG_WRITE_ROW, FLT_ERR_BAD_FORMAT},    {FLT_MSG_WRITE_PALETTE, FLT_SUCCESS},
        {FLT_MSG_FINISH, FLT_SUCCESS},             {12, FLT_SUCCESS},
        {FLT_MSG_START, FLT_SUCCESS},              {14, FLT_SUCCESS},
        {FLT_MSG_BEGIN_READ_ROWS, FLT_SUCCESS},    {FLT_MSG_END_READ_ROWS, FLT_SUCCESS},
        {FLT_MSG_BEGIN_WRITE_ROWS, FLT_SUCCESS},   {FLT_MSG_END_WRITE_ROWS, FLT_SUCCESS},
        {0, FLT_SUCCESS},                          {19, FLT_SUCCESS},
        {-5, FLT_SUCCESS},
    };
    for (const Case &c : cases) {
        int32_t size = 77;  // messages 1 and 2 must store nothing
        // Only messages 1 and 2 get the address of size, so for the others the check that it is
        // still 77 holds trivially.
        void *argument = (c.message == 1 || c.message == 2) ? static_cast<void *>(&size) : &d;
        EXPECT_EQ(fltDefaultHandler(nullptr, c.message, 0, argument), c.answer) << "message " << c.message;
        EXPECT_EQ(size, 77);
    }
}

TEST(DefaultHandler, PaletteMessageNeedsNoPaletteAboveEightBits) {
    // 8 and 9 sit on either side of the limit: 8 bits still needs a palette, 9 does not.
    for (int32_t bits : {1, 8, 9, 24}) {
        FormatDescriptor d{};
        int marker = 0;
        // args points at d, so the depth set afterwards still reaches the handler.
        PaletteArgs args{&d, &marker};
        d.bitsPerPixel = bits;
        const bool needsNone = bits > 8;
        EXPECT_EQ(fltDefaultHandler(nullptr, FLT_MSG_READ_PALETTE, 3, &args),
                  needsNone ? FLT_SUCCESS : FLT_ERR_BAD_FORMAT)
            << bits;
        // Success clears the palette pointer; a refusal must leave it as it was.
        EXPECT_EQ(args.palette, needsNone ? nullptr : &marker) << bits;
    }
}

TEST(DefaultHandler, QueryFlagStoresOne) {
    int32_t flag = 0;
    EXPECT_EQ(fltDefaultHandler(nullptr, FLT_MSG_QUERY_FLAG, 0, &flag), FLT_SUCCESS);
    EXPECT_EQ(flag, 1);
}

TEST(HostRowBytes, RoundsToWholeWords) {
    EXPECT_EQ(hostRowBytesFor(3, 1), 4);
    EXPECT_EQ(hostRowBytesFor(320, 8), 320);
    EXPECT_EQ(hostRowBytesFor(320, 24), 960);
    EXPECT_EQ(hostRowBytesFor(1, 24), 4);
    // 33 bits spill into a second 32-bit word, giving 8 bytes, while 320 pixels of 24 bits fill
    // 240 words exactly and get no padding.
    EXPECT_EQ(hostRowBytesFor(33, 1), 8);
    EXPECT_EQ(hostRowBytesFor(0, 8), 0);
}

}  // namespace

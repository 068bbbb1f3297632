// The protocol between the drivers (fltInfo, fltLoad, fltSave) and a format
// handler: one shared descriptor per call, numbered messages, and a default
// handler whose answers give a handler's silence its meaning.
#pragma once

#include <cstdint>

#include "host/callbacks.h"

namespace filter {

struct FormatDescriptor {
    int32_t colorOrder;
    int16_t width;
    int16_t height;
    int32_t formatCode;
    int32_t imageSize;
    uint32_t flags;
    uint32_t pageNumber;
    int32_t pageCount;
    int32_t planeRowBytes;
    void *privateState;
    int32_t bodyOffset;
    int32_t privateStateSize;
    int32_t bitsPerPixel;
    char compressionName[20];
    int32_t rowOrder;
    int32_t fileRowBytes;
    int32_t hostRowBytes;
};

enum : int32_t {
    FLT_MSG_LOAD_STATE_SIZE = 1,
    FLT_MSG_SAVE_STATE_SIZE = 2,
    FLT_MSG_READ_HEADER = 3,
    FLT_MSG_PREPARE_SAVE = 4,
    FLT_MSG_WRITE_HEADER = 5,
    FLT_MSG_READ_ROW = 6,
    FLT_MSG_WRITE_ROW = 7,
    FLT_MSG_READ_PALETTE = 8,
    FLT_MSG_WRITE_PALETTE = 9,
    FLT_MSG_QUERY_FLAG = 10,
    FLT_MSG_FINISH = 11,
    FLT_MSG_START = 13,
    FLT_MSG_BEGIN_READ_ROWS = 15,
    FLT_MSG_END_READ_ROWS = 16,
    FLT_MSG_BEGIN_WRITE_ROWS = 17,
    FLT_MSG_END_WRITE_ROWS = 18,
};

// Argument records, owned by the driver and valid for one message.
struct PrepareSaveArgs {
    FormatDescriptor *descriptor;
    uint8_t *request;  // the host's SaveRequest
};

struct PaletteArgs {
    FormatDescriptor *descriptor;
    void *palette;
};

struct RowArgs {
    FormatDescriptor *descriptor;
    RowBuffers *buffers;
    int32_t rowNumber;  // counted from 1 for the row being handled; 0 before the first
};

// driverContext is the driver's own storage: handlers pass it on unread.
typedef int32_t (*FormatHandler)(void *driverContext, int32_t message, int32_t file,
                                 void *argument);

int32_t fltDefaultHandler(void *driverContext, int32_t message, int32_t file, void *argument);

// Bytes of one host row: (width * bitsPerPixel + 31) / 8, rounded down to a
// multiple of 4. The width is the descriptor's signed 16-bit value; the
// division is done on the unsigned 32-bit sum.
inline int32_t hostRowBytesFor(int16_t width, int32_t bitsPerPixel) {
    const uint32_t bits = static_cast<uint32_t>(int32_t(width) * bitsPerPixel + 31);
    return static_cast<int32_t>((bits / 8) & ~3u);
}

// Bytes of the whole picture as the host's 32-bit word holds them. The
// product is taken unsigned, so a handler's wide, tall page wraps as the
// host's word does instead of overflowing a signed product.
inline int32_t imageSizeFor(int16_t width, int32_t bitsPerPixel, int16_t height) {
    return static_cast<int32_t>(static_cast<uint32_t>(hostRowBytesFor(width, bitsPerPixel)) *
                                static_cast<uint32_t>(int32_t(height)));
}

}  // namespace filter

// A fake host for fltSave: the three save callbacks serve rows from a picture
// held in memory and a SavePalette, and record every call they get.
//
// hostArg1 carries the SaveHost's address to prepare and getRow; prepare
// stores it in hostState too, which is how finish finds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/callbacks.h"
#include "tests/support/records.h"

namespace testing_support {

class SaveHost {
public:
    // A picture of width x height pixels of `bitsPerPixel` bits, all 0, and
    // (for 1 to 8 bits) a palette of 2^bits distinct colours.
    SaveHost(uint32_t width, uint32_t height, int32_t bitsPerPixel, uint32_t rowOrder = 1);
    SaveHost(const SaveHost &) = delete;
    SaveHost &operator=(const SaveHost &) = delete;

    // Bytes of one host row for this picture: (width * bits + 31) / 8 & ~3.
    static int32_t rowBytes(uint32_t width, int32_t bitsPerPixel);

    // Pixel values of row y, packed from the most significant bit of the
    // first byte on. A 24-bit value 0xAABBCC is stored as the bytes AA BB CC.
    void setPixels(uint32_t y, const std::vector<uint32_t> &values);
    std::vector<uint32_t> pixels(uint32_t y) const;
    // Fills every pixel from a seeded generator.
    void randomise(uint32_t seed);
    // Colours as 0xRRGGBB; stored in the palette as blue, green, red, 0.
    void setPalette(const std::vector<uint32_t> &rgb);
    uint32_t paletteColour(uint32_t index) const;

    // A SaveRequest for this host. The request points at the records of this
    // host and at `options` (none when null); they must outlive it.
    Record request(const char *fileName, int32_t formatCode, const uint8_t *ioSettings,
                   Record *options = nullptr, uint32_t flags = 0);

    uint32_t width, height;
    int32_t bitsPerPixel;
    Record bitmap;
    std::vector<std::vector<uint8_t>> rows;  // packed host rows, rowBytes each
    std::vector<uint8_t> palette;            // a SavePalette: 8 header bytes, then entries

    // Behaviour.
    int32_t prepareAnswer = 1;
    int32_t failRowIndex = -1;  // getRow answers rowFailAnswer for this row index
    int32_t rowFailAnswer = 0;
    bool givePalette = true;     // prepare points `palette` at the SavePalette
    bool changeSaveFlags = false;  // prepare ors 0x20000 into saveFlags
    uint32_t hostArg2 = 0x5A5A0002;

    // What the callbacks saw. `events` reads "prepare", "row N", "finish".
    struct PrepareCall {
        const void *bitmap;
        const uint32_t *hostState;
        int32_t bitsPerPixel;
        uint32_t saveFlags;
        const RowBuffers *rowBuffers;
        int32_t rowsPerCall;
        uint32_t hostArg1, hostArg2;
        const uint32_t *palette;
        uint32_t bitmapRowOrder;  // the bitmap's row order when called
        const uint8_t *lentHostRow;  // what prepare put into the RowBuffers
        std::vector<uint8_t> planeBufferBytes;  // the lent plane buffer's contents, one file row
    };
    struct RowCall {
        const void *bitmap;
        uint32_t hostState;
        const uint8_t *hostRow;
        int32_t rowIndex, rowsPerCall;
        uint32_t saveFlags, hostArg1, hostArg2, palette;
    };
    struct FinishCall {
        const void *bitmap;
        const uint32_t *hostState;
        uint32_t saveFlags;
        const RowBuffers *rowBuffers;
        const uint32_t *palette;
        uint32_t bitmapRowOrder;
    };
    std::vector<std::string> events;
    std::vector<PrepareCall> prepareCalls;
    std::vector<RowCall> rowCalls;
    std::vector<FinishCall> finishCalls;

private:
    static int32_t TNX_CALL prepare(void *bitmap, uint32_t *hostState, int32_t bitsPerPixel,
                                    uint32_t *saveFlags, RowBuffers *rowBuffers, int32_t rowsPerCall,
                                    uint32_t hostArg1, uint32_t hostArg2, uint32_t *palette);
    static int32_t TNX_CALL getRow(void *bitmap, uint32_t hostState, uint8_t *hostRow, int32_t rowIndex,
                                   int32_t rowsPerCall, uint32_t saveFlags, uint32_t hostArg1,
                                   uint32_t hostArg2, uint32_t palette);
    static int32_t TNX_CALL finish(void *bitmap, uint32_t *hostState, uint32_t *saveFlags,
                                   RowBuffers *rowBuffers, uint32_t *palette);

    std::vector<uint8_t> hostRow_;  // the room prepare lends to the module
};

// The bytes of a file row of bit planes for packed pixels: the reference the
// module's output is compared with, written independently of it.
std::vector<uint8_t> planesOf(const std::vector<uint32_t> &pixels, int32_t bitsPerPixel);

}  // namespace testing_support

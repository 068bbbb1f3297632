// Captures what fltLoad hands to the host's row callback: a copy of every
// row with its flags, index and count. Answers FLT_SUCCESS unless told to
// answer something else at one row.
#pragma once

#include <cstdint>
#include <vector>

#include "host/abi.h"
#include "tests/support/records.h"

namespace testing_support {

struct CapturedRow {
    std::vector<uint8_t> bytes;
    int32_t flags = 0;
    int32_t index = 0;
    int32_t count = 0;
    const void *bitmap = nullptr;
    uint32_t userData = 0;
};

class LoadCapture {
public:
    // Puts the callback into a LoadRequest: callbackContext points at this
    // capture, callbackUserData is passed through for the test to check.
    void attach(Record &loadRequest, uint32_t userData = 0x05E7DA7A);

    // Answer `answer` instead of FLT_SUCCESS when row `rowIndex` arrives.
    void stopAt(int32_t rowIndex, int32_t answer) {
        stopRow_ = rowIndex;
        stopAnswer_ = answer;
    }

    // Bytes copied from each row. By default (-1) they come from the bitmap
    // record the callback receives: (width * bitsPerPixel + 31) / 8, rounded
    // down to a multiple of 4, as the module sizes host rows.
    int32_t rowBytes = -1;

    std::vector<CapturedRow> rows;
    // Every row's bytes, one after the other.
    std::vector<uint8_t> pixels() const;

    static int32_t TNX_CALL callback(uint32_t context, void *bitmap, uint8_t *row, int32_t flags,
                                     int32_t rowIndex, int32_t rowCount, uint32_t userData);

private:
    int32_t stopRow_ = -1;
    int32_t stopAnswer_ = 1;
};

// A host row's size for a width and bits per pixel.
int32_t hostRowSize(int32_t width, int32_t bitsPerPixel);

}  // namespace testing_support

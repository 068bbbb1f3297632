// The save-side ILBM format handler.
#pragma once

#include <cstdint>

#include "filter/protocol.h"

namespace ilbm {

int32_t ilbmSaveHandler(void *driverContext, int32_t message, int32_t file, void *argument);

// The handler's private state: where the two sizes that are known only at
// the end of the picture must be patched.
struct IlbmSaveState {
    int32_t formStart;  // file position of the FORM identifier
    int32_t bodyStart;  // file position of the first BODY data byte
};

// Reduces the ratio a:b to lowest terms in place; pairs holding a 1, and
// pairs with b == 0, stay as they are.
void reduceRatio(int32_t &a, int32_t &b);

// Message 7: splits the host row into bit planes and appends the file row.
int32_t writeRowMessage(int32_t file, filter::RowArgs *args);

// Splits one host row of hostRowBytes bytes into the plane rows of planeTable.
void pixelsToPlanes(const filter::FormatDescriptor *descriptor, const uint8_t *hostRow, int32_t hostRowBytes,
                    uint8_t *const *planeTable);

// Appends one file row (fileRowBytes of planeBuffer), raw or compressed as
// the format code asks.
int32_t writeFileRow(int32_t file, const filter::FormatDescriptor *descriptor, const uint8_t *planeBuffer);

// Compresses a row of n bytes with ByteRun1 as one sequence and appends the
// result. (writeFileRow packs each plane row of a file row on its own.)
int32_t encodeByteRun1(int32_t file, const uint8_t *row, int32_t n);

}  // namespace ilbm

// The load-side handler's private state, one per driver call.
#pragma once

#include <cstdint>

namespace ilbm {

// Offsets inside the stored 20-byte bitmap header (big-endian fields).
namespace Bmhd {
constexpr int width = 0, height = 2, planes = 8, masking = 9, compression = 10;
constexpr int size = 20;
}  // namespace Bmhd

constexpr uint8_t MASKING_HAS_MASK = 1;  // a mask plane follows the colour planes
constexpr uint32_t CAMG_HAM = 0x800;     // Hold-And-Modify display mode

struct IlbmLoadState {
    uint8_t bmhd[Bmhd::size];  // as stored in the file
    int32_t cmapOffset;        // first CMAP data byte; 0 when the page has none
    int32_t bodyOffset;        // first BODY data byte
    int32_t cmapSize;          // CMAP data length raised to even
    int32_t hamMode;           // 1 for a HAM page
    uint8_t **planeRows;       // one pointer per colour plane into the file row
    uint8_t **hamPixels;       // one pointer per pixel into the host row
    uint8_t *hamBuffer;        // packed plane values of one HAM row
    int32_t paletteCount;
    uint8_t *palette;  // 4-byte entries: blue, green, red, 0
};

inline uint16_t bmhdWord(const IlbmLoadState &s, int offset) {
    return uint16_t(s.bmhd[offset] << 8 | s.bmhd[offset + 1]);
}

}  // namespace ilbm

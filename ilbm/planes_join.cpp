// The reference joining of plane rows into packed pixels: bit by bit, with a
// running write cursor. Faster versions must give the same bytes.
#include <cstring>

#include "ilbm/planes.h"

namespace ilbm {

void joinPlanes(const uint8_t *const *planeRows, int32_t planes, int32_t planeRowBytes, uint8_t *dst,
                int32_t dstBytes) {
    if (dstBytes <= 0) return;
    std::memset(dst, 0, size_t(dstBytes));
    if (planes <= 0 || planeRowBytes <= 0) return;

    joinPlanesFrom(planeRows, planes, planeRowBytes, dst, dstBytes, 0);
}

void joinPlanesFrom(const uint8_t *const *planeRows, int32_t planes, int32_t planeRowBytes, uint8_t *dst,
                    int32_t dstBytes, int32_t column) {
    int32_t outByte = column * planes;
    if (outByte >= dstBytes) return;
    int outBit = 7;
    for (int32_t x = column * 8; x < planeRowBytes * 8; ++x) {
        const int32_t inByte = x / 8;
        const int inBit = 7 - x % 8;
        // The highest plane gives the pixel's most significant bit.
        for (int32_t p = planes - 1; p >= 0; --p) {
            if ((planeRows[p][inByte] >> inBit) & 1) dst[outByte] |= uint8_t(1u << outBit);
            if (--outBit < 0) {
                outBit = 7;
                // Stops as soon as the destination is full, even inside a pixel.
                if (++outByte == dstBytes) return;
            }
        }
    }
}

}  // namespace ilbm

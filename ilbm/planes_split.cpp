// Splitting packed pixels into bit-plane rows, one bit at a time: the plain
// reference that faster versions must match bit for bit.
#include "ilbm/planes.h"

namespace ilbm {

void splitPlanes(const uint8_t *src, int32_t srcBytes, uint8_t *const *planeRows, int32_t planes,
                 int32_t planeRowBytes) {
    if (srcBytes <= 0 || planes <= 0 || planeRowBytes <= 0) return;
    splitPlanesFrom(src, srcBytes, planeRows, planes, planeRowBytes, 0);
}

void splitPlanesFrom(const uint8_t *src, int32_t srcBytes, uint8_t *const *planeRows, int32_t planes,
                     int32_t planeRowBytes, int32_t column) {
    // The walk follows the host row's bits in order, so it may end inside a
    // pixel: the remaining planes of that slot stay clear.
    int32_t srcByte = column * planes;
    if (srcByte >= srcBytes) return;
    int32_t srcBit = 7;
    for (int32_t byte = column; byte < planeRowBytes; ++byte) {
        for (int32_t bit = 7; bit >= 0; --bit) {
            const uint8_t mask = uint8_t(1u << bit);
            for (int32_t p = planes - 1; p >= 0; --p) {
                if (src[srcByte] >> srcBit & 1) planeRows[p][byte] |= mask;
                if (--srcBit < 0) {
                    srcBit = 7;
                    if (++srcByte == srcBytes) return;
                }
            }
        }
    }
}

}  // namespace ilbm

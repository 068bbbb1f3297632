// Joining bit-plane rows into packed pixels and splitting them again. Pure
// functions on buffers: no I/O, no allocation.
//
// In a plane row, pixel x is bit 7 - (x mod 8) of byte x / 8. In a packed row,
// pixels of `bitsPerPixel` bits follow one another from the most significant
// bit of the first byte; a pixel's highest plane gives its top bit.
#pragma once

#include <cstdint>

namespace ilbm {

// Fills dst (dstBytes long, cleared first) from `planes` plane rows of
// planeRowBytes bytes each; stops when dst is full, even inside a pixel, or
// when the plane rows' slots run out.
void joinPlanes(const uint8_t *const *planeRows, int32_t planes, int32_t planeRowBytes, uint8_t *dst,
                int32_t dstBytes);

// Fills the plane rows (cleared by the caller) from a packed row of srcBytes
// bytes; stops when the packed row is used up or the slots run out.
void splitPlanes(const uint8_t *src, int32_t srcBytes, uint8_t *const *planeRows, int32_t planes,
                 int32_t planeRowBytes);

// The same bit walks from byte column `column` of the plane rows on, with
// everything before it done already (byte column * planes of the packed row).
// The fast kernels finish a row that ends inside a column with them. The
// destination of joinPlanesFrom is cleared by the caller.
void joinPlanesFrom(const uint8_t *const *planeRows, int32_t planes, int32_t planeRowBytes, uint8_t *dst,
                    int32_t dstBytes, int32_t column);
void splitPlanesFrom(const uint8_t *src, int32_t srcBytes, uint8_t *const *planeRows, int32_t planes,
                     int32_t planeRowBytes, int32_t column);

}  // namespace ilbm

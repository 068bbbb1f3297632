// Hold-And-Modify: each pixel is either a base palette colour or the pixel
// to its left with one channel's top bits replaced.
#pragma once

#include <cstdint>

#include "filter/protocol.h"

namespace ilbm {

// The n bits of value i in a packed bit string, from the most significant
// bit of the first byte; the first bit read is the result's top bit.
uint32_t pixelBits(const uint8_t *bits, int32_t index, int32_t count);

// Makes one host row from a row of packed HAM values: pixel x goes to
// hamPixels[x] as red, green, blue. Nothing else of the host row is written.
// The base palette is the IlbmLoadState's.
int32_t decodeHam(const filter::FormatDescriptor *descriptor, const uint8_t *hamBuffer,
                  uint8_t *const *hamPixels);

// The pure step behind decodeHam, on explicit inputs: `planes` bits per
// value, a base palette of 4-byte entries (blue, green, red, 0).
void decodeHamRow(const uint8_t *values, int32_t width, int32_t planes, const uint8_t *palette,
                  int32_t paletteCount, uint8_t *const *pixels);

}  // namespace ilbm

// Hold-And-Modify over one byte per pixel. A pixel either takes a base
// colour or replaces the top bits of one channel of its left neighbour, so
// every value v acts on the running colour as colour & keep[v] | set[v]:
// a base colour keeps nothing, a modify keeps all but its channel's top
// bits. The two words per value are made once per row (at most 256 values),
// and each pixel then costs an and, an or and one store, with no branch on
// its control bits.
#include <cstring>

#include "ilbm/kernels.h"

namespace ilbm {

void decodeHamValues(const uint8_t *values, int32_t width, int32_t planes, const uint8_t *palette,
                     int32_t paletteCount, uint8_t *row) {
    if (width <= 0) return;
    const bool ham6 = planes == 6;
    const uint32_t shift = ham6 ? 4 : 6;
    const uint32_t dataMask = ham6 ? 0x0F : 0x3F;
    const uint32_t up = 8 - shift;
    const uint32_t top = 0xFFu & ~((1u << up) - 1);  // the bits a modify replaces
    const uint32_t count = 1u << planes;

    // The colour is held as the bytes red, green, blue, 0 of a little-endian
    // word, which is the order they go to the host row in.
    uint32_t keep[256], set[256];
    for (uint32_t v = 0; v < count; ++v) {
        const uint32_t control = (v >> shift) & 3;
        const uint32_t data = v & dataMask;
        if (control == 0) {
            // An entry the palette lacks is black, as in the plain decoder.
            uint32_t word = 0;
            if (palette && int64_t(data) < int64_t(paletteCount))
                word = uint32_t(palette[2 + 4 * data]) | uint32_t(palette[1 + 4 * data]) << 8 |
                       uint32_t(palette[4 * data]) << 16;
            keep[v] = 0;
            set[v] = word;
        } else {
            // 1 modifies blue (byte 2), 2 red (byte 0), 3 green (byte 1).
            const uint32_t at = control == 1 ? 16 : control == 2 ? 0 : 8;
            keep[v] = ~(top << at);
            set[v] = (data << up) << at;
        }
    }

    uint32_t colour = 0;  // every row starts from black
    const int32_t last = width - 1;
    for (int32_t x = 0; x < last; ++x) {
        const uint32_t v = values[x];
        colour = (colour & keep[v]) | set[v];
        // Four bytes at once: the fourth belongs to the next pixel, written next.
        std::memcpy(row + 3 * x, &colour, 4);
    }
    const uint32_t v = values[last];
    colour = (colour & keep[v]) | set[v];
    row[3 * last] = uint8_t(colour);
    row[3 * last + 1] = uint8_t(colour >> 8);
    row[3 * last + 2] = uint8_t(colour >> 16);
}

}  // namespace ilbm

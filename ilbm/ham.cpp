#include "ilbm/ham.h"

#include "host/status.h"
#include "ilbm/load_state.h"

namespace ilbm {

uint32_t pixelBits(const uint8_t *bits, int32_t index, int32_t count) {
    if (count <= 0) return 0;
    const uint32_t start = uint32_t(index) * uint32_t(count);
    uint32_t byte = start / 8;
    int bit = 7 - int(start % 8);
    uint32_t value = 0;
    for (int32_t i = 0; i < count; ++i) {
        value = value << 1 | ((bits[byte] >> bit) & 1u);
        if (--bit < 0) {
            bit = 7;
            ++byte;
        }
    }
    return value;
}

void decodeHamRow(const uint8_t *values, int32_t width, int32_t planes, const uint8_t *palette,
                  int32_t paletteCount, uint8_t *const *pixels) {
    // HAM6 keeps its control bits in planes 5 and 4; every other depth is
    // laid out as HAM8, with the control in the top two of 8 bits.
    const bool ham6 = planes == 6;
    const int shift = ham6 ? 4 : 6;
    const uint32_t dataMask = ham6 ? 0x0F : 0x3F;
    const uint8_t keep = ham6 ? 0x0F : 0x03;  // low bits a modify leaves alone
    const int up = 8 - shift;                  // data bits go to the channel's top

    uint8_t red = 0, green = 0, blue = 0;  // every row starts from black
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t v = pixelBits(values, x, planes);
        const uint32_t control = (v >> shift) & 3;
        const uint32_t data = v & dataMask;
        switch (control) {
        case 0:
            if (palette && int64_t(data) < int64_t(paletteCount)) {
                const uint8_t *entry = palette + 4 * data;
                red = entry[2];
                green = entry[1];
                blue = entry[0];
            } else {
                // An index the base palette does not hold takes black rather
                // than bytes from beyond the palette.
                red = green = blue = 0;
            }
            break;
        case 1:
            blue = uint8_t((blue & keep) | (data << up));
            break;
        case 2:
            red = uint8_t((red & keep) | (data << up));
            break;
        default:
            green = uint8_t((green & keep) | (data << up));
            break;
        }
        uint8_t *out = pixels[x];
        out[0] = red;
        out[1] = green;
        out[2] = blue;
    }
}

int32_t decodeHam(const filter::FormatDescriptor *d, const uint8_t *hamBuffer, uint8_t *const *hamPixels) {
    const auto &s = *static_cast<const IlbmLoadState *>(d->privateState);
    decodeHamRow(hamBuffer, d->width, s.bmhd[Bmhd::planes], s.palette, s.paletteCount, hamPixels);
    return FLT_SUCCESS;
}

}  // namespace ilbm

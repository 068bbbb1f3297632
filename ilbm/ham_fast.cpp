// Hold-And-Modify over one byte per pixel. A pixel either takes a base
// colour or replaces the top bits of one channel of its left neighbour, so
// every value v acts on the running colour as colour & keep[v] | set[v]:
// a base colour keeps nothing, a modify keeps all but its channel's top
// bits. The two words per value are made once per row (at most 256 values),
// and no pixel branches on its control bits.
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ilbm/kernels.h"

namespace ilbm {
namespace {

// The colour is held as the bytes red, green, blue, 0 of a little-endian
// word, which is the order they go to the host row in. An entry the palette
// lacks is black, as in the plain decoder.
uint32_t baseColour(const uint8_t *palette, int32_t paletteCount, uint32_t index) {
    if (!palette || int64_t(index) >= int64_t(paletteCount)) return 0;
    const uint8_t *entry = palette + 4 * index;
    return uint32_t(entry[2]) | uint32_t(entry[1]) << 8 | uint32_t(entry[0]) << 16;
}

// Byte a modify with these control bits replaces: 1 blue, 2 red, 3 green.
uint32_t modifiedByte(uint32_t control) { return control == 1 ? 2 : control == 2 ? 0 : 1; }

#if defined(__i386__) || defined(__x86_64__)
// The and-or is two dependent operations per pixel, and that chain is what
// a row costs. Here the colour is split into the bits only a base colour sets
// (the low bits of each channel) and those a modify replaces, each in their
// own bytes of a vector; every pixel then replaces whole bytes, which one
// byte blend does, so the chain is one operation per pixel. Joining the
// halves and packing to three bytes per pixel stay off it, four pixels at a
// time.
__attribute__((target("avx2"))) void decodeHamBlend(const uint8_t *values, int32_t width, uint32_t shift,
                                                    const uint8_t *palette, int32_t paletteCount,
                                                    uint8_t *row) {
    const uint32_t up = 8 - shift;
    const uint32_t dataMask = (1u << shift) - 1;
    const uint32_t count = 1u << (shift + 2);
    const uint32_t lowBits = 0x00010101u * ((1u << up) - 1);

    // Per value: bytes 0-2 the top bits it sets and 4-6 the low bits, and
    // which of those bytes it replaces. One entry more than the values, as
    // the 16-byte load of the last one reaches into it.
    alignas(16) uint64_t steps[257], replaces[257];
    for (uint32_t v = 0; v < count; ++v) {
        const uint32_t control = v >> shift, data = v & dataMask;
        if (control == 0) {
            const uint32_t colour = baseColour(palette, paletteCount, data);
            steps[v] = (colour & ~lowBits) | uint64_t(colour & lowBits) << 32;
            replaces[v] = 0x00FFFFFF00FFFFFFull;
        } else {
            const uint32_t at = 8 * modifiedByte(control);
            steps[v] = (data << up) << at;
            replaces[v] = 0xFFu << at;
        }
    }
    steps[count] = replaces[count] = 0;

    // The mask's upper half is zero, so the upper half of c stays zero.
#define TNX_HAM_STEP(v)                                                                            \
    (c = _mm_blendv_epi8(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(&steps[v])),          \
                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&replaces[v]))))
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    __m128i c = _mm_setzero_si128();  // every row starts from black
    int32_t x = 0;
    // 16 bytes stored for 12: the last four land on pixels x + 4 and x + 5,
    // which the next stores write again.
    for (; width - x >= 6; x += 4) {
        const __m128i c0 = TNX_HAM_STEP(values[x]), c1 = TNX_HAM_STEP(values[x + 1]);
        const __m128i c2 = TNX_HAM_STEP(values[x + 2]), c3 = TNX_HAM_STEP(values[x + 3]);
        __m128i lo = _mm_unpacklo_epi64(c0, c1), hi = _mm_unpacklo_epi64(c2, c3);
        lo = _mm_or_si128(lo, _mm_srli_epi64(lo, 32));
        hi = _mm_or_si128(hi, _mm_srli_epi64(hi, 32));
        const __m128i words =
            _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 3 * x), _mm_shuffle_epi8(words, pack));
    }
    for (; x < width; ++x) {
        TNX_HAM_STEP(values[x]);
        const uint32_t colour = uint32_t(_mm_cvtsi128_si32(_mm_or_si128(c, _mm_srli_epi64(c, 32))));
        std::memcpy(row + 3 * x, &colour, 3);
    }
#undef TNX_HAM_STEP
}
#endif

}  // namespace

void decodeHamValues(const uint8_t *values, int32_t width, int32_t planes, const uint8_t *palette,
                     int32_t paletteCount, uint8_t *row) {
    if (width <= 0) return;
    const bool ham6 = planes == 6;
    const uint32_t shift = ham6 ? 4 : 6;
#if defined(__i386__) || defined(__x86_64__)
    // Values of other depths than 6 and 8 stay below 1 << planes, inside
    // the table of the HAM8 layout they follow.
    if (activeKernelSet() == KernelSet::avx2) return decodeHamBlend(values, width, shift, palette, paletteCount, row);
#endif
    const uint32_t dataMask = ham6 ? 0x0F : 0x3F;
    const uint32_t up = 8 - shift;
    const uint32_t top = 0xFFu & ~((1u << up) - 1);  // the bits a modify replaces
    const uint32_t count = 1u << planes;

    uint32_t keep[256], set[256];
    for (uint32_t v = 0; v < count; ++v) {
        const uint32_t control = (v >> shift) & 3;
        const uint32_t data = v & dataMask;
        if (control == 0) {
            keep[v] = 0;
            set[v] = baseColour(palette, paletteCount, data);
        } else {
            const uint32_t at = 8 * modifiedByte(control);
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

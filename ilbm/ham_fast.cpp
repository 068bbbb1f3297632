// Hold-And-Modify over one byte per pixel. A pixel either takes a base
// colour or replaces the top bits of one channel of its left neighbour, so
// every value v acts on the running colour as colour & keep[v] | set[v]:
// a base colour keeps nothing, a modify keeps all but its channel's top
// bits. The two words per value are made once per row (at most 256 values),
// and no pixel branches on its control bits.
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#include "ilbm/channels3.h"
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
// With AVX2 the row is not walked pixel by pixel. Each channel's top bits
// come from the last pixel at or before x that wrote them (a base colour or
// a modify of that channel), and the low bits of all three from the last
// base colour. So four byte streams, one byte per pixel: the base index and
// each channel's top bits, bit 7 set where the pixel leaves the stream
// alone. A prefix scan of 16 pixels (shift, and take the earlier byte where
// bit 7 is set) fills each stream with its last written value, reaching
// back into the previous 16 pixels, and palette lookups by pshufb turn the
// streams into channels.
//
// The two 128-bit lanes decode the two halves of the row side by side, so
// no carry crosses lanes. The second half starts from black; its pixels up
// to its first base colour are decoded again afterwards, from the colour the
// first half ends in.
#define TNX_AVX2 __attribute__((target("avx2"), always_inline)) inline

TNX_AVX2 __m256i load32(const uint8_t *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }
TNX_AVX2 __m256i splat(int v) { return _mm256_set1_epi8(char(v)); }

// Each byte with bit 7 set takes the nearest byte before it in its lane that
// has bit 7 clear, looking back into `before`, the lane's previous 16 pixels
// as this filled them. Those are filled already (a byte of theirs is open
// only if nothing before it was written), so shifting them in is the whole
// carry: four steps reach 15 bytes back, and a fifth of 16 bytes is `before`
// itself, with no shift.
TNX_AVX2 __m256i lastWritten(__m256i s, __m256i before) {
    s = _mm256_blendv_epi8(s, _mm256_alignr_epi8(s, before, 15), s);
    s = _mm256_blendv_epi8(s, _mm256_alignr_epi8(s, before, 14), s);
    s = _mm256_blendv_epi8(s, _mm256_alignr_epi8(s, before, 12), s);
    s = _mm256_blendv_epi8(s, _mm256_alignr_epi8(s, before, 8), s);
    return _mm256_blendv_epi8(s, before, s);
}

// Fills a stream and keeps it as the carry into the next 16 pixels.
TNX_AVX2 __m256i fill(__m256i s, __m256i &carry) {
    carry = lastWritten(s, carry);
    return carry;
}

// Per-row tables, each 16 bytes twice (one per lane). HAM6: the top and the
// low nibble of each channel of the 16 base colours, and n << 4. HAM8:
// each channel of the 64 base colours as four tables of 16 the way
// lookup64 reads them.
struct HamTables {
    alignas(32) uint8_t t[13][32];
};

// The carries, each a lane's last 16 bytes of its stream as filled: the base
// index and the top bits of red, green, blue.
struct HamCarry {
    __m256i base, red, green, blue;
};

// HAM6 values are below 64: control in bits 5-4, data in bits 3-0. Open
// bytes keep bit 7 set; adding constants moves each control's values to
// 0x70-0x7F (or 0x00-0x0F) where that stream takes them, the others to
// 0x80 and up. pshufb reads the data nibble, whatever bits 4-6 hold.
TNX_AVX2 int ham6Vector(const HamTables &tab, __m256i v, HamCarry &c, __m256i out[3]) {
    const __m256i base = _mm256_add_epi8(v, splat(0x70));
    const __m256i blueMod = _mm256_add_epi8(v, splat(0x60));
    const __m256i greenMod = _mm256_add_epi8(v, splat(0xD0));
    const __m256i redMod = _mm256_add_epi8(_mm256_xor_si256(v, splat(0x20)), splat(0x70));
    // A base colour writes its own top bits into every channel stream.
    __m256i red = _mm256_blendv_epi8(_mm256_shuffle_epi8(load32(tab.t[0]), v), redMod, base);
    __m256i green = _mm256_blendv_epi8(_mm256_shuffle_epi8(load32(tab.t[1]), v), greenMod, base);
    __m256i blue = _mm256_blendv_epi8(_mm256_shuffle_epi8(load32(tab.t[2]), v), blueMod, base);
    const int unset = _mm256_movemask_epi8(base);
    const __m256i index = fill(base, c.base);
    red = fill(red, c.red);
    green = fill(green, c.green);
    blue = fill(blue, c.blue);
    // Open bytes left (0xFF, black) look up zero.
    const __m256i up = load32(tab.t[6]);
    red = _mm256_or_si256(_mm256_shuffle_epi8(up, red), _mm256_shuffle_epi8(load32(tab.t[3]), index));
    green = _mm256_or_si256(_mm256_shuffle_epi8(up, green), _mm256_shuffle_epi8(load32(tab.t[4]), index));
    blue = _mm256_or_si256(_mm256_shuffle_epi8(up, blue), _mm256_shuffle_epi8(load32(tab.t[5]), index));
    interleaveChannels(red, green, blue, out);
    return unset;
}

// 64 entries from four tables of 16: table k holds entries 16k.. xor those
// of 16(k-1)..; index - 16k has bit 7 clear (and the right low nibble) just
// for the entries from 16k up, so the xor of the four reads telescopes to
// the entry. index is 0x40 + n; 0xFF reads zero.
TNX_AVX2 __m256i lookup64(const uint8_t (*t)[32], __m256i i0, __m256i i1, __m256i i2, __m256i i3) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(load32(t[0]), i0), _mm256_shuffle_epi8(load32(t[1]), i1)),
        _mm256_xor_si256(_mm256_shuffle_epi8(load32(t[2]), i2), _mm256_shuffle_epi8(load32(t[3]), i3)));
}

// The channel from its stream byte s and the base colour's channel p: a
// modify left 0-63 (its data), a base colour 0x40-0x7F (take p whole).
TNX_AVX2 __m256i ham8Channel(__m256i s, __m256i p) {
    const __m256i twice = _mm256_add_epi8(s, s);  // bit 7: from the base colour
    const __m256i top = _mm256_add_epi8(twice, twice);
    return _mm256_blendv_epi8(_mm256_or_si256(top, _mm256_and_si256(p, splat(3))), p, twice);
}

// HAM8 layout, values of any byte: control in bits 7-6, data in 5-0.
// Each stream moves the values it takes to 0x00-0x3F (a modify) or
// 0x40-0x7F (a base colour, in the channel streams) and the others to 0x80
// and up.
TNX_AVX2 int ham8Vector(const HamTables &tab, __m256i v, HamCarry &c, __m256i out[3]) {
    const __m256i base = _mm256_adds_epu8(v, splat(0x40));
    const __m256i blue = _mm256_xor_si256(v, splat(0x40));
    const __m256i green = _mm256_add_epi8(v, splat(0x40));
    // green has bit 7 set for blue and red pixels: those take v ^ 0x80,
    // which leaves red 0-63 and blue 0xC0 and up.
    const __m256i red = _mm256_blendv_epi8(base, _mm256_xor_si256(v, splat(0x80)), green);
    const int unset = _mm256_movemask_epi8(base);
    const __m256i index = fill(base, c.base);
    const __m256i r = fill(red, c.red);
    const __m256i g = fill(green, c.green);
    const __m256i b = fill(blue, c.blue);
    const __m256i i1 = _mm256_sub_epi8(index, splat(0x50));
    const __m256i i2 = _mm256_sub_epi8(index, splat(0x60));
    const __m256i i3 = _mm256_sub_epi8(index, splat(0x70));
    interleaveChannels(ham8Channel(r, lookup64(tab.t, index, i1, i2, i3)),
                       ham8Channel(g, lookup64(tab.t + 4, index, i1, i2, i3)),
                       ham8Channel(b, lookup64(tab.t + 8, index, i1, i2, i3)), out);
    return unset;
}

// Decodes 16 pixels per lane into out and returns a bit per pixel, set
// where the pixel is not a base colour.
template <bool HAM6>
TNX_AVX2 int hamVector(const HamTables &tab, __m256i v, HamCarry &c, __m256i out[3]) {
    return HAM6 ? ham6Vector(tab, v, c, out) : ham8Vector(tab, v, c, out);
}

TNX_AVX2 void storeLane0(uint8_t *p, const __m256i out[3]) {
    for (int k = 0; k < 3; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * k), _mm256_castsi256_si128(out[k]));
}

// Both lanes from lane 0 (PICK 0x00) or lane 1 (0x11).
template <int PICK>
TNX_AVX2 HamCarry laneCarry(const HamCarry &c) {
    constexpr int pick = PICK;
    return {_mm256_permute2x128_si256(c.base, c.base, pick), _mm256_permute2x128_si256(c.red, c.red, pick),
            _mm256_permute2x128_si256(c.green, c.green, pick), _mm256_permute2x128_si256(c.blue, c.blue, pick)};
}

// The three channels of the 16 base colours from index `first` on, each as
// 16 bytes; entries past the palette's end are black. Made once per row, so
// by shuffles rather than entry by entry.
TNX_AVX2 void paletteChannels(const uint8_t *palette, int32_t paletteCount, int32_t first, __m128i channels[3]) {
    const int32_t n = !palette || paletteCount <= first ? 0 : paletteCount - first;
    alignas(16) uint8_t part[64];
    const uint8_t *entries = n >= 16 ? palette + 4 * first : part;
    if (n < 16) {
        std::memset(part, 0, sizeof part);
        if (n > 0) std::memcpy(part, palette + 4 * first, size_t(4 * n));
    }
    // Per 4 entries: channel 0 of each (byte 2 of the entry), then 1, then 2.
    const __m128i pick = _mm_setr_epi8(2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12, -1, -1, -1, -1);
    __m128i q[4];
    for (int k = 0; k < 4; ++k)
        q[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(entries + 16 * k)), pick);
    const __m128i low01 = _mm_unpacklo_epi32(q[0], q[1]), low23 = _mm_unpacklo_epi32(q[2], q[3]);
    const __m128i high01 = _mm_unpackhi_epi32(q[0], q[1]), high23 = _mm_unpackhi_epi32(q[2], q[3]);
    channels[0] = _mm_unpacklo_epi64(low01, low23);
    channels[1] = _mm_unpackhi_epi64(low01, low23);
    channels[2] = _mm_unpacklo_epi64(high01, high23);
}

TNX_AVX2 void storeBothLanes(uint8_t *table, __m128i v) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(table), _mm256_broadcastsi128_si256(v));
}

template <bool HAM6>
__attribute__((target("avx2"))) void decodeHamScan(const uint8_t *values, int32_t width, const uint8_t *palette,
                                                   int32_t paletteCount, uint8_t *row) {
    HamTables tab;
    if (HAM6) {
        __m128i c[3];
        paletteChannels(palette, paletteCount, 0, c);
        for (int ch = 0; ch < 3; ++ch) {
            storeBothLanes(tab.t[ch], _mm_and_si128(_mm_srli_epi16(c[ch], 4), _mm_set1_epi8(15)));
            storeBothLanes(tab.t[3 + ch], _mm_and_si128(c[ch], _mm_set1_epi8(15)));
        }
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        storeBothLanes(tab.t[6], _mm_slli_epi16(index, 4));
    } else {
        __m128i previous[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (int k = 0; k < 4; ++k) {
            __m128i c[3];
            paletteChannels(palette, paletteCount, 16 * k, c);
            for (int ch = 0; ch < 3; ++ch) {
                storeBothLanes(tab.t[4 * ch + k], _mm_xor_si128(c[ch], previous[ch]));
                previous[ch] = c[ch];
            }
        }
    }

    HamCarry c = {splat(0xFF), splat(0xFF), splat(0xFF), splat(0xFF)};  // black
    __m256i out[3];
    const int32_t half = width / 32 * 16;
    for (int32_t x = 0; x < half; x += 16) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values + x))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + half + x)), 1);
        hamVector<HAM6>(tab, v, c, out);
        storeLane0(row + 3 * x, out);
        for (int k = 0; k < 3; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 3 * (half + x) + 16 * k),
                             _mm256_extracti128_si256(out[k], 1));
    }

    // The second half again from the first half's colour, until a base
    // colour makes it independent of where it started.
    int32_t x = half;
    HamCarry carry = laneCarry<0x00>(c);
    for (; x < 2 * half; x += 16) {
        const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values + x)));
        const int unset = hamVector<HAM6>(tab, v, carry, out);
        storeLane0(row + 3 * x, out);
        if ((unset & 0xFFFF) != 0xFFFF) {  // a base colour among these 16
            carry = laneCarry<0x11>(c);
            x = 2 * half;
            break;
        }
    }

    for (; x + 16 <= width; x += 16) {
        const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values + x)));
        hamVector<HAM6>(tab, v, carry, out);
        storeLane0(row + 3 * x, out);
    }
    if (x < width) {
        // The last pixels through buffers, so nothing beyond the row is read
        // or written.
        const int32_t n = width - x;
        alignas(16) uint8_t in[16] = {}, last[48];
        std::memcpy(in, values + x, size_t(n));
        hamVector<HAM6>(tab, _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(in))),
                        carry, out);
        storeLane0(last, out);
        std::memcpy(row + 3 * x, last, size_t(3 * n));
    }
}
#endif

}  // namespace

void decodeHamValues(const uint8_t *values, int32_t width, int32_t planes, const uint8_t *palette,
                     int32_t paletteCount, uint8_t *row) {
    if (width <= 0) return;
    const bool ham6 = planes == 6;
    const uint32_t shift = ham6 ? 4 : 6;
#if defined(__i386__) || defined(__x86_64__)
    if (activeKernelSet() == KernelSet::avx2) {
        // Values of other depths than 6 and 8 stay below 1 << planes and
        // follow the HAM8 layout.
        if (ham6)
            decodeHamScan<true>(values, width, palette, paletteCount, row);
        else
            decodeHamScan<false>(values, width, palette, paletteCount, row);
        return;
    }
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

// Joining and splitting planes a block of 8 x 8 bits at a time. Whole
// columns (8 pixels of every plane, `planes` bytes of packed pixels) go
// through the vector code; the cut-off inside a column, where the packed row
// ends in the middle of a pixel, takes the bit walk of the plain version
// from that column on, so both agree to the bit.
#include <immintrin.h>

#include <cstring>

#include "ilbm/channels3.h"
#include "ilbm/kernels.h"
#include "ilbm/planes.h"

namespace ilbm {
namespace {

void interleave3Plain(const uint8_t *a, const uint8_t *b, const uint8_t *c, int32_t count, uint8_t *dst) {
    for (int32_t i = 0; i < count; ++i) {
        dst[3 * i] = a[i];
        dst[3 * i + 1] = b[i];
        dst[3 * i + 2] = c[i];
    }
}

void deinterleave3Plain(const uint8_t *src, int32_t count, uint8_t *a, uint8_t *b, uint8_t *c) {
    for (int32_t i = 0; i < count; ++i) {
        a[i] = src[3 * i];
        b[i] = src[3 * i + 1];
        c[i] = src[3 * i + 2];
    }
}

}  // namespace

// ---- SSE2: 16 columns (128 pixels) per chunk ----
#pragma GCC push_options
#pragma GCC target("sse2")
namespace sse2 {
namespace {
typedef __m128i V;
constexpr int32_t CH = 16;

inline V vzero() { return _mm_setzero_si128(); }
inline V loadRow(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void storeRow(uint8_t *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
// a and b to 32 bytes at p; a vector has no upper half to put `half` bytes on.
inline void storeHalves(uint8_t *p, int32_t, V a, V b) {
    storeRow(p, a);
    storeRow(p + 16, b);
}
inline void loadHalves(const uint8_t *p, int32_t, V &a, V &b) {
    a = loadRow(p);
    b = loadRow(p + 16);
}
inline V set64(uint64_t k) { return _mm_set1_epi64x(int64_t(k)); }
inline V set16(int16_t k) { return _mm_set1_epi16(k); }
inline V vxor(V a, V b) { return _mm_xor_si128(a, b); }
inline V vand(V a, V b) { return _mm_and_si128(a, b); }
template <int N> inline V sll64(V a) { return _mm_slli_epi64(a, N); }
template <int N> inline V srl64(V a) { return _mm_srli_epi64(a, N); }
template <int N> inline V srl16(V a) { return _mm_srli_epi16(a, N); }
inline V lo8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
inline V hi8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
inline V lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
inline V hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
inline V lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
inline V hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
inline V lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
inline V hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
inline V shuffle32_3120(V a) { return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)); }
inline V shuffle16_3120(V a) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
}
inline V packus16(V a, V b) { return _mm_packus_epi16(a, b); }

// Three byte streams and their 24-bit pixels, 16 pixels at a time, without
// byte shuffles: each pixel goes through a 32-bit word a | b << 8 | c << 16,
// and the words lose or gain their empty top bytes by 64-bit shifts, masks
// and whole-vector byte shifts.
inline V low24s() { return set64(0x0000000000FFFFFF); }
inline V high24s() { return set64(0x00FFFFFF00000000); }
inline V upperLane() { return _mm_set_epi64x(-1, 0); }

// The four pixel words of w as 12 bytes at the bottom, zeros above.
inline V packPixels(V w) {
    // Per 64-bit lane, the upper word's three bytes close up to the lower's.
    const V t = _mm_or_si128(vand(w, low24s()), srl64<8>(vand(w, high24s())));
    // Then the upper lane's six bytes close up to the lower lane's.
    return _mm_or_si128(_mm_move_epi64(t), _mm_srli_si128(vand(t, upperLane()), 2));
}

// The inverse: the 12 bytes at the bottom of r as four pixel words; the four
// above them do not matter.
inline V unpackPixels(V r) {
    const V t = lo64(r, _mm_srli_si128(r, 6));
    return _mm_or_si128(vand(t, low24s()), vand(sll64<8>(t), high24s()));
}

// One byte of each of 16 pixel words, as 16 bytes in pixel order. The
// words' top bytes are empty, so the third byte needs no mask.
template <int Shift> inline V byteOfWords(const V w[4]) {
    V b[4];
    for (int k = 0; k < 4; ++k) {
        b[k] = _mm_srli_epi32(w[k], Shift);
        if constexpr (Shift < 16) b[k] = vand(b[k], _mm_set1_epi32(0xFF));
    }
    return packus16(_mm_packs_epi32(b[0], b[1]), _mm_packs_epi32(b[2], b[3]));
}

inline void interleave3(const uint8_t *a, const uint8_t *b, const uint8_t *c, int32_t count, uint8_t *dst) {
    const V zero = vzero();
    int32_t i = 0;
    for (; count - i >= 16; i += 16) {
        const V va = loadRow(a + i), vb = loadRow(b + i), vc = loadRow(c + i);
        const V ab0 = lo8(va, vb), ab1 = hi8(va, vb), c0 = lo8(vc, zero), c1 = hi8(vc, zero);
        const V r0 = packPixels(lo16(ab0, c0)), r1 = packPixels(hi16(ab0, c0));
        const V r2 = packPixels(lo16(ab1, c1)), r3 = packPixels(hi16(ab1, c1));
        uint8_t *out = dst + 3 * i;
        storeRow(out, _mm_or_si128(r0, _mm_slli_si128(r1, 12)));
        storeRow(out + 16, _mm_or_si128(_mm_srli_si128(r1, 4), _mm_slli_si128(r2, 8)));
        storeRow(out + 32, _mm_or_si128(_mm_srli_si128(r2, 8), _mm_slli_si128(r3, 4)));
    }
    interleave3Plain(a + i, b + i, c + i, count - i, dst + 3 * i);
}

inline void deinterleave3(const uint8_t *src, int32_t count, uint8_t *a, uint8_t *b, uint8_t *c) {
    int32_t i = 0;
    for (; count - i >= 16; i += 16) {
        const uint8_t *in = src + 3 * i;
        const V v0 = loadRow(in), v1 = loadRow(in + 16), v2 = loadRow(in + 32);
        // Pixels 4k to 4k + 3 at the bottom of the vector for w[k].
        const V w[4] = {unpackPixels(v0),
                        unpackPixels(_mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4))),
                        unpackPixels(_mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8))),
                        unpackPixels(_mm_srli_si128(v2, 4))};
        storeRow(a + i, byteOfWords<0>(w));
        storeRow(b + i, byteOfWords<8>(w));
        storeRow(c + i, byteOfWords<16>(w));
    }
    deinterleave3Plain(src + 3 * i, count - i, a + i, b + i, c + i);
}

#include "ilbm/planes_simd.inc"

// Undoes the unpacks of joinChunk one level after the other.
static inline void pixelPositions(const V c[8], V a[8]) {
    V f0, f1, f2, f3, f4, f5, f6, f7;
    unzip32(c[0], c[1], f0, f4);
    unzip32(c[2], c[3], f1, f5);
    unzip32(c[4], c[5], f2, f6);
    unzip32(c[6], c[7], f3, f7);
    V e0, e1, e2, e3, e4, e5, e6, e7;
    unzip16(f0, f1, e0, e2);
    unzip16(f2, f3, e1, e3);
    unzip16(f4, f5, e4, e6);
    unzip16(f6, f7, e5, e7);
    unzip8(e0, e1, a[7], a[6]);
    unzip8(e2, e3, a[5], a[4]);
    unzip8(e4, e5, a[3], a[2]);
    unzip8(e6, e7, a[1], a[0]);
}

// Without byte shuffles the channels are joined apart and then interleaved,
// or taken apart first, by interleave3 and deinterleave3.
static inline bool joinChunk24(const uint8_t *const[3][8], uint8_t *) { return false; }
static inline bool splitChunk24(const uint8_t *, uint8_t *const[3][8]) { return false; }

static inline void planesOfColumns4(const V w[4], V p[4]) {
    V a, b, c, d;
    unzip16(w[0], w[1], a, b);
    unzip16(w[2], w[3], c, d);
    unzip8(a, c, p[3], p[1]);
    unzip8(b, d, p[2], p[0]);
}
}  // namespace
}  // namespace sse2
#pragma GCC pop_options

// ---- AVX2: 32 columns (256 pixels) per chunk ----
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
namespace {
typedef __m256i V;
constexpr int32_t CH = 32;

inline V vzero() { return _mm256_setzero_si256(); }
inline V loadRow(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void storeRow(uint8_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// The lower halves of a and b to 32 bytes at p, the upper halves to 32
// bytes `half` bytes further on.
inline void storeHalves(uint8_t *p, int32_t half, V a, V b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + half), _mm256_permute2x128_si256(a, b, 0x31));
}
// The inverse, by 16-byte loads and inserts, which made the split up to a
// few per cent faster than two 32-byte loads and two lane permutes.
inline void loadHalves(const uint8_t *p, int32_t half, V &a, V &b) {
    a = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + half), 1);
    b = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p + 16)), load16(p + half + 16), 1);
}
inline V set64(uint64_t k) { return _mm256_set1_epi64x(int64_t(k)); }
inline V set16(int16_t k) { return _mm256_set1_epi16(k); }
inline V vxor(V a, V b) { return _mm256_xor_si256(a, b); }
inline V vand(V a, V b) { return _mm256_and_si256(a, b); }
template <int N> inline V sll64(V a) { return _mm256_slli_epi64(a, N); }
template <int N> inline V srl64(V a) { return _mm256_srli_epi64(a, N); }
template <int N> inline V srl16(V a) { return _mm256_srli_epi16(a, N); }
inline V lo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
inline V hi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
inline V lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
inline V hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
inline V lo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
inline V hi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
inline V lo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
inline V hi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
inline V shuffle32_3120(V a) { return _mm256_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)); }
inline V shuffle16_3120(V a) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, _MM_SHUFFLE(3, 1, 2, 0)),
                                  _MM_SHUFFLE(3, 1, 2, 0));
}
inline V packus16(V a, V b) { return _mm256_packus_epi16(a, b); }

// The rest of a row that joinChunk24 and splitChunk24 leave, fewer than 32
// columns: 16 pixels of three byte streams to 48 bytes a, b, c, a, b, c, ...
// and back, per 128-bit lane, 32 pixels at a time (pixels 16 to 31 in the
// upper lane), then 16, then one by one.
inline void interleave3(const uint8_t *a, const uint8_t *b, const uint8_t *c, int32_t count, uint8_t *dst) {
    int32_t i = 0;
    for (; count - i >= 32; i += 32) {
        __m256i o[3];
        interleaveChannels(loadRow(a + i), loadRow(b + i), loadRow(c + i), o);
        __m128i *out = reinterpret_cast<__m128i *>(dst + 3 * i);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(o[0], o[1], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2), _mm256_permute2x128_si256(o[2], o[0], 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4), _mm256_permute2x128_si256(o[1], o[2], 0x31));
    }
    if (count - i >= 16) {
        // The upper lanes are left undefined and never stored.
        const auto half = [i](const uint8_t *s) {
            return _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
        };
        __m256i o[3];
        interleaveChannels(half(a), half(b), half(c), o);
        for (int k = 0; k < 3; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 3 * i + 16 * k), _mm256_castsi256_si128(o[k]));
        i += 16;
    }
    interleave3Plain(a + i, b + i, c + i, count - i, dst + 3 * i);
}

inline void deinterleave3(const uint8_t *src, int32_t count, uint8_t *a, uint8_t *b, uint8_t *c) {
    uint8_t *const streams[3] = {a, b, c};
    int32_t i = 0;
    for (; count - i >= 32; i += 32) {
        // Input vector k holds bytes 16k to 16k + 15 of pixels 0 to 15
        // below and of pixels 16 to 31 above.
        const __m128i *in = reinterpret_cast<const __m128i *>(src + 3 * i);
        __m256i v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(in + k)),
                                           _mm_loadu_si128(in + 3 + k), 1);
        for (int g = 0; g < 3; ++g)
            storeRow(streams[g] + i, _mm256_shuffle_epi8(gatherChannel(v, g), bothLanes(CHANNELS3.order[g])));
    }
    if (count - i >= 16) {
        const __m128i *in = reinterpret_cast<const __m128i *>(src + 3 * i);
        __m256i v[3];
        for (int k = 0; k < 3; ++k) v[k] = _mm256_castsi128_si256(_mm_loadu_si128(in + k));
        for (int g = 0; g < 3; ++g)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(streams[g] + i),
                             _mm256_castsi256_si128(
                                 _mm256_shuffle_epi8(gatherChannel(v, g), bothLanes(CHANNELS3.order[g]))));
        i += 16;
    }
    deinterleave3Plain(src + 3 * i, count - i, a + i, b + i, c + i);
}

#include "ilbm/planes_simd.inc"

// p[m] holds pixel x of columns 2m and 2m + 1 side by side in 16-bit entry
// x; an 8 x 8 transpose of 16-bit entries across the eight vectors.
static inline void pairedPositions(const V p[8], V a[8]) {
    const V t0 = lo16(p[0], p[1]), t1 = hi16(p[0], p[1]), t2 = lo16(p[2], p[3]), t3 = hi16(p[2], p[3]);
    const V t4 = lo16(p[4], p[5]), t5 = hi16(p[4], p[5]), t6 = lo16(p[6], p[7]), t7 = hi16(p[6], p[7]);
    const V u0 = lo32(t0, t2), u1 = hi32(t0, t2), u2 = lo32(t1, t3), u3 = hi32(t1, t3);
    const V u4 = lo32(t4, t6), u5 = hi32(t4, t6), u6 = lo32(t5, t7), u7 = hi32(t5, t7);
    a[7] = lo64(u0, u4);
    a[6] = hi64(u0, u4);
    a[5] = lo64(u1, u5);
    a[4] = hi64(u1, u5);
    a[3] = lo64(u2, u6);
    a[2] = hi64(u2, u6);
    a[1] = lo64(u3, u7);
    a[0] = hi64(u3, u7);
}

static inline void pixelPositions(const V c[8], V a[8]) {
    const V pairUp =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    V p[8];
    for (int m = 0; m < 8; ++m) p[m] = _mm256_shuffle_epi8(c[m], pairUp);
    pairedPositions(p, a);
}

// For each channel, the byte of gatherChannel's vector that holds pixel
// 8(q % 2) + q / 2 goes to entry q: not pixel order (CHANNELS3.order) but
// the one pairedPositions wants.
struct ChannelOrder {
    uint8_t order[3][16];
};
constexpr ChannelOrder makeChannelOrder() {
    ChannelOrder t{};
    for (int c = 0; c < 3; ++c)
        for (int q = 0; q < 16; ++q) t.order[c][q] = uint8_t((3 * (8 * (q % 2) + q / 2) + c) % 16);
    return t;
}
constexpr ChannelOrder CHANNEL_ORDER = makeChannelOrder();

// Each channel is joined into vectors whose halves hold 16 pixels each,
// pixels 16n to 16n + 15 below and 128 on above, which are interleaved and
// stored without being put in order across the lanes first.
static inline bool joinChunk24(const uint8_t *const rows[3][8], uint8_t *dst) {
    V q[3][8];
    // GCC leaves this loop rolled; unrolled, the join measured a twentieth
    // faster on rows from memory and an eighth on rows in the cache.
#pragma GCC unroll 3
    for (int g = 0; g < 3; ++g) joinVectors<8>(rows[g], q[g]);
    for (int n = 0; n < 8; n += 2) {
        V o[2][3];
        for (int h = 0; h < 2; ++h) interleaveChannels(q[0][n + h], q[1][n + h], q[2][n + h], o[h]);
        uint8_t *low = dst + 48 * n, *high = dst + 384 + 48 * n;
        storeRow(low, _mm256_permute2x128_si256(o[0][0], o[0][1], 0x20));
        storeRow(low + 32, _mm256_permute2x128_si256(o[0][2], o[1][0], 0x20));
        storeRow(low + 64, _mm256_permute2x128_si256(o[1][1], o[1][2], 0x20));
        storeRow(high, _mm256_permute2x128_si256(o[0][0], o[0][1], 0x31));
        storeRow(high + 32, _mm256_permute2x128_si256(o[0][2], o[1][0], 0x31));
        storeRow(high + 64, _mm256_permute2x128_si256(o[1][1], o[1][2], 0x31));
    }
    return true;
}

// The pixels of a chunk are read once: pixels 16m to 16m + 15 go to the
// lower lane, 128 more on to the upper, as loadHalves would leave them, and
// each channel goes straight into the order pairedPositions wants.
static inline bool splitChunk24(const uint8_t *src, uint8_t *const rows[3][8]) {
    V p[3][8];
    for (int m = 0; m < 8; ++m) {
        V v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 48 * m + 16 * k))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 384 + 48 * m + 16 * k)), 1);
        for (int g = 0; g < 3; ++g)
            p[g][m] = _mm256_shuffle_epi8(gatherChannel(v, g), bothLanes(CHANNEL_ORDER.order[g]));
    }
    for (int g = 0; g < 3; ++g) {
        V a[8];
        pairedPositions(p[g], a);
        transposeBits(a);
        for (int k = 0; k < 8; ++k) storeRow(rows[g][k], a[7 - k]);
    }
    return true;
}

// Each lane's bytes grouped by plane (32 bits per plane, in the unpack order
// 3, 1, 2, 0), then a 4 x 4 transpose of 32-bit entries.
static inline void planesOfColumns4(const V w[4], V p[4]) {
    const V byPlane =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    V g[4];
    for (int k = 0; k < 4; ++k) g[k] = _mm256_shuffle_epi8(w[k], byPlane);
    const V t0 = lo32(g[0], g[1]), t1 = hi32(g[0], g[1]), t2 = lo32(g[2], g[3]), t3 = hi32(g[2], g[3]);
    p[3] = lo64(t0, t2);
    p[1] = hi64(t0, t2);
    p[2] = lo64(t1, t3);
    p[0] = hi64(t1, t3);
}
}  // namespace
}  // namespace avx2
#pragma GCC pop_options

namespace {

// Depths the column code takes: 1 to 8 and 24.
bool columnDepth(int32_t planes) { return (planes >= 1 && planes <= 8) || planes == 24; }

}  // namespace

void joinPlanesFast(const uint8_t *const *planeRows, int32_t planes, int32_t planeRowBytes, uint8_t *dst,
                    int32_t dstBytes, RowsIn where) {
    const KernelSet set = activeKernelSet();
    if (set == KernelSet::plain || !columnDepth(planes)) {
        joinPlanes(planeRows, planes, planeRowBytes, dst, dstBytes);
        return;
    }
    if (dstBytes <= 0) return;
    if (planeRowBytes <= 0) {
        std::memset(dst, 0, size_t(dstBytes));
        return;
    }
    const int32_t cols = dstBytes / planes < planeRowBytes ? dstBytes / planes : planeRowBytes;
    if (planes == 1) {
        // One plane: the packed row is the plane row.
        std::memcpy(dst, planeRows[0], size_t(cols));
    } else if (set == KernelSet::avx2) {
        avx2::joinColumns(where, planeRows, planes, cols, dst);
    } else {
        sse2::joinColumns(where, planeRows, planes, cols, dst);
    }
    const int32_t done = cols * planes;
    if (done == dstBytes) return;
    std::memset(dst + done, 0, size_t(dstBytes - done));
    if (cols < planeRowBytes) joinPlanesFrom(planeRows, planes, planeRowBytes, dst, dstBytes, cols);
}

void splitPlanesFast(const uint8_t *src, int32_t srcBytes, uint8_t *const *planeRows, int32_t planes,
                     int32_t planeRowBytes, RowsIn where) {
    if (planes <= 0 || planeRowBytes <= 0) return;
    const KernelSet set = activeKernelSet();
    if (set == KernelSet::plain || !columnDepth(planes) || srcBytes <= 0) {
        for (int32_t p = 0; p < planes; ++p) std::memset(planeRows[p], 0, size_t(planeRowBytes));
        splitPlanes(src, srcBytes, planeRows, planes, planeRowBytes);
        return;
    }
    // The vector code writes whole bytes of the first cols columns; the bit
    // walk behind them sets bits in cleared bytes.
    const int32_t cols = srcBytes / planes < planeRowBytes ? srcBytes / planes : planeRowBytes;
    if (planes == 1) {
        std::memcpy(planeRows[0], src, size_t(cols));
    } else if (set == KernelSet::avx2) {
        avx2::splitColumns(where, src, planes, cols, planeRows);
    } else {
        sse2::splitColumns(where, src, planes, cols, planeRows);
    }
    if (cols == planeRowBytes) return;
    for (int32_t p = 0; p < planes; ++p) std::memset(planeRows[p] + cols, 0, size_t(planeRowBytes - cols));
    if (cols * planes < srcBytes) splitPlanesFrom(src, srcBytes, planeRows, planes, planeRowBytes, cols);
}

void unpackPlaneValues(const uint8_t *const *planeRows, int32_t planes, int32_t count, uint8_t *dst) {
    if (count <= 0) return;
    const KernelSet set = activeKernelSet();
    if (set == KernelSet::avx2) {
        avx2::joinToBytes(planeRows, planes, count, dst);
    } else if (set == KernelSet::sse2) {
        sse2::joinToBytes(planeRows, planes, count, dst);
    } else {
        for (int32_t x = 0; x < count; ++x) {
            uint32_t v = 0;
            for (int32_t p = planes - 1; p >= 0; --p) v = v << 1 | ((planeRows[p][x / 8] >> (7 - x % 8)) & 1u);
            dst[x] = uint8_t(v);
        }
    }
}

}  // namespace ilbm

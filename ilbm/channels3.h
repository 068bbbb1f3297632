// Three channels of 16 pixels and the 48 bytes of those pixels (red, green,
// blue, red, ...), one into the other, in each 128-bit lane of AVX2 vectors.
// Used by the 24-plane kernels and by the HAM decoder.
//
// Of the 48 bytes, vector k holds bytes 16k to 16k + 15, and its byte j is
// channel (16k + j) % 3. For one channel these positions j never collide
// across the three vectors, so one byte shuffle puts all 16 bytes of a
// channel where the three vectors want them, and two blends per vector then
// pick the channels; the other way round, two blends gather a channel's
// bytes from the three vectors and one shuffle puts them in any order.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace ilbm {

struct Channels3 {
    uint8_t spread[3][16];     // [channel][j]: the pixel whose byte goes to position j
    uint8_t pick[3][2][16];    // [vector][green, blue]: 0x80 where that channel lies
    uint8_t gather[3][2][16];  // [channel][from vector 1, 2]: 0x80 where it lies there
    uint8_t order[3][16];      // [channel][i]: where gatherChannel leaves pixel i's byte
};

constexpr Channels3 makeChannels3() {
    Channels3 t{};
    for (int j = 0; j < 16; ++j) {
        for (int c = 0; c < 3; ++c) {
            const int k = (c - j % 3 + 3) % 3;  // the vector with channel c at position j
            t.spread[c][j] = uint8_t((16 * k + j) / 3);
            t.gather[c][0][j] = (16 + j) % 3 == c ? 0x80 : 0;
            t.gather[c][1][j] = (32 + j) % 3 == c ? 0x80 : 0;
            t.order[c][j] = uint8_t((3 * j + c) % 16);
        }
        for (int k = 0; k < 3; ++k) {
            t.pick[k][0][j] = (16 * k + j) % 3 == 1 ? 0x80 : 0;
            t.pick[k][1][j] = (16 * k + j) % 3 == 2 ? 0x80 : 0;
        }
    }
    return t;
}

constexpr Channels3 CHANNELS3 = makeChannels3();

// 16 bytes at table in both lanes.
__attribute__((target("avx2"))) inline __m256i bothLanes(const uint8_t *table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(table)));
}

// Pixels 0 to 15 of each lane of r, g and b into out[0..2], lane by lane.
__attribute__((target("avx2"))) inline void interleaveChannels(__m256i r, __m256i g, __m256i b, __m256i out[3]) {
    r = _mm256_shuffle_epi8(r, bothLanes(CHANNELS3.spread[0]));
    g = _mm256_shuffle_epi8(g, bothLanes(CHANNELS3.spread[1]));
    b = _mm256_shuffle_epi8(b, bothLanes(CHANNELS3.spread[2]));
    for (int k = 0; k < 3; ++k)
        out[k] = _mm256_blendv_epi8(_mm256_blendv_epi8(r, g, bothLanes(CHANNELS3.pick[k][0])), b,
                                    bothLanes(CHANNELS3.pick[k][1]));
}

// The bytes of channel c of the 48 in v[0..2], lane by lane: position j
// holds that of pixel CHANNELS3.spread[c][j], and a shuffle by
// CHANNELS3.order[c] puts them in pixel order.
__attribute__((target("avx2"))) inline __m256i gatherChannel(const __m256i v[3], int c) {
    return _mm256_blendv_epi8(_mm256_blendv_epi8(v[0], v[1], bothLanes(CHANNELS3.gather[c][0])), v[2],
                              bothLanes(CHANNELS3.gather[c][1]));
}

}  // namespace ilbm

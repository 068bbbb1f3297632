// ByteRun1 with block copies and fills, and runs found 16 bytes at a time.
// The decisions are those of the plain encoder and decoder, step for step;
// only the way each run is found and written differs.
// Built at -O3, GCC 12 makes the encoder below about 1.5 times slower than
// at -O2 (measured with the benchmarks); this file keeps -O2 code whatever
// the build type.
#pragma GCC optimize("O2")
#include <emmintrin.h>

#include <cstring>

#include "host/status.h"
#include "ilbm/byterun1.h"
#include "ilbm/kernels.h"

namespace ilbm {

#pragma GCC push_options
#pragma GCC target("sse2")
namespace {

// Copies and fills of exactly n bytes (n >= 1) with a few wide moves
// instead of a call: the last move overlaps the one before it rather than
// reaching past the end, so no byte outside the run is touched.
inline void copyExact(uint8_t *dst, const uint8_t *src, int32_t n) {
    if (n >= 16) {
        int32_t i = 0;
        for (; n - i > 16; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - 16)));
    } else if (n >= 8) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + n - 8));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), a);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + n - 8), b);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

inline void fillExact(uint8_t *dst, uint8_t value, int32_t n) {
    if (n >= 16) {
        const __m128i v = _mm_set1_epi8(char(value));
        int32_t i = 0;
        for (; n - i > 16; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 16), v);
    } else if (n >= 8) {
        const __m128i v = _mm_set1_epi8(char(value));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), v);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + n - 8), v);
    } else if (n >= 4) {
        const uint32_t v = value * 0x01010101u;
        std::memcpy(dst, &v, 4);
        std::memcpy(dst + n - 4, &v, 4);
    } else {
        dst[0] = value;
        dst[n / 2] = value;
        dst[n - 1] = value;
    }
}

// The plain decoder's walk, with its checks in the same order. A run of up
// to 16 bytes, literal or repeat, is one 16-byte store chosen without a
// branch; what the store writes past the run lies inside dst and is
// overwritten by the runs that follow. Only a broken row, which the handler
// never passes on, can leave such bytes behind its last whole run.
int32_t unpackSse2(const uint8_t *src, int32_t srcBytes, uint8_t *dst, int32_t dstBytes, int32_t *consumed) {
    int32_t o = 0, w = 0;
    int32_t answer = FLT_SUCCESS;
    // Far from both ends no run can fail a check: a run reads at most 129
    // bytes and writes at most 128. Runs of up to 32 bytes, most of them,
    // take two 16-byte stores without a branch on their kind.
    while (dstBytes - o >= 128 && srcBytes - w >= 130) {
        const int32_t n = int8_t(src[w]);
        const bool literal = n >= 0;
        const int32_t count = literal ? n + 1 : n == -128 ? 0 : 1 - n;
        const int32_t data = literal ? n + 1 : n == -128 ? 0 : 1;
        if (count <= 32) {
            const __m128i repeat = _mm_set1_epi8(char(src[w + 1]));
            const __m128i pick = _mm_set1_epi8(literal ? char(-1) : char(0));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + w + 1));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + w + 17));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o),
                             _mm_or_si128(_mm_and_si128(pick, a), _mm_andnot_si128(pick, repeat)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o + 16),
                             _mm_or_si128(_mm_and_si128(pick, b), _mm_andnot_si128(pick, repeat)));
        } else if (literal) {
            copyExact(dst + o, src + w + 1, count);
        } else {
            fillExact(dst + o, src[w + 1], count);
        }
        o += count;
        w += 1 + data;
    }
    while (o < dstBytes) {
        if (w >= srcBytes) {
            answer = FLT_ERR_BAD_COMPRESSION;
            break;
        }
        const int32_t n = int8_t(src[w]);
        const bool literal = n >= 0;
        const int32_t count = literal ? n + 1 : n == -128 ? 0 : 1 - n;
        const int32_t data = literal ? n + 1 : n == -128 ? 0 : 1;
        if (count > dstBytes - o) {
            answer = FLT_ERR_BAD_FORMAT;
            break;
        }
        if (data > srcBytes - w - 1) {
            answer = FLT_ERR_BAD_COMPRESSION;
            break;
        }
        if (count <= 16 && dstBytes - o >= 16 && srcBytes - w >= 17) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + w + 1));
            const __m128i repeat = _mm_set1_epi8(char(src[w + 1]));
            const __m128i pick = _mm_set1_epi8(literal ? char(-1) : char(0));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o),
                             _mm_or_si128(_mm_and_si128(pick, bytes), _mm_andnot_si128(pick, repeat)));
        } else if (literal) {
            copyExact(dst + o, src + w + 1, count);
        } else if (count) {
            fillExact(dst + o, src[w + 1], count);
        }
        o += count;
        w += 1 + data;
    }
    *consumed = w;
    return answer;
}

// The last index e in [s, end] such that d[s..e] all equal d[s].
inline int32_t repeatEnd(const uint8_t *d, int32_t s, int32_t end) {
    const __m128i value = _mm_set1_epi8(char(d[s]));
    int32_t j = s + 1;
    for (; end + 1 - j >= 16; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + j));
        const uint32_t differ = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, value))) & 0xFFFF;
        if (differ) return j + __builtin_ctz(differ) - 1;
    }
    while (j <= end && d[j] == d[s]) ++j;
    return j - 1;
}

// The first index e in [from, end] with d[e + 1] == d[e], or end + 1. Reads
// up to d[end + 1].
inline int32_t repeatStart(const uint8_t *d, int32_t from, int32_t end) {
    int32_t e = from;
    for (; end + 1 - e >= 16; e += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + e));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + e + 1));
        const uint32_t same = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        if (same) return e + __builtin_ctz(same);
    }
    while (e <= end && d[e + 1] != d[e]) ++e;
    return e;
}

int32_t packSse2(const uint8_t *d, int32_t n, uint8_t *dst) {
    const int32_t last = n - 1;
    int32_t out = 0;
    int32_t i = 0;
    bool pendingLast = false;
    while (i < last) {
        const int32_t s = i;
        // No run is longer than 128, so nothing past s + 128 matters.
        const int32_t scanEnd = last - 1 - s > 128 ? s + 128 : last - 1;
        int32_t length;
        int32_t next;
        if (d[s + 1] == d[s]) {
            const int32_t e = repeatEnd(d, s, scanEnd);
            length = e - s + 1;
            next = e + 1;
            if (length > 128) {
                length = 128;
                next = s + 128;
            }
            if (next == last) {
                if (d[last] == d[last - 1] && length < 128) {
                    ++length;
                    ++next;
                } else {
                    pendingLast = true;
                }
            }
            dst[out] = uint8_t(257 - length);
            dst[out + 1] = d[s];
            out += 2;
        } else {
            int32_t e = repeatStart(d, s + 1, scanEnd);
            if (e > scanEnd) e = scanEnd;
            length = e - s + 1;
            next = e + 1;
            if (length > 128) {
                length = 128;
                next = s + 128;
            }
            if (next == last) {
                if (length < 128) {
                    ++length;
                    ++next;
                } else {
                    pendingLast = true;
                }
            } else {
                // The literal stops in front of the byte that starts a repeat.
                --length;
                --next;
            }
            dst[out] = uint8_t(length - 1);
            copyExact(dst + out + 1, d + s, length);
            out += length + 1;
        }
        i = next;
    }
    if (pendingLast) {
        dst[out] = 0;
        dst[out + 1] = d[last];
        out += 2;
    }
    return out;
}

}  // namespace
#pragma GCC pop_options

int32_t unpackByteRun1Fast(const uint8_t *src, int32_t srcBytes, uint8_t *dst, int32_t dstBytes,
                           int32_t *consumed) {
    if (activeKernelSet() == KernelSet::plain) return unpackByteRun1(src, srcBytes, dst, dstBytes, consumed);
    return unpackSse2(src, srcBytes, dst, dstBytes, consumed);
}

int32_t packByteRun1Fast(const uint8_t *src, int32_t n, uint8_t *dst) {
    // Rows of fewer than 2 bytes keep the plain encoder's answer.
    if (n < 2 || activeKernelSet() == KernelSet::plain) return packByteRun1(src, n, dst);
    return packSse2(src, n, dst);
}

}  // namespace ilbm

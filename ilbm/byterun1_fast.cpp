// ByteRun1 with block copies and fills: the decoder writes short runs with
// whole 16- or 32-byte stores, the encoder finds runs from a bit mask of
// equal neighbours. The decisions are those of the plain encoder and
// decoder; only the way each run is found and written differs.
// Built at -O3, GCC 12 made an earlier encoder here about 1.5 times slower
// than at -O2, and the present one gains nothing from it (both measured with
// the benchmarks); this file keeps -O2 code whatever the build type.
#pragma GCC optimize("O2")
#include <immintrin.h>

#include <cstring>

#include "host/status.h"
#include "ilbm/byterun1.h"
#include "ilbm/kernels.h"

namespace ilbm {

#pragma GCC push_options
#pragma GCC target("sse2")
namespace {

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// The bytes of `repeat` where mask is set, of `literal` where it is clear.
inline __m128i choose(__m128i mask, __m128i repeat, __m128i literal) {
    return _mm_or_si128(_mm_and_si128(mask, repeat), _mm_andnot_si128(mask, literal));
}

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

__attribute__((target("avx2"))) inline void copy32(uint8_t *dst, const uint8_t *src) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src)));
}

// The bulk of a row with AVX2: a repeat of up to 32 bytes is one 32-byte
// store, a literal of up to 64 two (literals of 33 to 64 bytes are common
// enough in noisy rows that a branch on them costs more than the store),
// longer runs at most four. A literal and a repeat behind it that end
// within 64 bytes, most pairs in noisy rows, take the literal's two stores
// alone, with the repeat's byte blended in past the literal: the walk pays
// for every store, and this one less takes about a tenth off a row.
// Pointers rather than offsets keep the walk in registers, of which 32-bit
// x86 has few. Goes on from *o and *w while no run can fail a check, and
// leaves them where it stopped.
//
// Each run reads the next control byte itself, as soon as it knows where
// that byte lies (behind a repeat that is at once), rather than leaving the
// read to the top of the loop behind its own stores and checks: the walk
// waits on that byte, and the earlier read takes 6 to 15 % off a row.
// The reads are inside src even when the loop then stops: a run that starts
// at or before sLast ends at most 129 bytes on, and a pair at most 66.
__attribute__((target("avx2"))) void unpackBulkAvx2(const uint8_t *src, int32_t srcBytes, uint8_t *dst,
                                                    int32_t dstBytes, int32_t *o, int32_t *w) {
    const uint8_t *s = src + *w;
    uint8_t *d = dst + *o;
    const uint8_t *const sLast = src + srcBytes - 130;
    uint8_t *const dLast = dst + dstBytes - 128;
    if (d > dLast || s > sLast) return;
    // Byte j is j (and 32 + j): above a literal's length less one, it lies
    // past the literal.
    const __m256i position = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                              20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i position32 = _mm256_add_epi8(position, _mm256_set1_epi8(32));
    int32_t n = int8_t(*s);
    for (;;) {
        // The walk waits on every control byte it reads; asking for the
        // source a little ahead keeps those reads in the first-level cache
        // (inside the row: s + 128 is below src + srcBytes).
        _mm_prefetch(reinterpret_cast<const char *>(s) + 128, _MM_HINT_T0);
        if (n < 0) {
            if (__builtin_expect(n == -128, 0)) {
                if (++s > sLast) break;
                n = int8_t(*s);
                continue;
            }
            const int32_t count = 1 - n;
            const __m256i repeat = _mm256_set1_epi8(char(s[1]));
            n = int8_t(s[2]);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), repeat);
            if (count > 32)
                for (int32_t i = 32; i < 128; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), repeat);
            d += count;
            s += 2;
        } else {
            const int32_t count = n + 1;
            const int32_t next = int8_t(s[1 + count]);
            const int32_t pair = count + 1 - next;  // with the repeat behind it
            if (next < 0 && pair <= 64) {           // a no-op (-128) makes pair over 64
                const __m256i repeat = _mm256_set1_epi8(char(s[2 + count]));
                const __m256i last = _mm256_set1_epi8(char(n));
                const __m256i low = _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 1)),
                                                       repeat, _mm256_cmpgt_epi8(position, last));
                const __m256i high = _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 33)),
                                                        repeat, _mm256_cmpgt_epi8(position32, last));
                n = int8_t(s[3 + count]);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), low);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 32), high);
                d += pair;
                s += 3 + count;
            } else {
                n = next;
                copy32(d, s + 1);
                copy32(d + 32, s + 33);
                if (count > 64)
                    for (int32_t i = 64; i < count; i += 32) copy32(d + i, s + 1 + i);
                d += count;
                s += 1 + count;
            }
        }
        if (d > dLast || s > sLast) break;
    }
    *o = int32_t(d - dst);
    *w = int32_t(s - src);
}

// The plain decoder's walk, with its checks in the same order. Short runs
// are written with whole 16-byte stores; what a store writes past the run
// lies inside dst and is overwritten by the runs that follow. Only a broken
// row, which the handler never passes on, can leave such bytes behind its
// last whole run.
int32_t unpackSse2(const uint8_t *src, int32_t srcBytes, uint8_t *dst, int32_t dstBytes, int32_t *consumed) {
    int32_t o = 0, w = 0;
    int32_t answer = FLT_SUCCESS;
    if (srcBytes >= 130 && dstBytes >= 128 && activeKernelSet() == KernelSet::avx2)
        unpackBulkAvx2(src, srcBytes, dst, dstBytes, &o, &w);
    // Far from both ends no run can fail a check: a run reads at most 129
    // bytes and writes at most 128. Runs of up to 32 bytes, most of them,
    // take two 16-byte stores, and as in the AVX2 loop a literal and a repeat
    // behind it that end within 32 bytes take the literal's two alone. The
    // branch on the kind of run is worth its mispredictions: behind a repeat
    // the walk goes on without waiting for the control byte's value. As in
    // the AVX2 loop, each run reads the next control byte itself.
    if (dstBytes - o >= 128 && srcBytes - w >= 130) {
        // Byte j is j (and 16 + j): above a literal's length less one, it
        // lies past the literal.
        const __m128i position = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i position16 = _mm_add_epi8(position, _mm_set1_epi8(16));
        int32_t n = int8_t(src[w]);
        for (;;) {
            if (n < 0) {
                if (__builtin_expect(n == -128, 0)) {
                    if (srcBytes - ++w < 130) break;
                    n = int8_t(src[w]);
                    continue;
                }
                // A repeat: the next run starts two bytes on, whatever its
                // length, so the walk need not wait for this control byte.
                const int32_t count = 1 - n;
                const __m128i repeat = _mm_set1_epi8(char(src[w + 1]));
                n = int8_t(src[w + 2]);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o), repeat);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o + 16), repeat);
                if (count > 32) fillExact(dst + o, src[w + 1], count);
                o += count;
                w += 2;
            } else {
                const int32_t count = n + 1;
                const int32_t next = int8_t(src[w + 1 + count]);
                const int32_t pair = count + 1 - next;  // with the repeat behind it
                const __m128i low = load16(src + w + 1);
                const __m128i high = load16(src + w + 17);
                if (next < 0 && pair <= 32) {  // a no-op (-128) makes pair over 32
                    const __m128i repeat = _mm_set1_epi8(char(src[w + 2 + count]));
                    const __m128i last = _mm_set1_epi8(char(n));
                    n = int8_t(src[w + 3 + count]);
                    store16(dst + o, choose(_mm_cmpgt_epi8(position, last), repeat, low));
                    store16(dst + o + 16, choose(_mm_cmpgt_epi8(position16, last), repeat, high));
                    o += pair;
                    w += 3 + count;
                } else {
                    n = next;
                    store16(dst + o, low);
                    store16(dst + o + 16, high);
                    if (count > 32) copyExact(dst + o, src + w + 1, count);
                    o += count;
                    w += 1 + count;
                }
            }
            if (dstBytes - o < 128 || srcBytes - w < 130) break;
        }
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

// Bit j of the answer says d[j + 1] == d[j], for j in 0..31; reads d[0..32].
inline uint32_t equalBits32(const uint8_t *d) {
    const uint32_t lo = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(d), load16(d + 1))));
    const uint32_t hi = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(d + 16), load16(d + 17))));
    return lo | hi << 16;
}

// The change bits of `count` whole words from d on: bit j of bits[k] says
// whether equal bit 32k + j differs from the one before it, the first one
// from the top bit of `before`. Answers the equal bits of the last word.
// Reads d[0 .. 32 * count].
uint32_t changeWordsSse2(const uint8_t *d, int32_t count, uint32_t before, uint32_t *bits) {
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t equal = equalBits32(d + 32 * k);
        bits[k] = equal ^ (equal << 1 | before >> 31);
        before = equal;
    }
    return before;
}

// The same with one comparison of 32 bytes per word.
__attribute__((target("avx2"))) uint32_t changeWordsAvx2(const uint8_t *d, int32_t count, uint32_t before,
                                                         uint32_t *bits) {
    for (int32_t k = 0; k < count; ++k) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + 32 * k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + 32 * k + 1));
        const uint32_t equal = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
        bits[k] = equal ^ (equal << 1 | before >> 31);
        before = equal;
    }
    return before;
}

// Listed positions are relative to their block and raised by LIST_BIAS, so
// that even those before the block are positive.
constexpr int32_t LIST_BIAS = 1024;

// For every byte value, the positions of its set bits in order, and how
// many there are: a word's set bits become a list with one table load and
// one store per byte and no branch on how many there are.
struct BitPositions {
    int16_t at[256][8];
    uint8_t count[256];
};

constexpr BitPositions makeBitPositions() {
    BitPositions table{};
    for (int32_t value = 0; value < 256; ++value) {
        int32_t count = 0;
        for (int32_t bit = 0; bit < 8; ++bit)
            if (value >> bit & 1) table.at[value][count++] = int16_t(bit);
        table.count[value] = uint8_t(count);
    }
    return table;
}

alignas(16) constexpr BitPositions bitPositions = makeBitPositions();

// Appends to `at` the positions 32k + b (raised by LIST_BIAS) of the bits b
// set in bits[k], for k below count, in order, and answers the new end; up
// to 8 entries behind it are written. Words without a change are passed
// over.
__attribute__((noinline)) int16_t *listChanges(int16_t *at, const uint32_t *bits, int32_t count) {
    __m128i from = _mm_set1_epi16(int16_t(LIST_BIAS));
    const __m128i eight = _mm_set1_epi16(8);
    const __m128i *const positions = reinterpret_cast<const __m128i *>(bitPositions.at);
    for (int32_t k = 0; k < count; ++k) {
        uint32_t b = bits[k];
        if (b) {
            __m128i f = from;
#pragma GCC unroll 4
            for (int32_t byte = 0; byte < 4; ++byte, b >>= 8, f = _mm_add_epi16(f, eight)) {
                const uint32_t value = b & 0xFF;
                store16(reinterpret_cast<uint8_t *>(at), _mm_add_epi16(_mm_load_si128(positions + value), f));
                at += bitPositions.count[value];
            }
        }
        from = _mm_add_epi16(from, _mm_slli_epi16(eight, 2));
    }
    return at;
}

// Writes the literal of d[from .. to - 1] (none if to == from) at out and
// answers the new out, with exact copies.
int32_t packLiteral(const uint8_t *d, uint8_t *dst, int32_t out, int32_t from, int32_t to) {
    int32_t length = to - from;
    while (length > 127) {  // the plain encoder's cut
        dst[out] = 126;
        copyExact(dst + out + 1, d + from, 127);
        out += 128;
        from += 127;
        length -= 127;
    }
    if (length) {
        dst[out] = uint8_t(length - 1);
        copyExact(dst + out + 1, d + from, length);
        out += length + 1;
    }
    return out;
}

// Writes the literal of d[*from .. c - 1] and the repeat of d[c .. z] at out
// with exact copies and the plain encoder's cuts; answers the new out and
// sets *from to where the next literal starts.
__attribute__((noinline)) int32_t packPair(const uint8_t *d, uint8_t *dst, int32_t out, int32_t *from, int32_t c,
                                           int32_t z) {
    out = packLiteral(d, dst, out, *from, c);
    int32_t length = z - c + 1;
    while (length > 128) {
        dst[out] = uint8_t(257 - 128);
        dst[out + 1] = d[c];
        out += 2;
        c += 128;
        length -= 128;
    }
    if (length > 1) {
        dst[out] = uint8_t(257 - length);
        dst[out + 1] = d[c];
        out += 2;
        *from = z + 1;
    } else {
        *from = z;  // a single byte left over from a cut opens the next literal
    }
    return out;
}

// Writes a literal of 0 to 31 bytes from f at o with fixed-size moves: its
// control byte and 32 bytes (an empty one advances nothing). Reads
// f[0 .. 31]; answers the new end.
inline uint8_t *writeShortLiteral(uint8_t *o, const uint8_t *f, int32_t literal) {
    o[0] = uint8_t(literal - 1);
    store16(o + 1, load16(f));
    store16(o + 17, load16(f + 16));
    return o + literal + (literal != 0);
}

// Writes a literal of 0 to 31 bytes from f and a repeat of repeatLess + 1
// (2 to 128) of f[literal] at o: the literal as writeShortLiteral does, then
// the repeat's two bytes. Answers the new end.
inline uint8_t *writePair(uint8_t *o, const uint8_t *f, int32_t literal, int32_t repeatLess) {
    o = writeShortLiteral(o, f, literal);
    const uint16_t header = uint16_t((-repeatLess & 0xFF) | f[literal] << 8);
    std::memcpy(o, &header, 2);
    return o + 2;
}

// The lengths of pair k from the list (see packBlocks): its literal plus
// one, measured from the end of the repeat before, and its repeat less one.
inline void pairLengths(const int16_t *list, int32_t k, int32_t *literalMore, int32_t *repeatLess) {
    const int32_t before = list[2 * k], c = list[2 * k + 1], z = list[2 * k + 2];
    *literalMore = c - before;
    *repeatLess = z - c;
}

// Pair k and the ones after it with exact copies and the plain encoder's
// cuts (packPair), *from being where pair k's literal starts. A cut that
// leaves one byte of a repeat over makes that byte open the next literal,
// so the pairs go on here until one ends where the lengths say, or the
// pairs run out. Answers the last pair written.
__attribute__((noinline)) int32_t packExactPairs(const uint8_t *d, uint8_t *dst, const int16_t *list, int32_t k,
                                                 int32_t pairs, int32_t *from, int32_t *out) {
    int32_t literalMore, repeatLess;
    pairLengths(list, k, &literalMore, &repeatLess);
    int32_t c = *from + literalMore - 1, z = c + repeatLess;
    *out = packPair(d, dst, *out, from, c, z);
    while (*from == z && k + 1 < pairs) {
        pairLengths(list, ++k, &literalMore, &repeatLess);
        c = z + literalMore;
        z = c + repeatLess;
        *out = packPair(d, dst, *out, from, c, z);
    }
    return k;
}

// The end of the row, from where no change is left before position last - 1:
// a repeat from `repeat` (after the literal from `from`) to at least last - 1,
// or, where repeat < 0, a literal from `from` with no equal neighbours before
// last - 1. The plain encoder's decisions for those runs, without its walk;
// `f` holds the bytes from `from` on with 32 readable behind them.
int32_t packEnd(const uint8_t *d, int32_t n, uint8_t *dst, int32_t out, int32_t from, int32_t repeat,
                const uint8_t *f) {
    const int32_t last = n - 1;
    const bool pairLast = d[last] == d[last - 1];
    if (repeat >= 0) {
        int32_t i = repeat;
        const int32_t literal = i - from;
        if (literal <= 31) {
            out = int32_t(writeShortLiteral(dst + out, f, literal) - dst);
        } else {
            out = packLiteral(d, dst, out, from, i);
        }
        for (; last - i > 129; i += 128) {
            dst[out] = uint8_t(257 - 128);
            dst[out + 1] = d[i];
            out += 2;
        }
        // d[i .. last - 1] are equal, 2 to 129 bytes. Of 129, a cut of 128
        // leaves d[last - 1], which goes with d[last] in a run of two.
        const int32_t length = last - i;
        if (__builtin_expect(length == 129, 0)) {
            dst[out] = uint8_t(257 - 128);
            dst[out + 1] = d[i];
            if (pairLast) {
                dst[out + 2] = uint8_t(257 - 2);
                dst[out + 3] = d[last];
                return out + 4;
            }
            dst[out + 2] = 1;
            dst[out + 3] = d[last - 1];
            dst[out + 4] = d[last];
            return out + 5;
        }
        // The repeat takes d[last] if it is the same and there is room,
        // else d[last] follows as a literal of one.
        const int32_t merge = pairLast && length < 128;
        dst[out] = uint8_t(257 - length - merge);
        dst[out + 1] = d[i];
        dst[out + 2] = 0;
        dst[out + 3] = d[last];
        return out + 4 - 2 * merge;
    }
    // A literal of the last 2 to 130 bytes, or a repeat of the last two.
    const int32_t length = n - from;
    if (length <= 32) {
        const int32_t pair = length == 2 && pairLast;
        dst[out] = pair ? uint8_t(257 - 2) : uint8_t(length - 1);
        store16(dst + out + 1, load16(f));
        store16(dst + out + 17, load16(f + 16));
        return out + 1 + length - pair;
    }
    int32_t i = from;
    for (; last - i > 129; i += 127) {
        dst[out] = 126;
        copyExact(dst + out + 1, d + i, 127);
        out += 128;
    }
    const int32_t rest = n - i;  // 33 to 130
    if (rest <= 128) {
        dst[out] = uint8_t(rest - 1);
        copyExact(dst + out + 1, d + i, rest);
        return out + 1 + rest;
    }
    // 129 bytes: a literal of 128 and the last byte alone; 130: the plain
    // encoder's cut of 127 and a literal of the last three.
    const int32_t first = rest == 129 ? 128 : 127;
    dst[out] = uint8_t(first - 1);
    copyExact(dst + out + 1, d + i, first);
    out += 1 + first;
    dst[out] = uint8_t(rest - first - 1);
    copyExact(dst + out + 1, d + i + first, rest - first);
    return out + 1 + rest - first;
}

// Whether d[0 .. count - 1] (count >= 16) are all the same. A row that is,
// as an unused plane's, is read 64 bytes a step.
inline bool oneValue(const uint8_t *d, int32_t count) {
    const __m128i value = _mm_set1_epi8(char(d[0]));
    const auto same = [value](const uint8_t *p) { return _mm_cmpeq_epi8(load16(p), value); };
    int32_t i = 0;
    for (; count - i > 64; i += 64) {
        const __m128i all = _mm_and_si128(_mm_and_si128(same(d + i), same(d + i + 16)),
                                          _mm_and_si128(same(d + i + 32), same(d + i + 48)));
        if (_mm_movemask_epi8(all) != 0xFFFF) return false;
    }
    for (; count - i > 16; i += 16)
        if (_mm_movemask_epi8(same(d + i)) != 0xFFFF) return false;
    return _mm_movemask_epi8(same(d + count - 16)) == 0xFFFF;
}

// Away from the row's end the runs follow from where the equal-neighbour
// bits (bit j: d[j + 1] == d[j]) change: a stretch of set bits from c to
// z - 1 is a repeat of d[c .. z], and the bytes after it up to the next
// such stretch are a literal. So a block's change bits are found first, a
// vector comparison per word, then listed with table lookups and no branch
// per run, and the differences of neighbouring positions give each pair's
// literal and repeat lengths. The pairs are then written with writePair;
// only the output position and the source pointer run from pair to pair.
// The one branch per pair, to packExactPairs for long runs, is seldom
// taken. The runs that may reach the row's last two bytes are decided by
// packEnd, as the plain encoder treats those differently.
constexpr int32_t BLOCK_WORDS = 16;

int32_t packBlocks(const uint8_t *d, int32_t n, uint8_t *dst, bool avx2) {
    const int32_t last = n - 1;
    // Word k holds bits 32k .. 32k + 31; the last one is partial, and only
    // its changes up to position last - 2 count.
    const int32_t words = (last + 31) / 32;
    const int32_t lastBits = last - 1 - 32 * (words - 1);  // 0 .. 31
    const uint32_t lastMask = lastBits ? 0xFFFFFFFFu >> (32 - lastBits) : 0;
    // Positions relative to the block's first byte, raised by LIST_BIAS:
    // first the one before where the next literal starts, then a change
    // left over from the block before, then the block's own.
    int16_t list[2 + 32 * BLOCK_WORDS + 8];
    uint32_t bits[BLOCK_WORDS];
    bool pending = false;
    int32_t pendingAt = 0;
    uint32_t before = 0;  // d[-1] counts as different
    int32_t out = 0;
    int32_t from = 0;  // where the next literal starts
    // The row's last 64 bytes and 32 of room behind them, so that literals
    // near the end are written with the same 32-byte moves. Every run so
    // far took at most 4 bytes per 3 (a literal of one and a repeat of two),
    // so those moves stay inside dst.
    alignas(16) uint8_t tail[96];
    for (int32_t i = 0; i < 64; i += 16) store16(tail + i, load16(d + n - 64 + i));
    store16(tail + 64, _mm_setzero_si128());
    store16(tail + 80, _mm_setzero_si128());
    const uint8_t *const nearEnd = d + n - 32;
    const uintptr_t toTail = uintptr_t(tail) - uintptr_t(d + n - 64);
    const auto tailCopy = [toTail](const uint8_t *p) {
        return reinterpret_cast<const uint8_t *>(uintptr_t(p) + toTail);
    };
    // A row of one value, perhaps but for its last byte, as unused planes
    // have, is repeats only: no block needs listing.
    if (oneValue(d, last)) return packEnd(d, n, dst, 0, 0, 0, d);
    for (int32_t k0 = 0; k0 < words; k0 += BLOCK_WORDS) {
        const int32_t count = words - k0 > BLOCK_WORDS ? BLOCK_WORDS : words - k0;
        const int32_t base = 32 * k0;
        // A run from far back is cut as the plain encoder cuts it, so that
        // the positions stay small; the pieces end well before the row's
        // last bytes and before anything of this block.
        if (pending) {
            if (__builtin_expect(base - pendingAt > 256, 0)) {
                out = packLiteral(d, dst, out, from, pendingAt);
                for (; base - pendingAt > 256; pendingAt += 128) {
                    dst[out] = uint8_t(257 - 128);
                    dst[out + 1] = d[pendingAt];
                    out += 2;
                }
                from = pendingAt;
            }
        } else {
            for (; __builtin_expect(base - from > 256, 0); from += 127) {
                dst[out] = 126;
                copyExact(dst + out + 1, d + from, 127);
                out += 128;
            }
        }
        // The row's last word is partial and taken apart from the others.
        const int32_t whole = k0 + count < words ? count : count - 1;
        before = avx2 ? changeWordsAvx2(d + base, whole, before, bits)
                      : changeWordsSse2(d + base, whole, before, bits);
        if (whole < count) {
            const uint32_t equal = equalBits32(d + last - 32) >> (32 * words - last);
            bits[whole] = (equal ^ (equal << 1 | before >> 31)) & lastMask;
        }
        list[0] = int16_t(from - 1 - base + LIST_BIAS);
        list[1] = int16_t(pendingAt - base + LIST_BIAS);
        int16_t *const listEnd = listChanges(list + 1 + pending, bits, count);
        const int32_t listed = int32_t(listEnd - list) - 1;  // changes, with the pending one
        const int32_t pairs = listed / 2;
        // A literal of up to 31 bytes that starts after n - 32 is read
        // from the copy of the row's end.
        const uint8_t *f = d + from;
        uint8_t *o = dst + out;
        for (int32_t k = 0; k < pairs; ++k) {
            // Both differences in one subtraction: positions rise and are
            // positive, so the low one never borrows from the high one.
            uint32_t ahead, behind;
            std::memcpy(&ahead, list + 2 * k + 1, 4);
            std::memcpy(&behind, list + 2 * k, 4);
            const uint32_t lengths = ahead - behind - 1;  // the literal; above it the repeat less one
            const int32_t literal = int32_t(lengths & 0xFFFF), repeatLess = int32_t(lengths >> 16);
            // At most 31 bytes of literal and 128 of repeat.
            if (__builtin_expect((lengths & 0xFF80FFE0u) != 0, 0)) {
                int32_t at = int32_t(f - d), written = int32_t(o - dst);
                k = packExactPairs(d, dst, list, k, pairs, &at, &written);
                f = d + at;
                o = dst + written;
                continue;
            }
            o = writePair(o, f > nearEnd ? tailCopy(f) : f, literal, repeatLess);
            f += literal + repeatLess + 1;
        }
        from = int32_t(f - d);
        out = int32_t(o - dst);
        pending = listed & 1;
        pendingAt = base + list[listed] - LIST_BIAS;
    }
    return packEnd(d, n, dst, out, from, pending ? pendingAt : -1,
                   from > n - 32 ? tail + (from - (n - 64)) : d + from);
}

}  // namespace
#pragma GCC pop_options

int32_t unpackByteRun1Fast(const uint8_t *src, int32_t srcBytes, uint8_t *dst, int32_t dstBytes,
                           int32_t *consumed) {
    if (activeKernelSet() == KernelSet::plain) return unpackByteRun1(src, srcBytes, dst, dstBytes, consumed);
    return unpackSse2(src, srcBytes, dst, dstBytes, consumed);
}

int32_t packByteRun1Fast(const uint8_t *src, int32_t n, uint8_t *dst) {
    // Rows too short for a block, those of 0 and 1 bytes among them, go to
    // the plain encoder.
    const KernelSet set = activeKernelSet();
    if (n < 64 || set == KernelSet::plain) return packByteRun1(src, n, dst);
    return packBlocks(src, n, dst, set == KernelSet::avx2);
}

}  // namespace ilbm

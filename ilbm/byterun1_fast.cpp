// ByteRun1 with block copies and fills; the decoder finds runs 16 bytes at
// a time, the encoder from a bit mask of equal neighbours. The decisions are
// those of the plain encoder and decoder; only the way each run is found and
// written differs.
// Built at -O3, GCC 12 made an earlier encoder here about 1.5 times slower
// than at -O2, and the present one gains nothing from it (both measured with
// the benchmarks); this file keeps -O2 code whatever the build type.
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

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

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

// The plain decoder's walk, with its checks in the same order. Short runs
// are written with whole 16-byte stores; what a store writes past the run
// lies inside dst and is overwritten by the runs that follow. Only a broken row, which the handler
// never passes on, can leave such bytes behind its last whole run.
int32_t unpackSse2(const uint8_t *src, int32_t srcBytes, uint8_t *dst, int32_t dstBytes, int32_t *consumed) {
    int32_t o = 0, w = 0;
    int32_t answer = FLT_SUCCESS;
    // Far from both ends no run can fail a check: a run reads at most 129
    // bytes and writes at most 128. Runs of up to 32 bytes, most of them,
    // take two 16-byte stores. The branch on the kind of run is worth its
    // mispredictions: behind a repeat the walk goes on without waiting for
    // the control byte's value.
    while (dstBytes - o >= 128 && srcBytes - w >= 130) {
        const int32_t n = int8_t(src[w]);
        if (n < 0) {
            if (__builtin_expect(n == -128, 0)) {
                ++w;
                continue;
            }
            // A repeat: the next run starts two bytes on whatever its length,
            // so the walk need not wait for the control byte's value.
            const int32_t count = 1 - n;
            const __m128i repeat = _mm_set1_epi8(char(src[w + 1]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o), repeat);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o + 16), repeat);
            if (count > 32) fillExact(dst + o, src[w + 1], count);
            o += count;
            w += 2;
        } else {
            const int32_t count = n + 1;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + w + 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o + 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + w + 17)));
            if (count > 32) copyExact(dst + o, src + w + 1, count);
            o += count;
            w += 1 + count;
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

// The last index e in [s, end] such that d[s..e] all equal d[s].
inline int32_t repeatEnd(const uint8_t *d, int32_t s, int32_t end) {
    const __m128i value = _mm_set1_epi8(char(d[s]));
    int32_t j = s + 1;
    for (; end + 1 - j >= 16; j += 16) {
        const uint32_t differ = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(d + j), value))) & 0xFFFF;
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
        const uint32_t same = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(d + e), load16(d + e + 1))));
        if (same) return e + __builtin_ctz(same);
    }
    while (e <= end && d[e + 1] != d[e]) ++e;
    return e;
}

// The plain encoder's walk from run start i (out bytes written so far) to
// the end of the row, for the runs near its end.
int32_t packRuns(const uint8_t *d, int32_t n, uint8_t *dst, int32_t i, int32_t out) {
    const int32_t last = n - 1;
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

// Bit j of the answer says d[j + 1] == d[j], for j in 0..31; reads d[0..32].
inline uint32_t equalBits32(const uint8_t *d) {
    const uint32_t lo = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(d), load16(d + 1))));
    const uint32_t hi = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(d + 16), load16(d + 17))));
    return lo | hi << 16;
}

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

// Appends to `at` the positions base + b of the bits b set in `bits`, in
// order, and answers the new end; up to 8 entries behind it are written.
inline int16_t *listBits(int16_t *at, uint32_t bits, int32_t base) {
    __m128i from = _mm_set1_epi16(int16_t(base));
    const __m128i eight = _mm_set1_epi16(8);
#pragma GCC unroll 4
    for (int32_t byte = 0; byte < 4; ++byte) {
        const uint32_t value = bits >> 8 * byte & 0xFF;
        const __m128i positions = _mm_load_si128(reinterpret_cast<const __m128i *>(bitPositions.at[value]));
        store16(reinterpret_cast<uint8_t *>(at), _mm_add_epi16(positions, from));
        at += bitPositions.count[value];
        from = _mm_add_epi16(from, eight);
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

// Away from the row's end the runs follow from where the equal-neighbour
// bits (bit j: d[j + 1] == d[j]) change: a stretch of set bits from c to
// z - 1 is a repeat of d[c .. z], and the bytes after it up to the next
// such stretch are a literal. So the changes of a block are listed first,
// with bit scans and no branch per run, and the runs are then written pair
// by pair with fixed-size stores: the literal's 32 bytes (an empty one
// advances nothing) and the repeat's two. Where a run may reach the row's
// last two bytes, packRuns finishes the row, as the plain encoder decides
// those runs differently.
constexpr int32_t BLOCK_WORDS = 16;

int32_t packSse2(const uint8_t *d, int32_t n, uint8_t *dst) {
    const int32_t last = n - 1;
    if (n < 64) return packRuns(d, n, dst, 0, 0);
    // Word k holds bits 32k .. 32k + 31; the last one is partial, and only
    // its changes up to position last - 2 count.
    const int32_t words = (last + 31) / 32;
    const int32_t lastBits = last - 1 - 32 * (words - 1);  // 0 .. 31
    const uint32_t lastMask = lastBits ? 0xFFFFFFFFu >> (32 - lastBits) : 0;
    // Positions relative to the block's first bit; a change left over from
    // the block before comes first.
    int16_t changes[1 + 32 * BLOCK_WORDS + 8];
    int32_t pending = 0;
    int32_t pendingAt = 0;
    uint32_t before = 0;  // d[-1] counts as different
    int32_t out = 0;
    int32_t from = 0;  // where the next literal starts
    for (int32_t k0 = 0; k0 < words; k0 += BLOCK_WORDS) {
        const int32_t k1 = words - k0 > BLOCK_WORDS ? k0 + BLOCK_WORDS : words;
        const int32_t base = 32 * k0;
        changes[0] = int16_t(pendingAt - base);
        int16_t *at = changes + pending;
        for (int32_t k = k0; k < k1; ++k) {
            uint32_t equal, bits;
            if (k + 1 < words) {
                equal = equalBits32(d + 32 * k);
                bits = equal ^ (equal << 1 | before >> 31);
            } else {
                equal = equalBits32(d + last - 32) >> (32 * k + 32 - last);
                bits = (equal ^ (equal << 1 | before >> 31)) & lastMask;
            }
            before = equal;
            if (bits) at = listBits(at, bits, 32 * (k - k0));
        }
        const int16_t *pair = changes;
        const int16_t *const pairsEnd = at - 1;
        for (; pair < pairsEnd; pair += 2) {
            const int32_t c = base + pair[0], z = base + pair[1];
            const int32_t literal = c - from, repeat = z - c + 1;
            // Every run so far took at most two bytes per byte, so with
            // c <= n - 32 the 32 bytes of either side fit in src and dst.
            if (__builtin_expect(literal > 32 || repeat > 128 || c > n - 32, 0)) {
                out = packPair(d, dst, out, &from, c, z);
                continue;
            }
            dst[out] = uint8_t(literal - 1);
            store16(dst + out + 1, load16(d + from));
            store16(dst + out + 17, load16(d + from + 16));
            out += literal + (literal != 0);
            const uint16_t header = uint16_t(((1 - repeat) & 0xFF) | d[c] << 8);
            std::memcpy(dst + out, &header, 2);
            out += 2;
            from = z + 1;
        }
        pending = pair == pairsEnd;
        pendingAt = base + *pair;
    }

    // The run from i reaches at least position last - 1 without a change;
    // whole cuts of it that end before last - 1 are decided as anywhere else.
    int32_t i;
    if (pending) {
        i = pendingAt;
        out = packLiteral(d, dst, out, from, i);
        while (last - i > 129) {
            dst[out] = uint8_t(257 - 128);
            dst[out + 1] = d[i];
            out += 2;
            i += 128;
        }
    } else {
        i = from;
        while (last - i > 129) {
            dst[out] = 126;
            copyExact(dst + out + 1, d + i, 127);
            out += 128;
            i += 127;
        }
    }
    return packRuns(d, n, dst, i, out);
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

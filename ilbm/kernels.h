// The row kernels the handlers call on their hot paths. Each answers the same
// bytes as its plain counterpart (planes.h, byterun1.h, ham.h), which stays
// the reference; these work on whole bytes and vectors instead of single
// bits. The instruction set is chosen once per process: AVX2 where the
// processor has it, else SSE2, else the plain loops.
#pragma once

#include <cstdint>

namespace ilbm {

enum class KernelSet : int32_t { plain = 0, sse2 = 1, avx2 = 2 };

// The set in use; detected on first use.
KernelSet activeKernelSet();

// For tests and benchmarks: uses `wanted`, or the best set below it that the
// processor has; answers the set now in use.
KernelSet selectKernelSet(KernelSet wanted);

// Where the rows a plane kernel reads and writes are. The handlers' rows
// were just decoded, read or filled, so they are in the cache, and asking
// for their lines ahead only costs (4 to 8 % of a 24-plane load). Rows
// of a picture walked one after the other come from memory, and the kernels
// then ask for the lines they are about to use.
enum class RowsIn : int32_t { cache, memory };

// As joinPlanes.
void joinPlanesFast(const uint8_t *const *planeRows, int32_t planes, int32_t planeRowBytes, uint8_t *dst,
                    int32_t dstBytes, RowsIn where);

// As splitPlanes on cleared plane rows, but every byte of the plane rows is
// written here, so the caller need not clear them.
void splitPlanesFast(const uint8_t *src, int32_t srcBytes, uint8_t *const *planeRows, int32_t planes,
                     int32_t planeRowBytes, RowsIn where);

// One byte per pixel instead of a packed bit string: dst[x] gets the value
// of pixel x (highest plane as its top bit) for x below count. planes is 1
// to 8 and count at most planeRowBytes * 8; exactly count bytes are written.
void unpackPlaneValues(const uint8_t *const *planeRows, int32_t planes, int32_t count, uint8_t *dst);

// As unpackByteRun1, with one difference on a broken row only: the bytes
// of dst behind its last whole run may have been written to.
int32_t unpackByteRun1Fast(const uint8_t *src, int32_t srcBytes, uint8_t *dst, int32_t dstBytes,
                           int32_t *consumed);

// As packByteRun1.
int32_t packByteRun1Fast(const uint8_t *src, int32_t n, uint8_t *dst);

// As decodeHamRow on values of 1 to 8 planes given one byte per pixel (see
// unpackPlaneValues), with pixel x written to row + 3 * x.
void decodeHamValues(const uint8_t *values, int32_t width, int32_t planes, const uint8_t *palette,
                     int32_t paletteCount, uint8_t *row);

}  // namespace ilbm

// ByteRun1, the IFF run-length scheme, on buffers: no I/O, no allocation.
//
// A run opens with a control byte n (signed): 0..127 copies the next n + 1
// bytes, -1..-127 repeats the next byte 1 - n times, -128 is skipped.
#pragma once

#include <cstdint>

namespace ilbm {

// Decodes exactly dstBytes bytes from src (srcBytes available). *consumed
// gets the bytes of src used, also on failure. Answers FLT_SUCCESS,
// FLT_ERR_BAD_FORMAT (a run would pass the end of dst) or
// FLT_ERR_BAD_COMPRESSION (src ends before dst is full).
int32_t unpackByteRun1(const uint8_t *src, int32_t srcBytes, uint8_t *dst, int32_t dstBytes,
                       int32_t *consumed);

// Worst-case output of packByteRun1 for a row of n bytes.
constexpr int32_t byteRun1Bound(int32_t n) { return 2 * n + 5; }

// Compresses a row of n >= 2 bytes into dst (byteRun1Bound(n) bytes); answers
// the compressed length.
int32_t packByteRun1(const uint8_t *src, int32_t n, uint8_t *dst);

}  // namespace ilbm

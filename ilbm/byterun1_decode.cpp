// ByteRun1 decoding on a buffer. Every bound is checked by subtraction, so
// no sum of positions can wrap.
#include "host/status.h"
#include "ilbm/byterun1.h"

namespace ilbm {

int32_t unpackByteRun1(const uint8_t *src, int32_t srcBytes, uint8_t *dst, int32_t dstBytes,
                       int32_t *consumed) {
    int32_t o = 0, w = 0;
    int32_t answer = FLT_SUCCESS;
    while (o < dstBytes) {
        if (w >= srcBytes) {  // the control byte is missing
            answer = FLT_ERR_BAD_COMPRESSION;
            break;
        }
        const int32_t n = int8_t(src[w]);
        if (n >= 0) {
            const int32_t count = n + 1;
            // The row check comes first: a run that overflows the row is
            // malformed whether or not its bytes were read.
            if (count > dstBytes - o) {
                answer = FLT_ERR_BAD_FORMAT;
                break;
            }
            if (count > srcBytes - w - 1) {
                answer = FLT_ERR_BAD_COMPRESSION;
                break;
            }
            for (int32_t i = 0; i < count; ++i) dst[o + i] = src[w + 1 + i];
            o += count;
            w += count + 1;
        } else if (n != -128) {
            const int32_t count = 1 - n;
            if (count > dstBytes - o) {
                answer = FLT_ERR_BAD_FORMAT;
                break;
            }
            if (srcBytes - w < 2) {
                answer = FLT_ERR_BAD_COMPRESSION;
                break;
            }
            const uint8_t value = src[w + 1];
            for (int32_t i = 0; i < count; ++i) dst[o + i] = value;
            o += count;
            w += 2;
        } else {
            ++w;  // -128 produces nothing
        }
    }
    *consumed = w;
    return answer;
}

}  // namespace ilbm

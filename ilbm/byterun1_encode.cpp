// The ByteRun1 encoder. Its output is part of the files it writes, so its
// choices are fixed byte for byte: a literal that stops before a repeat holds
// at most 127 bytes, one that reaches the row's last byte up to 128, and a
// last byte that no run could take goes out as a literal of one at the end.
#include "ilbm/byterun1.h"

namespace ilbm {

int32_t packByteRun1(const uint8_t *d, int32_t n, uint8_t *dst) {
    if (n <= 0) return 0;
    if (n == 1) {  // never sent by the module, but a row must decode back
        dst[0] = 0;
        dst[1] = d[0];
        return 2;
    }
    const int32_t last = n - 1;
    int32_t out = 0;
    int32_t i = 0;
    bool pendingLast = false;
    while (i < last) {
        const int32_t s = i;
        // Scanning further than 129 bytes cannot change a run: it is cut at 128.
        const int32_t scanEnd = last - 1 - s > 128 ? s + 128 : last - 1;
        int32_t length;
        int32_t next;
        if (d[s + 1] == d[s]) {
            int32_t e = s;
            while (e < scanEnd && d[e + 1] == d[s]) ++e;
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
            dst[out++] = uint8_t(257 - length);
            dst[out++] = d[s];
        } else {
            int32_t e = s + 1;
            while (e <= scanEnd && d[e + 1] != d[e]) ++e;
            if (e > scanEnd) e = scanEnd;  // no repeat ahead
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
                // Stop in front of the byte that starts the repeat.
                --length;
                --next;
            }
            dst[out++] = uint8_t(length - 1);
            for (int32_t k = 0; k < length; ++k) dst[out++] = d[s + k];
        }
        i = next;
    }
    if (pendingLast) {
        dst[out++] = 0;
        dst[out++] = d[last];
    }
    return out;
}

}  // namespace ilbm

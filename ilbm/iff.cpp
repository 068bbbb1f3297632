/*
 * Turns big-endian IFF chunk headers into host-order words, a checked even size and a member kind,
 * so a caller can step from chunk to chunk.
 */
#include "ilbm/iff.h"

#include "host/status.h"
#include "runtime/file_access.h"

namespace ilbm {

void swapWords(void *buffer, int32_t length) {
    auto *bytes = static_cast<uint8_t *>(buffer);
    for (int32_t i = 0; length - i >= 4; i += 4) {
        const uint8_t b0 = bytes[i], b1 = bytes[i + 1];
        bytes[i] = bytes[i + 3];
        bytes[i + 1] = bytes[i + 2];
        bytes[i + 2] = b1;
        bytes[i + 3] = b0;
    }
}

bool paddedChunkSize(uint32_t storedSize, int32_t *padded) {
    const uint32_t raised = storedSize + (storedSize & 1);
    // The first test catches 0xFFFFFFFF, which wraps to 0; the second refuses 0x7FFFFFFF, which
    // rises to 0x80000000.
    if (raised < storedSize || raised > 0x7FFFFFFFu) return false;
    *padded = static_cast<int32_t>(raised);
    return true;
}

int32_t readChunkHeader(int32_t file, int32_t *dataSize) {
    uint32_t header[3];
    // Read on after a short read: a host may hand the file out in pieces.
    const int32_t got = runtime::readUpTo(file, header, sizeof header);
    if (got == 0) return MEMBER_END;
    if (got != int32_t(sizeof header)) return FLT_ERR_READ;
    swapWords(header, sizeof header);
    int32_t size;
    // The size counts the type word already read as header[2]: a stored 21 is padded to 22 and
    // leaves 18.
    if (!paddedChunkSize(header[1], &size)) return FLT_ERR_BAD_FORMAT;
    *dataSize = size - 4;
    if (header[0] != ID_FORM) return MEMBER_NOT_FORM;
    return header[2] == ID_ILBM ? MEMBER_PAGE : MEMBER_OTHER_FORM;
}

}  // namespace ilbm

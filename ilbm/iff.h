// IFF basics: chunk identifiers, big-endian headers, chunk sizes.
#pragma once

#include <cstdint>

namespace ilbm {

// An identifier as a host-order number whose most significant byte is its
// first character: what a header word reads as after swapWords.
constexpr uint32_t chunkId(const char (&id)[5]) {
    return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 |
           uint32_t(uint8_t(id[2])) << 8 | uint32_t(uint8_t(id[3]));
}

constexpr uint32_t ID_FORM = chunkId("FORM");
constexpr uint32_t ID_CAT = chunkId("CAT ");
constexpr uint32_t ID_LIST = chunkId("LIST");
constexpr uint32_t ID_ILBM = chunkId("ILBM");
constexpr uint32_t ID_BMHD = chunkId("BMHD");
constexpr uint32_t ID_CMAP = chunkId("CMAP");
constexpr uint32_t ID_CAMG = chunkId("CAMG");
constexpr uint32_t ID_BODY = chunkId("BODY");
constexpr uint32_t ID_CMAP_LOWER = chunkId("cmap");
constexpr uint32_t ID_CAMG_LOWER = chunkId("camg");
constexpr uint32_t ID_BODY_LOWER = chunkId("body");

// Reverses the bytes of every whole 32-bit word of the buffer: big-endian
// headers become host-order numbers. A trailing part of under 4 bytes stays.
void swapWords(void *buffer, int32_t length);

// A chunk's stored size raised to even (the pad byte behind odd data).
// False when the result would not fit a forward seek: sizes of 2^31 or more
// would step backwards and could make a walk revisit bytes without end.
bool paddedChunkSize(uint32_t storedSize, int32_t *padded);

// Kinds of CAT member that readChunkHeader reports.
enum : int32_t {
    MEMBER_PAGE = 1,        // FORM of type ILBM
    MEMBER_NOT_FORM = 2,    // any chunk that is not a FORM
    MEMBER_OTHER_FORM = 3,  // FORM of another type
    MEMBER_END = 4,         // end of file: the read gave no bytes
};

// Reads the 12-byte header of one CAT member at the current position. For
// kinds 1 to 3, *dataSize gets the bytes behind the 12 just read: the padded
// size minus 4. FLT_ERR_READ for a failed or short read, FLT_ERR_BAD_FORMAT
// for a size of 2^31 or more.
int32_t readChunkHeader(int32_t file, int32_t *dataSize);

}  // namespace ilbm

// Multi-page CAT files edited in place: locating pages, moving the tail of
// a file, and keeping the CAT header up to date. Every operation works on a
// file already open for reading and writing and checks each seek, read and
// write it makes: a failing one stops the edit and is answered.
#pragma once

#include <cstdint>

namespace pages {

// Bytes moved per step; also the size of the page-move buffer of a save.
constexpr int32_t MOVE_BLOCK = 1024;

// The CAT header: identifier, size (file length - 8), contents type.
constexpr int32_t CAT_HEADER_BYTES = 12;

// Walks the members behind the CAT header, the way the load side does (an
// odd member size is followed by its pad byte), to page `pageNumber`
// (1 = first; 0 counts as 1; a negative number or one beyond the last page
// means the last page). Answers the number of the page found with its first
// byte in *start and its last byte in *end; 0 when the file holds no page
// (then *end is 0 and *start untouched); FLT_ERR_READ when a read fails or a
// member header is cut short, FLT_ERR_BAD_FORMAT for a size of 2^31 or more,
// FLT_ERR_SEEK when a seek fails. On a failure *start and *end are untouched.
int32_t findPage(int32_t file, int32_t pageNumber, int32_t *start, int32_t *end);

// Lowers *lowest to `at`, the offset of a write or cut about to be made, so
// that an edit can tell whether it has touched the bytes below some offset.
inline void noteWrite(int32_t *lowest, int32_t at) {
    if (lowest && at < *lowest) *lowest = at;
}

// Moves every byte from `from` to the end of the file so that it begins at
// `to`: towards the start it closes a gap and cuts the file short, towards
// the end it opens a gap (its bytes are left as they were). The file grows
// with zero bytes before such a move. FLT_SUCCESS, or FLT_ERR_SEEK,
// FLT_ERR_READ, FLT_ERR_WRITE. Each write and the cut are noted in
// *lowestWrite unless it is null.
int32_t moveRegion(int32_t file, int32_t from, int32_t to, int32_t *lowestWrite = nullptr);

// Reads the first 12 bytes: FLT_SUCCESS when they begin with "CAT ",
// FLT_ERR_BAD_FORMAT when not (a file too short for them counts as not),
// FLT_ERR_READ or FLT_ERR_SEEK when the file cannot be read. On success they
// are copied to `header` unless it is null.
int32_t checkCatHeader(int32_t file, uint8_t *header = nullptr);

// Writes "CAT ", size 0, "ILBM" over the first 12 bytes, then returns to the
// position it was called at (to the end of the file when that was 0).
int32_t writeCatHeader(int32_t file);

// Makes the file length even (a zero byte appended) and stores length - 8 as
// the CAT size. Leaves the position at 8.
int32_t fixCatSize(int32_t file);

}  // namespace pages

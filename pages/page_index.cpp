#include "pages/page_index.h"

#include <cstring>

#include "host/callbacks.h"
#include "host/status.h"
#include "ilbm/iff.h"
#include "runtime/file_access.h"

namespace pages {

using runtime::fltRead;
using runtime::fltSeek;
using runtime::fltWrite;
using runtime::readAll;
using runtime::seekTo;
using runtime::truncateHere;
using runtime::writeAll;

namespace {

// What readChunkHeader takes in: identifier, size and form type.
constexpr int32_t MEMBER_HEADER_BYTES = 12;

// Reads until the file answers that it has no more: a read that gives less
// than a block is not taken for the end, so a host that hands out files in
// smaller pieces loses nothing of their tails.
int32_t closeGap(int32_t file, int32_t from, int32_t to, uint8_t *buffer, int32_t *lowestWrite) {
    int32_t got;
    do {
        int32_t status = seekTo(file, from);
        if (status != FLT_SUCCESS) return status;
        got = fltRead(file, buffer, MOVE_BLOCK);
        if (got < 0 || got > MOVE_BLOCK) return FLT_ERR_READ;
        if (got > 0) {
            if ((status = seekTo(file, to)) != FLT_SUCCESS) return status;
            noteWrite(lowestWrite, to);
            if ((status = writeAll(file, buffer, got)) != FLT_SUCCESS) return status;
        }
        // from stays within the file, so neither sum can wrap.
        from += got;
        to += got;
    } while (got > 0);
    const int32_t status = seekTo(file, to);
    if (status != FLT_SUCCESS) return status;
    noteWrite(lowestWrite, to);
    return truncateHere(file);
}

int32_t openGap(int32_t file, int32_t from, int32_t to, uint8_t *buffer, int32_t *lowestWrite) {
    int32_t oldEnd = fltSeek(file, 0, SEEK_FROM_END);
    if (oldEnd < 0) return FLT_ERR_SEEK;
    const int32_t grow = to - from;
    if (grow > INT32_MAX - oldEnd) return FLT_ERR_WRITE;  // no offset could name the grown file's end

    // The new bytes are overwritten by the copy below, or left for the caller
    // to fill; either way they must not carry leftovers of memory.
    std::memset(buffer, 0, MOVE_BLOCK);
    noteWrite(lowestWrite, oldEnd);
    for (int32_t remaining = grow; remaining > 0;) {
        const int32_t k = remaining < MOVE_BLOCK ? remaining : MOVE_BLOCK;
        const int32_t status = writeAll(file, buffer, k);
        if (status != FLT_SUCCESS) return status;
        remaining -= k;
    }
    int32_t newEnd = fltSeek(file, 0, SEEK_FROM_END);
    if (newEnd != oldEnd + grow) return FLT_ERR_SEEK;

    // From the back, so no byte is overwritten before it has been copied.
    while (oldEnd > from) {
        const int32_t k = oldEnd - from < MOVE_BLOCK ? oldEnd - from : MOVE_BLOCK;
        oldEnd -= k;
        newEnd -= k;
        int32_t status = seekTo(file, oldEnd);
        if (status != FLT_SUCCESS) return status;
        if ((status = readAll(file, buffer, k)) != FLT_SUCCESS) return status;
        if ((status = seekTo(file, newEnd)) != FLT_SUCCESS) return status;
        noteWrite(lowestWrite, newEnd);
        if ((status = writeAll(file, buffer, k)) != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

}  // namespace

int32_t findPage(int32_t file, int32_t pageNumber, int32_t *start, int32_t *end) {
    if (pageNumber == 0) pageNumber = 1;
    int32_t position = CAT_HEADER_BYTES;
    if (seekTo(file, position) != FLT_SUCCESS) return FLT_ERR_SEEK;

    int32_t count = 0, pageStart = 0, pageEnd = 0;
    while (count != pageNumber) {
        int32_t dataSize = 0;
        const int32_t kind = ilbm::readChunkHeader(file, &dataSize);
        if (kind < 0) return kind;
        if (kind == ilbm::MEMBER_END) {
            if (count == 0) {
                *end = 0;
                return 0;
            }
            break;  // beyond the last page: the last one found
        }
        // dataSize is at least -4, so every member moves the walk forward by
        // 8 bytes or more, and the walk never goes back.
        const int32_t headerEnd = position + MEMBER_HEADER_BYTES;
        if (dataSize > INT32_MAX - headerEnd) return FLT_ERR_BAD_FORMAT;
        const int32_t next = headerEnd + dataSize;
        if (seekTo(file, next) != FLT_SUCCESS) return FLT_ERR_SEEK;
        if (kind == ilbm::MEMBER_PAGE) {
            ++count;
            pageStart = position;
            pageEnd = next - 1;
        }
        position = next;
    }
    *start = pageStart;
    *end = pageEnd;
    return count;
}

int32_t moveRegion(int32_t file, int32_t from, int32_t to, int32_t *lowestWrite) {
    if (from == to) return FLT_SUCCESS;
    if (from < 0 || to < 0) return FLT_ERR_SEEK;
    // On the stack: deleting a page takes no memory from the kernel library
    // and so cannot fail for want of it.
    uint8_t buffer[MOVE_BLOCK];
    return from > to ? closeGap(file, from, to, buffer, lowestWrite) : openGap(file, from, to, buffer, lowestWrite);
}

int32_t checkCatHeader(int32_t file, uint8_t *header) {
    if (seekTo(file, 0) != FLT_SUCCESS) return FLT_ERR_SEEK;
    uint8_t bytes[CAT_HEADER_BYTES];
    // A short read is read on from: taken for the end, it would make a CAT
    // file look foreign, which a plain append then replaces.
    const int32_t got = runtime::readUpTo(file, bytes, CAT_HEADER_BYTES);
    if (got < 0) return FLT_ERR_READ;
    if (got != CAT_HEADER_BYTES || std::memcmp(bytes, "CAT ", 4) != 0) return FLT_ERR_BAD_FORMAT;
    if (header) std::memcpy(header, bytes, CAT_HEADER_BYTES);
    return FLT_SUCCESS;
}

int32_t writeCatHeader(int32_t file) {
    const int32_t position = fltSeek(file, 0, SEEK_FROM_CURRENT);
    if (position < 0) return FLT_ERR_SEEK;
    static const uint8_t header[CAT_HEADER_BYTES] = {'C', 'A', 'T', ' ', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};
    int32_t status = seekTo(file, 0);
    if (status != FLT_SUCCESS) return status;
    if ((status = writeAll(file, header, CAT_HEADER_BYTES)) != FLT_SUCCESS) return status;
    if (position == 0) return fltSeek(file, 0, SEEK_FROM_END) < 0 ? FLT_ERR_SEEK : FLT_SUCCESS;
    return seekTo(file, position);
}

int32_t fixCatSize(int32_t file) {
    const int32_t length = fltSeek(file, 0, SEEK_FROM_END);
    if (length < 0) return FLT_ERR_SEEK;
    if (length < 8) return FLT_ERR_BAD_FORMAT;
    uint32_t size = uint32_t(length - 8);
    // Members start at even offsets; a zero byte keeps the next one there.
    if (size & 1) {
        const uint8_t zero = 0;
        const int32_t status = writeAll(file, &zero, 1);
        if (status != FLT_SUCCESS) return status;
        ++size;
    }
    const uint8_t bigEndian[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
                                  uint8_t(size)};
    const int32_t status = seekTo(file, 4);
    return status != FLT_SUCCESS ? status : writeAll(file, bigEndian, 4);
}

}  // namespace pages

// Message 3 of the load side: the IFF container, the page walk of CAT files,
// and the header chunks of one page.
#include <cstring>

#include "filter/protocol.h"
#include "host/callbacks.h"
#include "host/formats.h"
#include "host/status.h"
#include "ilbm/iff.h"
#include "ilbm/load_handler.h"
#include "ilbm/load_state.h"
#include "runtime/file_access.h"

namespace ilbm {

using filter::FormatDescriptor;
using runtime::fltSeek;
using runtime::readAll;
using runtime::readUpTo;

const char compressionNames[6][20] = {
    "Run Length", "Run Length + HAM6 ", "Run Length + HAM8 ", "No Compression", "HAM6 ", "HAM8 ",
};

namespace {

// compressionNames holds each compression's plain name first, then its HAM6
// and HAM8 forms.
enum : int { NAME_RUN_LENGTH = 0, NAME_NO_COMPRESSION = 3, HAM6_OFFSET = 1, HAM8_OFFSET = 2 };

// Reads an 8-byte chunk header; false unless all 8 bytes came. Like every
// read of the header, it reads on after a short read, since a host may hand
// the file out in pieces.
bool readChunkPrefix(int32_t file, uint32_t *id, uint32_t *storedSize) {
    uint32_t header[2];
    if (readAll(file, header, sizeof header) != FLT_SUCCESS) return false;
    swapWords(header, sizeof header);
    *id = header[0];
    *storedSize = header[1];
    return true;
}

// Steps forward over `bytes` from the current position.
int32_t skipForward(int32_t file, int32_t bytes) {
    return fltSeek(file, bytes, SEEK_FROM_CURRENT) < 0 ? FLT_ERR_SEEK : FLT_SUCCESS;
}

void describePage(const IlbmLoadState &s, FormatDescriptor *d) {
    const int32_t planes = s.bmhd[Bmhd::planes];
    const bool hasCmap = s.cmapOffset != 0;
    d->colorOrder = (!hasCmap && planes <= 8) ? COLOR_ORDER_DEFAULT_PALETTE
                    : planes == 24            ? COLOR_ORDER_BGR
                                              : COLOR_ORDER_RGB;
    d->width = int16_t(bmhdWord(s, Bmhd::width));
    d->height = int16_t(bmhdWord(s, Bmhd::height));
    d->bitsPerPixel = s.hamMode ? 24 : planes;
    d->rowOrder = ROW_ORDER_TOP_DOWN;
    d->imageSize = filter::imageSizeFor(d->width, d->bitsPerPixel, d->height);

    int name = s.bmhd[Bmhd::compression] == 0 ? NAME_NO_COMPRESSION : NAME_RUN_LENGTH;
    if (s.hamMode && planes == 6) name += HAM6_OFFSET;
    if (s.hamMode && planes == 8) name += HAM8_OFFSET;
    std::memcpy(d->compressionName, compressionNames[name], sizeof d->compressionName);

    // A plane row always covers a multiple of 16 pixels.
    d->planeRowBytes = ((int32_t(d->width) + 15) / 8) & ~1;
    const int32_t rowPlanes = planes + (s.bmhd[Bmhd::masking] == MASKING_HAS_MASK ? 1 : 0);
    d->fileRowBytes = rowPlanes * d->planeRowBytes;
    d->bodyOffset = s.bodyOffset;
}

}  // namespace

int32_t readPageHeader(int32_t file, FormatDescriptor *d) {
    auto &s = *static_cast<IlbmLoadState *>(d->privateState);
    s.hamMode = 0;
    s.cmapOffset = 0;
    s.bodyOffset = 0;
    s.cmapSize = 0;

    // Chunks in front of BMHD are stepped over unread.
    uint32_t id, storedSize;
    int32_t size;
    for (;;) {
        if (!readChunkPrefix(file, &id, &storedSize)) return FLT_ERR_READ;
        if (!paddedChunkSize(storedSize, &size)) return FLT_ERR_BAD_FORMAT;
        if (id == ID_BMHD) break;
        if (skipForward(file, size) != FLT_SUCCESS) return FLT_ERR_SEEK;
    }
    if (readAll(file, s.bmhd, Bmhd::size) != FLT_SUCCESS) return FLT_ERR_READ;
    // The scan goes on directly behind the 20 header bytes, whatever BMHD's size says.

    // The descriptor holds width and height as signed 16-bit numbers.
    if (bmhdWord(s, Bmhd::width) > MAX_PICTURE_SIDE || bmhdWord(s, Bmhd::height) > MAX_PICTURE_SIDE)
        return FLT_ERR_TOO_LARGE;

    // Up to BODY; a later CMAP or CAMG replaces an earlier one.
    for (;;) {
        if (!readChunkPrefix(file, &id, &storedSize)) return FLT_ERR_BAD_FORMAT;
        if (!paddedChunkSize(storedSize, &size)) return FLT_ERR_BAD_FORMAT;
        if (id == ID_BODY || id == ID_BODY_LOWER) {
            s.bodyOffset = fltSeek(file, 0, SEEK_FROM_CURRENT);
            if (s.bodyOffset < 0) return FLT_ERR_SEEK;
            break;
        }
        if (id == ID_CAMG || id == ID_CAMG_LOWER) {
            // Only the first 4 bytes are read and taken as the whole chunk.
            uint8_t mode[4] = {0, 0, 0, 0};
            readUpTo(file, mode, sizeof mode);
            const uint32_t value = uint32_t(mode[0]) << 24 | uint32_t(mode[1]) << 16 |
                                   uint32_t(mode[2]) << 8 | mode[3];
            s.hamMode = (value & CAMG_HAM) ? 1 : 0;
            continue;
        }
        if (id == ID_CMAP || id == ID_CMAP_LOWER) {
            s.cmapOffset = fltSeek(file, 0, SEEK_FROM_CURRENT);
            if (s.cmapOffset < 0) return FLT_ERR_SEEK;
            s.cmapSize = size;
        }
        if (skipForward(file, size) != FLT_SUCCESS) return FLT_ERR_SEEK;
    }

    const int32_t planes = s.bmhd[Bmhd::planes];
    if (planes == 0) return FLT_ERR_BAD_FORMAT;
    if (planes == 16) return FLT_ERR_UNSUPPORTED;
    if (s.cmapOffset != 0 && planes > 8) return FLT_ERR_UNSUPPORTED;
    if (s.hamMode && planes > 8) return FLT_ERR_BAD_FORMAT;
    // The host holds the picture's size in a signed 32-bit word.
    const int32_t bits = s.hamMode ? 24 : planes;
    const uint64_t imageBytes = uint64_t(filter::hostRowBytesFor(int16_t(bmhdWord(s, Bmhd::width)), bits)) *
                                bmhdWord(s, Bmhd::height);
    if (imageBytes > 0x7FFFFFFFu) return FLT_ERR_TOO_LARGE;

    describePage(s, d);
    return FLT_SUCCESS;
}

namespace {

// The members of a CAT file: counts every page, reads the header of the one
// asked for, and falls back to the last page when the request lies beyond.
int32_t walkPages(int32_t file, FormatDescriptor *d, int32_t catSize) {
    d->formatCode = FILE_ILBM_CAT_RLE;
    int32_t count = 0;
    int32_t lastPage = 0;
    for (;;) {
        int32_t dataSize = 0;
        const int32_t kind = readChunkHeader(file, &dataSize);
        if (kind < 0) return kind;
        if (kind == MEMBER_END) break;
        if (kind == MEMBER_PAGE) {
            lastPage = fltSeek(file, 0, SEEK_FROM_CURRENT);
            if (lastPage < 0) return FLT_ERR_SEEK;
            ++count;
            if (uint32_t(count) == d->pageNumber) {
                const int32_t read = readPageHeader(file, d);
                if (read != FLT_SUCCESS) return read;
                if (fltSeek(file, lastPage, SEEK_FROM_START) < 0) return FLT_ERR_SEEK;
            }
        }
        // dataSize is at least -4 (a member of size 0), so every member
        // moves the walk forward by 8 bytes or more.
        const int32_t next = fltSeek(file, dataSize, SEEK_FROM_CURRENT);
        if (next < 0) return FLT_ERR_SEEK;
        if (next == catSize) break;
    }
    d->pageCount = count;
    if (count == 0) return FLT_ERR_NO_PAGES;
    if (d->pageNumber <= uint32_t(count)) return FLT_SUCCESS;
    if (fltSeek(file, lastPage, SEEK_FROM_START) < 0) return FLT_ERR_SEEK;
    d->pageNumber = uint32_t(count);
    return readPageHeader(file, d);
}

}  // namespace

int32_t readFileHeader(void *, int32_t file, FormatDescriptor *d) {
    uint32_t header[3];
    fltSeek(file, 0, SEEK_FROM_START);
    if (readAll(file, header, sizeof header) != FLT_SUCCESS) return FLT_ERR_READ;
    swapWords(header, sizeof header);
    const uint32_t id = header[0], storedSize = header[1], type = header[2];

    const int32_t length = fltSeek(file, 0, SEEK_FROM_END);
    if (length < 8 || storedSize != uint32_t(length - 8)) return FLT_ERR_BAD_FORMAT;
    int32_t size;
    if (!paddedChunkSize(storedSize, &size)) return FLT_ERR_BAD_FORMAT;
    if (fltSeek(file, 12, SEEK_FROM_START) < 0) return FLT_ERR_SEEK;

    switch (id) {
    case ID_FORM:
        if (type != ID_ILBM) return FLT_ERR_BAD_FORMAT;
        d->pageCount = 1;
        d->pageNumber = 1;
        d->formatCode = FILE_ILBM_RLE;
        return readPageHeader(file, d);
    case ID_CAT:  // the CAT's contents type is not examined
        return walkPages(file, d, size);
    case ID_LIST:
        return FLT_ERR_UNSUPPORTED;
    default:
        return FLT_ERR_BAD_FORMAT;
    }
}

}  // namespace ilbm

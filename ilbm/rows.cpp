// Messages 15, 6 and 16 of the load side: per-page tables, one file row read
// raw or through ByteRun1, planes joined into host pixels, HAM decoded.
#include "host/callbacks.h"
#include "host/kernel.h"
#include "host/status.h"
#include "ilbm/byterun1.h"
#include "ilbm/ham.h"
#include "ilbm/kernels.h"
#include "ilbm/load_handler.h"
#include "ilbm/load_state.h"
#include "ilbm/planes.h"
#include "runtime/file_access.h"
#include "runtime/kernel_block.h"

namespace ilbm {

using filter::FormatDescriptor;
using filter::RowArgs;

namespace {

IlbmLoadState &stateOf(const FormatDescriptor *d) { return *static_cast<IlbmLoadState *>(d->privateState); }

// Room for one packed HAM value per pixel (at most 8 bits each).
int32_t hamBufferBytes(const FormatDescriptor *d) { return (int32_t(d->width) + 3) & ~3; }

void releaseBlock(uint8_t **block) {
    if (*block) kernelFree(*block);
    *block = nullptr;
}

void releaseTable(uint8_t ***table) {
    if (*table) kernelFree(*table);
    *table = nullptr;
}

}  // namespace

int32_t decodeByteRun1(int32_t file, const FormatDescriptor *d, uint8_t *dst, int32_t dstBytes) {
    // A row of no bytes (a picture of width 0) holds no run. Reading ahead for
    // it would find the end of the file behind the last such row.
    if (dstBytes == 0) return FLT_SUCCESS;
    // Twice the row covers any encoder that at most doubles its input. The
    // colour bits give the usual size; a mask plane adds a row of its own, so
    // the file row counts too.
    int32_t rowBytes = d->bitsPerPixel * d->planeRowBytes;
    if (d->fileRowBytes > rowBytes) rowBytes = d->fileRowBytes;
    const int32_t windowBytes = 2 * rowBytes + 5;

    runtime::KernelBlock<uint8_t> window{uint32_t(windowBytes)};
    if (!window) return FLT_ERR_BUFFER_ALLOC;
    int32_t got = runtime::fltRead(file, window.get(), windowBytes);
    if (got < 0) return FLT_ERR_READ;
    if (got == 0) return FLT_ERR_NO_DATA;
    if (got > windowBytes) got = windowBytes;  // never trust more than was asked for

    int32_t consumed = 0;
    int32_t answer = unpackByteRun1Fast(window.get(), got, dst, dstBytes, &consumed);
    // The row's runs went past the window's bytes. A window that came short
    // may be a host handing the file out in pieces, not the file's end, so
    // read on; only here, so that a host of whole reads sees the same calls
    // for every row it can load.
    if (answer == FLT_ERR_BAD_COMPRESSION && got < windowBytes) {
        const int32_t more = runtime::readUpTo(file, window.get() + got, windowBytes - got);
        if (more > 0) {
            got += more;
            answer = unpackByteRun1Fast(window.get(), got, dst, dstBytes, &consumed);
        }
    }
    // Give back what the row did not use, so the next row starts right behind it.
    const int32_t back = runtime::fltSeek(file, consumed - got, SEEK_FROM_CURRENT);
    if (answer == FLT_SUCCESS && back < 0) return FLT_ERR_SEEK;
    return answer;
}

void planesToPixels(const FormatDescriptor *d, uint8_t *dst, int32_t dstBytes, uint8_t *const *planeRows) {
    // The mask plane has no entry in planeRows and is never joined.
    joinPlanesFast(planeRows, stateOf(d).bmhd[Bmhd::planes], d->planeRowBytes, dst, dstBytes, RowsIn::cache);
}

int32_t beginReadRows(void *, int32_t, RowArgs *args) {
    const FormatDescriptor *d = args->descriptor;
    IlbmLoadState &s = stateOf(d);
    s.planeRows = nullptr;
    s.hamPixels = nullptr;
    s.hamBuffer = nullptr;
    uint8_t *hostRow = args->buffers->hostRow;
    uint8_t *planeBuffer = args->buffers->planeBuffer;

    if (s.hamMode) {
        const int32_t room = hamBufferBytes(d);
        s.hamPixels = static_cast<uint8_t **>(kernelAlloc(uint32_t(room) * sizeof(uint8_t *)));
        if (!s.hamPixels) return FLT_ERR_NO_MEMORY;
        s.hamBuffer = static_cast<uint8_t *>(kernelAlloc(uint32_t(room)));
        if (!s.hamBuffer) {
            releaseTable(&s.hamPixels);
            return FLT_ERR_NO_MEMORY;
        }
        for (int32_t x = 0; x < d->width; ++x) s.hamPixels[x] = hostRow + 3 * x;
    }

    const int32_t planes = s.bmhd[Bmhd::planes];
    s.planeRows = static_cast<uint8_t **>(kernelAlloc(uint32_t(planes) * sizeof(uint8_t *)));
    if (!s.planeRows) {
        releaseTable(&s.hamPixels);
        releaseBlock(&s.hamBuffer);
        return FLT_ERR_NO_MEMORY;
    }
    for (int32_t p = 0; p < planes; ++p) s.planeRows[p] = planeBuffer + p * d->planeRowBytes;
    return FLT_SUCCESS;
}

int32_t readRow(void *, int32_t file, RowArgs *args) {
    const FormatDescriptor *d = args->descriptor;
    IlbmLoadState &s = stateOf(d);
    uint8_t *planeBuffer = args->buffers->planeBuffer;

    if (s.bmhd[Bmhd::compression] == 0) {
        if (runtime::readAll(file, planeBuffer, d->fileRowBytes) != FLT_SUCCESS) return FLT_ERR_READ;
    } else {
        const int32_t decoded = decodeByteRun1(file, d, planeBuffer, d->fileRowBytes);
        if (decoded != FLT_SUCCESS) return decoded;
    }

    if (!s.hamMode) {
        planesToPixels(d, args->buffers->hostRow, d->hostRowBytes, s.planeRows);
        return FLT_SUCCESS;
    }
    const int32_t planes = s.bmhd[Bmhd::planes];
    if (planes <= 8) {
        // One byte per value instead of a packed bit string. The pixel
        // table's entries run 3 bytes apart from its first, the host row's
        // start, so the decoder writes the row from there.
        if (d->width > 0) {
            unpackPlaneValues(s.planeRows, planes, d->width, s.hamBuffer);
            decodeHamValues(s.hamBuffer, d->width, planes, s.palette, s.paletteCount, s.hamPixels[0]);
        }
        return FLT_SUCCESS;
    }
    // Values wider than a byte, pixel by pixel through the table. The header
    // refuses HAM pages of more than 8 planes today, so no row comes here.
    planesToPixels(d, s.hamBuffer, hamBufferBytes(d), s.planeRows);
    return decodeHam(d, s.hamBuffer, s.hamPixels);
}

int32_t endReadRows(void *, int32_t, RowArgs *args) {
    IlbmLoadState &s = stateOf(args->descriptor);
    releaseTable(&s.planeRows);
    if (s.hamMode) {
        releaseBlock(&s.hamBuffer);
        releaseTable(&s.hamPixels);
        // The base palette served every row; it ends with them.
        releaseBlock(&s.palette);
    }
    return FLT_SUCCESS;
}

}  // namespace ilbm

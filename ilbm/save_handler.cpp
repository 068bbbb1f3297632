// The save-side ILBM handler: one picture as FORM ILBM (BMHD, CMAP, BODY)
// written front to back at the file's current end. The FORM and BODY sizes
// are known only at the end: their fields are skipped and patched last.
//
// Every write and seek is checked. A picture whose bytes did not all reach
// the file must not be reported as saved.
#include <cstring>

#include "host/formats.h"
#include "host/records.h"
#include "host/status.h"
#include "ilbm/save_handler.h"
#include "runtime/file_access.h"

namespace ilbm {

using filter::FormatDescriptor;
using runtime::writeAll;

namespace {

constexpr int32_t kBmhdBytes = 20;

void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

int32_t writeId(int32_t file, const char (&id)[5]) { return writeAll(file, id, 4); }

int32_t writeBigEndian32(int32_t file, uint32_t value) {
    uint8_t bytes[4];
    put32(bytes, value);
    return writeAll(file, bytes, 4);
}

// Seeks and hands back the new position; a negative answer is a failure.
int32_t seek(int32_t file, int32_t offset, int32_t origin, int32_t *position) {
    const int32_t at = runtime::fltSeek(file, offset, origin);
    if (position) *position = at;
    return at < 0 ? FLT_ERR_SEEK : FLT_SUCCESS;
}

IlbmSaveState *stateOf(const FormatDescriptor *d) { return static_cast<IlbmSaveState *>(d->privateState); }

int32_t prepareSave(filter::PrepareSaveArgs *args) {
    using namespace host;
    FormatDescriptor *d = args->descriptor;
    const uint8_t *request = args->request;
    const auto *bitmap = loadPointer<const uint8_t *>(request, SaveRequest::bitmap);
    const uint32_t width = load32(bitmap, HostBitmap::width);
    const uint32_t height = load32(bitmap, HostBitmap::height);
    const auto bits = int32_t(load32(request, SaveRequest::bitsPerPixel));
    // The row sizes below are computed from signed 16-bit sides, and nothing
    // but 1 to 8 planes or 24 can be written: refuse the rest here too, so
    // that no row size is ever made from them.
    if (!isWritableDepth(bits)) return FLT_ERR_BITS_PER_PIXEL;
    if (width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE) return FLT_ERR_TOO_LARGE;

    d->width = int16_t(uint16_t(width));
    d->height = int16_t(uint16_t(height));
    d->formatCode = int32_t(load32(request, SaveRequest::formatCode));
    d->bitsPerPixel = bits;
    d->flags = load32(request, SaveRequest::flags) | (bits == 24 ? SAVE_FLAG_24_BIT : 0);
    d->rowOrder = ROW_ORDER_TOP_DOWN;
    // A plane row covers a multiple of 16 pixels.
    d->planeRowBytes = ((int32_t(d->width) + 15) >> 3) & ~1;
    d->fileRowBytes = bits * d->planeRowBytes;
    return FLT_SUCCESS;
}

int32_t writeHeader(int32_t file, FormatDescriptor *d) {
    IlbmSaveState *state = stateOf(d);
    int32_t status = seek(file, 0, SEEK_FROM_CURRENT, &state->formStart);
    if (status != FLT_SUCCESS) return status;

    uint8_t bmhd[8 + kBmhdBytes] = {'B', 'M', 'H', 'D'};
    put32(bmhd + 4, kBmhdBytes);
    uint8_t *h = bmhd + 8;
    int32_t xAspect = uint16_t(d->width);
    int32_t yAspect = uint16_t(d->height);
    reduceRatio(xAspect, yAspect);
    put16(h + 0, uint16_t(d->width));
    put16(h + 2, uint16_t(d->height));
    // x and y origin, masking, pad and transparent colour stay 0.
    h[8] = uint8_t(d->bitsPerPixel);
    h[10] = isCompressedFormat(d->formatCode) ? 1 : 0;
    h[14] = uint8_t(xAspect);
    h[15] = uint8_t(yAspect);
    put16(h + 16, uint16_t(d->width));
    put16(h + 18, uint16_t(d->height));

    if ((status = seek(file, state->formStart, SEEK_FROM_START, nullptr)) != FLT_SUCCESS) return status;
    if ((status = writeId(file, "FORM")) != FLT_SUCCESS) return status;
    // The FORM size is patched by the last message.
    if ((status = seek(file, 4, SEEK_FROM_CURRENT, nullptr)) != FLT_SUCCESS) return status;
    if ((status = writeId(file, "ILBM")) != FLT_SUCCESS) return status;
    if ((status = writeAll(file, bmhd, 8)) != FLT_SUCCESS) return status;
    return writeAll(file, h, kBmhdBytes);
}

int32_t writePalette(int32_t file, filter::PaletteArgs *args) {
    const FormatDescriptor *d = args->descriptor;
    // 24-bit pictures carry their colours in the pixels. A host that lends
    // no palette gets no CMAP either: readers then take their default one.
    if (d->bitsPerPixel > 8 || d->bitsPerPixel < 1 || !args->palette) return FLT_SUCCESS;
    const int32_t entries = 1 << d->bitsPerPixel;
    int32_t size = 3 * entries;
    const bool pad = (size & 1) != 0;
    if (pad) ++size;
    uint8_t header[8] = {'C', 'M', 'A', 'P'};
    put32(header + 4, uint32_t(size));
    int32_t status = writeAll(file, header, 8);
    const auto *palette = static_cast<const uint8_t *>(args->palette) + host::SavePalette::entries;
    for (int32_t i = 0; i < entries && status == FLT_SUCCESS; ++i) {
        const uint8_t *entry = palette + 4 * i;  // blue, green, red, unused
        status = writeAll(file, entry + 2, 1);
        if (status == FLT_SUCCESS) status = writeAll(file, entry + 1, 1);
        if (status == FLT_SUCCESS) status = writeAll(file, entry + 0, 1);
    }
    if (status == FLT_SUCCESS && pad) {
        const uint8_t zero = 0;
        status = writeAll(file, &zero, 1);
    }
    return status;
}

int32_t beginBody(int32_t file, filter::RowArgs *args) {
    IlbmSaveState *state = stateOf(args->descriptor);
    const int32_t status = writeId(file, "BODY");
    if (status != FLT_SUCCESS) return status;
    // The BODY size is patched by the last message.
    return seek(file, 4, SEEK_FROM_CURRENT, &state->bodyStart);
}

int32_t endPicture(int32_t file, filter::RowArgs *args) {
    const IlbmSaveState *state = stateOf(args->descriptor);
    int32_t end;
    int32_t status = seek(file, 0, SEEK_FROM_CURRENT, &end);
    if (status != FLT_SUCCESS) return status;
    int32_t bodyLength = end - state->bodyStart;
    if (bodyLength & 1) {  // chunks are even: the pad byte counts in the size
        const uint8_t zero = 0;
        if ((status = writeAll(file, &zero, 1)) != FLT_SUCCESS) return status;
        ++bodyLength;
        ++end;
    }
    const int32_t formLength = end - state->formStart - 8;
    if ((status = seek(file, state->bodyStart - 4, SEEK_FROM_START, nullptr)) != FLT_SUCCESS) return status;
    if ((status = writeBigEndian32(file, uint32_t(bodyLength))) != FLT_SUCCESS) return status;
    if ((status = seek(file, state->formStart + 4, SEEK_FROM_START, nullptr)) != FLT_SUCCESS) return status;
    return writeBigEndian32(file, uint32_t(formLength));
}

}  // namespace

void reduceRatio(int32_t &a, int32_t &b) {
    if (a == 1 || b == 1 || b == 0) return;
    const int32_t q = a / b;
    int32_t r = a % b;
    if (r == 0) {
        a = q;
        b = 1;
    } else if (q != 0) {
        reduceRatio(r, b);
        a = q * b + r;
    } else {
        reduceRatio(b, a);
    }
}

int32_t ilbmSaveHandler(void *driverContext, int32_t message, int32_t file, void *argument) {
    switch (message) {
    case filter::FLT_MSG_SAVE_STATE_SIZE:
        *static_cast<int32_t *>(argument) = int32_t(sizeof(IlbmSaveState));
        return FLT_SUCCESS;
    case filter::FLT_MSG_PREPARE_SAVE:
        return prepareSave(static_cast<filter::PrepareSaveArgs *>(argument));
    case filter::FLT_MSG_WRITE_HEADER:
        return writeHeader(file, static_cast<FormatDescriptor *>(argument));
    case filter::FLT_MSG_WRITE_PALETTE:
        return writePalette(file, static_cast<filter::PaletteArgs *>(argument));
    case filter::FLT_MSG_BEGIN_WRITE_ROWS:
        return beginBody(file, static_cast<filter::RowArgs *>(argument));
    case filter::FLT_MSG_WRITE_ROW:
        return writeRowMessage(file, static_cast<filter::RowArgs *>(argument));
    case filter::FLT_MSG_END_WRITE_ROWS:
        return endPicture(file, static_cast<filter::RowArgs *>(argument));
    default:
        return filter::fltDefaultHandler(driverContext, message, file, argument);
    }
}

}  // namespace ilbm

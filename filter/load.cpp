// fltLoad: opens a file, walks the load handler through one page and hands
// the palette to the bitmap and every row, top row first, to the host.
#include <cstring>

#include "filter/drivers.h"
#include "filter/session.h"
#include "host/callbacks.h"
#include "host/kernel.h"
#include "host/records.h"
#include "host/status.h"
#include "ilbm/load_state.h"
#include "runtime/context.h"
#include "runtime/file_access.h"
#include "runtime/kernel_block.h"

namespace filter {

namespace {

constexpr int32_t ROW_FLAGS = 3, ROW_FIRST = 4, ROW_LAST = 8;

// The ILBM load handler, the one fltLoad walks (tests wrap it, they do not
// replace it), leaves the page's palette in its private state. The size
// check only keeps a smaller state, or none, from being read as one.
ilbm::IlbmLoadState *loadState(FormatDescriptor &d) {
    if (!d.privateState || d.privateStateSize < int32_t(sizeof(ilbm::IlbmLoadState))) return nullptr;
    return static_cast<ilbm::IlbmLoadState *>(d.privateState);
}

void releasePalette(ilbm::IlbmLoadState *s) {
    if (s && s->palette) {
        kernelFree(s->palette);
        s->palette = nullptr;
    }
}

struct LoadCall {
    uint8_t *request;
    uint8_t *bitmap;
    HandlerSession &session;
    int32_t file;
};

// Steps from the palette to the last row; the file is open and message 3
// succeeded. Answers the load's result.
int32_t loadPage(LoadCall &call) {
    using namespace host;
    FormatDescriptor &d = call.session.descriptor();
    d.hostRowBytes = hostRowBytesFor(d.width, d.bitsPerPixel);
    d.imageSize = imageSizeFor(d.width, d.bitsPerPixel, d.height);

    PaletteArgs paletteArgs{&d, nullptr};
    if (call.session.send(FLT_MSG_READ_PALETTE, call.file, &paletteArgs) != FLT_SUCCESS)
        return FLT_ERR_BAD_FORMAT;

    ilbm::IlbmLoadState *state = loadState(d);
    int32_t result = FLT_SUCCESS;
    if (d.bitsPerPixel <= 8 && state) {
        // The bitmap takes its own copy.
        result = kernelSetBitmapPalette(call.bitmap, state->palette, state->paletteCount);
        releasePalette(state);
    }
    // From here a HAM page's base palette belongs to the rows; if they never
    // begin, it is released here instead of by message 16.

    runtime::KernelBlock<uint8_t> hostRow{uint32_t(d.hostRowBytes)};
    runtime::KernelBlock<uint8_t> planeBuffer;
    if (hostRow) planeBuffer.adopt(static_cast<uint8_t *>(kernelAlloc(uint32_t(d.fileRowBytes))));
    if (!hostRow || !planeBuffer) {
        releasePalette(state);
        return FLT_ERR_NO_MEMORY;
    }
    // HAM rows write 3 bytes per pixel and leave the rest of the row alone:
    // cleared once, those bytes never reach the host undefined.
    std::memset(hostRow.get(), 0, size_t(d.hostRowBytes));

    RowBuffers buffers{hostRow.get(), planeBuffer.get()};
    RowArgs rowArgs{&d, &buffers, 0};
    if (call.session.send(FLT_MSG_BEGIN_READ_ROWS, call.file, &rowArgs) != FLT_SUCCESS) {
        releasePalette(state);
        return FLT_ERR_BAD_FORMAT;
    }

    const int32_t body = runtime::fltSeek(call.file, d.bodyOffset, SEEK_FROM_START);
    store32(call.bitmap, HostBitmap::colorOrder, uint32_t(d.colorOrder));
    store32(call.bitmap, HostBitmap::rowOrder, uint32_t(d.rowOrder));
    // Rows read from anywhere but the BODY would be garbage delivered as pictures.
    if (body < 0) result = FLT_ERR_SEEK;

    const auto rowCallback = loadPointer<RowCallback>(call.request, LoadRequest::rowCallback);
    const uint32_t context = load32(call.request, LoadRequest::callbackContext);
    const uint32_t userData = load32(call.request, LoadRequest::callbackUserData);
    const int32_t height = d.height;
    for (int32_t i = 0; body >= 0 && i < height; ++i) {
        rowArgs.rowNumber = i + 1;
        if (call.session.send(FLT_MSG_READ_ROW, call.file, &rowArgs) != FLT_SUCCESS) {
            result = FLT_ERR_BAD_FORMAT;
            break;
        }
        int32_t flags = ROW_FLAGS;
        if (i == 0) flags |= ROW_FIRST;
        if (i == height - 1) flags |= ROW_LAST;
        result = rowCallback(context, call.bitmap, hostRow.get(), flags, i, 1, userData);
        if (result != FLT_SUCCESS) break;
    }

    call.session.send(FLT_MSG_END_READ_ROWS, call.file, &rowArgs);
    return result;
}

}  // namespace

int32_t runLoad(uint8_t *request, FormatHandler handler) {
    using namespace host;
    // Without the caller's settings no file may be touched.
    if (!runtime::adoptIoSettings(loadPointer<const uint8_t *>(request, LoadRequest::ioSettings)))
        return FLT_ERR_NO_MEMORY;
    HandlerSession session(handler);

    const auto *fileName = loadPointer<const char *>(request, LoadRequest::fileName);
    if (!fileName) return FLT_ERR_NO_FILE_NAME;

    const int32_t sized = session.allocatePrivateState(FLT_MSG_LOAD_STATE_SIZE);
    if (sized != FLT_SUCCESS) return sized;
    FormatDescriptor &d = session.descriptor();
    session.send(FLT_MSG_START, 0);

    const int32_t file = runtime::fltOpen(fileName, OPEN_READ_ONLY, PERMIT_READ);
    if (file == -1) {
        session.send(FLT_MSG_FINISH, 0);
        return FLT_ERR_OPEN_READ;
    }

    const auto *options = loadPointer<const uint8_t *>(request, LoadRequest::pageOptions);
    const uint32_t page = load32(options, PageOptions::pageNumber);
    d.pageNumber = page == 0 ? 1 : page;

    int32_t result;
    if (session.send(FLT_MSG_READ_HEADER, file) != FLT_SUCCESS) {
        result = FLT_ERR_BAD_FORMAT;
    } else {
        LoadCall call{request, loadPointer<uint8_t *>(request, LoadRequest::bitmap), session, file};
        result = loadPage(call);
    }

    session.send(FLT_MSG_FINISH, file);
    runtime::fltClose(file);
    return result;
}

}  // namespace filter

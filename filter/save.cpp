// fltSave: writes one host bitmap as an ILBM picture, a file of its own
// (111, 303) or a page of a CAT file (112, 304). The driver owns the order of
// events, the file and the buffers; the handler writes the picture's chunks,
// and the CAT side (opening, page placement, the CAT size) is in save_pages.
#include <cstring>

#include "filter/drivers.h"
#include "filter/save_pages.h"
#include "filter/session.h"
#include "host/formats.h"
#include "host/records.h"
#include "runtime/context.h"
#include "runtime/file_access.h"
#include "runtime/kernel_block.h"

namespace filter {

namespace {

struct SaveCall {
    uint8_t *request;
    uint8_t *bitmap;
    HandlerSession *session;
    RowBuffers *buffers;
    uint32_t *hostState;
    uint32_t *saveFlags;
    uint32_t *palette;
};

// The picture itself, at the end of the open file: header, palette, the rows
// as the host hands them over, and the patched sizes.
int32_t writePicture(const SaveCall &call, int32_t file) {
    using namespace host;
    HandlerSession &session = *call.session;
    FormatDescriptor &d = session.descriptor();
    int32_t result = session.send(FLT_MSG_WRITE_HEADER, file);
    if (result != FLT_SUCCESS) return result;

    PaletteArgs paletteArgs{&d, reinterpret_cast<void *>(static_cast<uintptr_t>(*call.palette))};
    result = session.send(FLT_MSG_WRITE_PALETTE, file, &paletteArgs);
    if (result != FLT_SUCCESS) return result;

    RowArgs rowArgs{&d, call.buffers, 0};
    result = session.send(FLT_MSG_BEGIN_WRITE_ROWS, file, &rowArgs);
    if (result != FLT_SUCCESS) return result;

    const auto getRow = loadPointer<GetRowCallback>(call.request, SaveRequest::getRowCallback);
    const uint32_t hostArg1 = load32(call.request, SaveRequest::hostArg1);
    const uint32_t hostArg2 = load32(call.request, SaveRequest::hostArg2);
    for (int32_t i = 0; i < int32_t(d.height); ++i) {
        rowArgs.rowNumber = i + 1;
        result = getRow(call.bitmap, *call.hostState, call.buffers->hostRow, i, 1, *call.saveFlags, hostArg1,
                        hostArg2, *call.palette);
        if (result != FLT_SUCCESS) return result;
        result = session.send(FLT_MSG_WRITE_ROW, file, &rowArgs);
        if (result != FLT_SUCCESS) return result;
    }
    return session.send(FLT_MSG_END_WRITE_ROWS, file, &rowArgs);
}

// Opens the target, writes the picture, places a CAT page and closes.
int32_t saveToFile(const SaveCall &call) {
    using namespace host;
    const auto *fileName = loadPointer<const char *>(call.request, SaveRequest::fileName);
    const int32_t formatCode = call.session->descriptor().formatCode;
    const bool multiPage = isMultiPageFormat(formatCode);
    const uint8_t *options = nullptr;
    CatTarget target;
    if (formatCode == FILE_ILBM_RLE || formatCode == FILE_ILBM_RAW) {
        // The file must hold exactly the new picture: an older file of that
        // name is cut to nothing, not appended to.
        target.file = runtime::fltOpen(fileName, OPEN_READ_WRITE | OPEN_CREATE | OPEN_TRUNCATE, PERMIT_WRITE);
        if (target.file == -1) return FLT_ERR_OPEN_WRITE;
    } else if (multiPage) {
        options = loadPointer<const uint8_t *>(call.request, SaveRequest::options);
        const int32_t opened = openMultiPageTarget(fileName, options, &target);
        if (opened != FLT_SUCCESS) return opened;
    } else {
        return FLT_ERR_UNSUPPORTED;
    }

    // Behind whatever the file holds: for a single picture the file is empty,
    // for a CAT file the page is placed afterwards.
    const int32_t pageStart = runtime::fltSeek(target.file, 0, SEEK_FROM_END);
    int32_t result = pageStart < 0 ? FLT_ERR_SEEK : writePicture(call, target.file);
    if (multiPage) {
        int32_t lowestWrite = INT32_MAX;
        if (result == FLT_SUCCESS)
            result = placeSavedPage(target.file, pageStart, call.request, options, &lowestWrite);
        // A failed save does not leave an existing CAT file that the load
        // side refuses for a size that no longer matches its length, as long
        // as its old bytes are still there to go back to.
        if (result != FLT_SUCCESS && lowestWrite >= target.oldLength) restoreCatFile(target);
    }
    runtime::fltClose(target.file);
    return result;
}

}  // namespace

int32_t runSave(uint8_t *request, FormatHandler handler) {
    using namespace host;
    // Without the caller's settings no file may be touched.
    if (!runtime::adoptIoSettings(loadPointer<const uint8_t *>(request, SaveRequest::ioSettings)))
        return FLT_ERR_NO_MEMORY;

    auto *bitmap = loadPointer<uint8_t *>(request, SaveRequest::bitmap);
    // Both the bitmap's depth and the depth to write must be one that ILBM
    // rows can carry; the sides must fit the descriptor's signed 16 bits.
    if (!isWritableDepth(int32_t(load32(bitmap, HostBitmap::bitsPerPixel))) ||
        !isWritableDepth(int32_t(load32(request, SaveRequest::bitsPerPixel))))
        return FLT_ERR_BITS_PER_PIXEL;
    if (load32(bitmap, HostBitmap::width) > MAX_PICTURE_SIDE || load32(bitmap, HostBitmap::height) > MAX_PICTURE_SIDE)
        return FLT_ERR_TOO_LARGE;

    HandlerSession session(handler);
    FormatDescriptor &d = session.descriptor();
    if (!loadPointer<const char *>(request, SaveRequest::fileName)) return FLT_ERR_NO_FILE_NAME;

    int32_t result = session.allocatePrivateState(FLT_MSG_SAVE_STATE_SIZE);
    if (result != FLT_SUCCESS) return result;
    PrepareSaveArgs prepareArgs{&d, request};
    result = session.send(FLT_MSG_PREPARE_SAVE, 0, &prepareArgs);
    if (result != FLT_SUCCESS) return result;
    d.hostRowBytes = hostRowBytesFor(d.width, d.bitsPerPixel);

    // A picture of width 0 has empty file rows and needs no plane buffer.
    runtime::KernelBlock<uint8_t> planeBuffer;
    if (d.fileRowBytes > 0) {
        planeBuffer.adopt(static_cast<uint8_t *>(kernelAlloc(uint32_t(d.fileRowBytes))));
        if (!planeBuffer) return FLT_ERR_NO_MEMORY;
        // The host sees this buffer through the RowBuffers it is lent.
        std::memset(planeBuffer.get(), 0, size_t(d.fileRowBytes));
    }
    uint32_t saveFlags = load32(request, SaveRequest::flags) | d.flags;
    store32(request, SaveRequest::flags, saveFlags);

    // The rows are fetched in file order: bring the bitmap into the
    // handler's row order, and back afterwards.
    const uint32_t rememberedOrder = load32(bitmap, HostBitmap::rowOrder);
    const bool reoriented = rememberedOrder != uint32_t(d.rowOrder);
    if (reoriented) kernelReorientBitmap(nullptr, bitmap, load32(bitmap, HostBitmap::firstWord), d.rowOrder);

    RowBuffers buffers{nullptr, planeBuffer.get()};
    uint32_t hostState = 0;
    uint32_t palette = 0;
    const auto prepare = loadPointer<PrepareCallback>(request, SaveRequest::prepareCallback);
    result = prepare(bitmap, &hostState, d.bitsPerPixel, &saveFlags, &buffers, 1,
                     load32(request, SaveRequest::hostArg1), load32(request, SaveRequest::hostArg2), &palette);
    if (result == FLT_SUCCESS) {
        const SaveCall call{request, bitmap, &session, &buffers, &hostState, &saveFlags, &palette};
        result = saveToFile(call);
    }

    const auto finish = loadPointer<FinishCallback>(request, SaveRequest::finishCallback);
    finish(bitmap, &hostState, &saveFlags, &buffers, &palette);

    planeBuffer.reset();
    if (reoriented)
        kernelReorientBitmap(nullptr, bitmap, load32(bitmap, HostBitmap::firstWord), int32_t(rememberedOrder));
    return result;
}

}  // namespace filter

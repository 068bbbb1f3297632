// fltInfo: describes one page of a file the host has already opened.
#include <cstring>

#include "filter/drivers.h"
#include "filter/session.h"
#include "host/records.h"
#include "runtime/context.h"
#include "runtime/file_access.h"

namespace filter {

namespace {

// The size is that of the padded rows: a 10 x 5 page at 24 bits gives (240 + 31) / 8 = 33, rounded
// down to 32 bytes a row, so 160 bytes.
void fillFileInfo(uint8_t *info, FormatDescriptor &d) {
    using namespace host;
    // The image size is computed afresh from the descriptor and kept there.
    d.imageSize = imageSizeFor(d.width, d.bitsPerPixel, d.height);
    store32(info, FileInfoRecord::formatCode, uint32_t(d.formatCode));
    store32(info, FileInfoRecord::width, uint32_t(int32_t(d.width)));
    store32(info, FileInfoRecord::height, uint32_t(int32_t(d.height)));
    store32(info, FileInfoRecord::bitsPerPixel, uint32_t(d.bitsPerPixel));
    store32(info, FileInfoRecord::imageSize, uint32_t(d.imageSize));
    // An empty name leaves the host's field as it was. Otherwise at most 20 bytes are copied: up
    // to 19 characters and the byte after them.
    if (d.compressionName[0] != '\0') {
        const size_t length = strnlen(d.compressionName, sizeof d.compressionName - 1);
        std::memcpy(info + FileInfoRecord::compressionName, d.compressionName, length + 1);
    }
    store32(info, FileInfoRecord::rowOrder, uint32_t(d.rowOrder));
    store32(info, FileInfoRecord::colorOrder, uint32_t(d.colorOrder));
    store32(info, FileInfoRecord::pageNumber, d.pageNumber);
    store32(info, FileInfoRecord::pageCount, uint32_t(d.pageCount));
}

}  // namespace

int32_t runInfo(uint8_t *request, FormatHandler handler) {
    using namespace host;
    // Without the caller's settings no file may be touched.
    if (!runtime::adoptIoSettings(loadPointer<const uint8_t *>(request, InfoRequest::ioSettings)))
        return FLT_ERR_NO_MEMORY;
    HandlerSession session(handler);
    const auto file = int32_t(load32(request, InfoRequest::fileHandle));
    // The host may have left its handle at any position.
    runtime::fltSeek(file, 0, SEEK_FROM_START);

    // A failure here returns before FLT_MSG_START, so no FLT_MSG_FINISH is owed.
    const int32_t sized = session.allocatePrivateState(FLT_MSG_LOAD_STATE_SIZE);
    if (sized != FLT_SUCCESS) return sized;
    FormatDescriptor &d = session.descriptor();
    session.send(FLT_MSG_START, 0);

    const auto *options = loadPointer<const uint8_t *>(request, InfoRequest::pageOptions);
    const uint32_t page = load32(options, PageOptions::pageNumber);
    // Pages count from 1, and 0 also means the first: 0 and 1 give 1, 5 stays 5.
    d.pageNumber = page <= 1 ? 1 : page;
    // Holds unless the handler sets another count while it reads the header.
    d.pageCount = 1;

    const int32_t answer = session.send(FLT_MSG_READ_HEADER, file);
    // After a failed header the host's record stays unwritten.
    if (answer == FLT_SUCCESS) fillFileInfo(loadPointer<uint8_t *>(request, InfoRequest::fileInfo), d);
    // Sent after a failed header too, to match FLT_MSG_START. Its answer is dropped, so the caller
    // gets the header's own, and the file stays open for the host.
    session.send(FLT_MSG_FINISH, file);
    return answer;
}

}  // namespace filter

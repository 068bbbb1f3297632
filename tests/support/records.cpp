/*
 * Fills the host's records field by field at the offsets from host/records.h. The request builders
 * store the addresses of other records, names and settings, not copies, and leave the fields they
 * do not set at zero.
 */
#include "tests/support/records.h"

namespace testing_support {

std::string Record::text(uint32_t offset, uint32_t length) const {
    std::string out;
    // The length is tested first, so a field filled to its end without a zero byte is not read
    // beyond.
    for (uint32_t i = 0; i < length && bytes_[offset + i] != 0; ++i) out += char(bytes_[offset + i]);
    return out;
}

Record pageOptions(uint32_t pageNumber) {
    Record r(host::PageOptions::size);
    r.set(host::PageOptions::pageNumber, pageNumber);
    return r;
}

Record saveOptions(uint32_t flags, int32_t pageNumber) {
    Record r(host::SaveOptions::size);
    r.set(host::SaveOptions::flags, flags);
    // Negative pages keep their bit pattern: -1 is stored as 0xFFFFFFFF, and getSigned turns it
    // back into -1.
    r.set(host::SaveOptions::pageNumber, uint32_t(pageNumber));
    return r;
}

Record hostBitmap(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t rowOrder) {
    using namespace host;
    Record r(HostBitmap::size);
    r.set(HostBitmap::firstWord, 0xB17A);
    r.set(HostBitmap::width, width);
    r.set(HostBitmap::height, height);
    r.set(HostBitmap::bitsPerPixel, bitsPerPixel);
    r.set(HostBitmap::rowOrder, rowOrder);
    return r;
}

Record infoRequest(int32_t file, Record &fileInfo, const uint8_t *ioSettings, Record &options) {
    using namespace host;
    Record r(InfoRequest::size);
    // Goes by an open handle, where the load and delete requests go by name.
    r.set(InfoRequest::fileHandle, uint32_t(file));
    r.setPointer(InfoRequest::fileInfo, fileInfo.data());
    r.setPointer(InfoRequest::ioSettings, ioSettings);
    r.setPointer(InfoRequest::pageOptions, options.data());
    return r;
}

Record loadRequest(const char *fileName, Record &bitmap, const uint8_t *ioSettings, Record &options) {
    using namespace host;
    // The row callback fields stay zero until LoadCapture::attach fills them.
    Record r(LoadRequest::size);
    r.setPointer(LoadRequest::fileName, fileName);
    r.setPointer(LoadRequest::bitmap, bitmap.data());
    r.setPointer(LoadRequest::ioSettings, ioSettings);
    r.setPointer(LoadRequest::pageOptions, options.data());
    return r;
}

Record deletePageRequest(const char *fileName, int32_t pageNumber, const uint8_t *ioSettings) {
    using namespace host;
    Record r(DeletePageRequest::size);
    r.setPointer(DeletePageRequest::fileName, fileName);
    r.set(DeletePageRequest::pageNumber, uint32_t(pageNumber));
    r.setPointer(DeletePageRequest::ioSettings, ioSettings);
    return r;
}

}  // namespace testing_support

// Builders for the host's records: zero-filled byte arrays with named fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/records.h"

namespace testing_support {

// Owns the bytes of one host record and reads or writes 32-bit words at byte offsets. Nothing here
// resizes the buffer, so an address from data() stays usable while the record lives and is not
// assigned to; a copy has a buffer of its own.
class Record {
public:
    // A non-zero fill makes bytes that a call must leave alone recognisable.
    explicit Record(uint32_t size, uint8_t fill = 0) : bytes_(size, fill) {}
    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }
    uint32_t size() const { return uint32_t(bytes_.size()); }

    Record &set(uint32_t offset, uint32_t value) {
        host::store32(data(), offset, value);
        return *this;
    }
    // Stores only the address, as a 32-bit word, so the target must outlive its use.
    template <class T>
    Record &setPointer(uint32_t offset, T *pointer) {
        host::store32(data(), offset, host::pointerWord(reinterpret_cast<const void *>(pointer)));
        return *this;
    }
    uint32_t get(uint32_t offset) const { return host::load32(data(), offset); }
    int32_t getSigned(uint32_t offset) const { return int32_t(get(offset)); }
    std::string text(uint32_t offset, uint32_t length) const;
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

Record pageOptions(uint32_t pageNumber);
Record saveOptions(uint32_t flags, int32_t pageNumber);
Record hostBitmap(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t rowOrder = 1);

// Request records; the pointed-to records must outlive the request.
Record infoRequest(int32_t file, Record &fileInfo, const uint8_t *ioSettings, Record &pageOptions);
// The characters of fileName are not copied either.
Record loadRequest(const char *fileName, Record &bitmap, const uint8_t *ioSettings, Record &pageOptions);
Record deletePageRequest(const char *fileName, int32_t pageNumber, const uint8_t *ioSettings);

}  // namespace testing_support

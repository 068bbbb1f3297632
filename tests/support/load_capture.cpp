/*
 * Records each row a load delivers. attach stores this object's address in the request, and
 * callback turns that word back into the instance, so the capture must stay at one address until
 * the load returns.
 */
#include "tests/support/load_capture.h"

#include "host/callbacks.h"
#include "host/records.h"
#include "host/status.h"

namespace testing_support {

// Pads rows to 4 bytes: 33 pixels of 1 bit give 64 / 8 = 8.
int32_t hostRowSize(int32_t width, int32_t bitsPerPixel) {
    return int32_t((uint32_t(width * bitsPerPixel + 31) / 8) & ~3u);
}

void LoadCapture::attach(Record &request, uint32_t userData) {
    // The typed variable lets the compiler check the signature before the cast drops it.
    RowCallback cb = &LoadCapture::callback;
    request.set(host::LoadRequest::rowCallback, host::pointerWord(reinterpret_cast<const void *>(cb)));
    request.setPointer(host::LoadRequest::callbackContext, this);
    request.set(host::LoadRequest::callbackUserData, userData);
}

std::vector<uint8_t> LoadCapture::pixels() const {
    std::vector<uint8_t> out;
    for (const CapturedRow &r : rows) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
}

int32_t TNX_CALL LoadCapture::callback(uint32_t context, void *bitmap, uint8_t *row, int32_t flags,
                                       int32_t rowIndex, int32_t rowCount, uint32_t userData) {
    auto *self = reinterpret_cast<LoadCapture *>(static_cast<uintptr_t>(context));
    CapturedRow r;
    int32_t n = self->rowBytes;
    if (n < 0)
        n = hostRowSize(int32_t(host::load32(bitmap, host::HostBitmap::width)),
                        int32_t(host::load32(bitmap, host::HostBitmap::bitsPerPixel)));
    r.bytes.assign(row, row + n);
    r.flags = flags;
    r.index = rowIndex;
    r.count = rowCount;
    r.bitmap = bitmap;
    r.userData = userData;
    self->rows.push_back(std::move(r));
    // The stopping row is stored too. The default of -1 matches no row counted from 0.
    return rowIndex == self->stopRow_ ? self->stopAnswer_ : FLT_SUCCESS;
}

}  // namespace testing_support

// Message 8 of the load side: the page's palette in the host's entry layout
// (blue, green, red, 0), from CMAP or from the kernel library's default.
#include <cstring>

#include "host/callbacks.h"
#include "host/formats.h"
#include "host/kernel.h"
#include "host/status.h"
#include "ilbm/load_handler.h"
#include "ilbm/load_state.h"
#include "runtime/file_access.h"
#include "runtime/kernel_block.h"

namespace ilbm {

int32_t readPalette(void *, int32_t file, filter::PaletteArgs *args) {
    const filter::FormatDescriptor *d = args->descriptor;
    auto &s = *static_cast<IlbmLoadState *>(d->privateState);
    // The driver and message 16 release whatever is here: start defined.
    s.palette = nullptr;
    s.paletteCount = 0;
    const int32_t planes = s.bmhd[Bmhd::planes];

    if (d->colorOrder == COLOR_ORDER_DEFAULT_PALETTE) {
        s.palette = static_cast<uint8_t *>(kernelDefaultPalette(planes));
        if (!s.palette) return FLT_ERR_NO_MEMORY;
        s.paletteCount = 1 << planes;
        return FLT_SUCCESS;
    }
    if (planes > 8) return FLT_SUCCESS;  // true colour: no palette

    // A pad byte or any other remainder of 1 or 2 bytes gives no entry.
    const int32_t count = s.cmapSize / 3;
    runtime::KernelBlock<uint8_t> palette{uint32_t(count) * 4};
    if (!palette) return FLT_ERR_NO_MEMORY;
    if (runtime::fltSeek(file, s.cmapOffset, SEEK_FROM_START) < 0) return FLT_ERR_SEEK;
    runtime::KernelBlock<uint8_t> bytes{uint32_t(s.cmapSize)};
    if (!bytes) return FLT_ERR_NO_MEMORY;
    // Read on after a short read: only the file's end leaves bytes missing.
    const int32_t got = runtime::readUpTo(file, bytes.get(), s.cmapSize);
    if (got < 0) return FLT_ERR_READ;
    // A CMAP cut short by the end of the file: the missing bytes are 0, so
    // nothing undefined reaches the bitmap.
    if (got < s.cmapSize) std::memset(bytes.get() + got, 0, size_t(s.cmapSize - got));

    uint8_t *entry = palette.get();
    const uint8_t *rgb = bytes.get();
    for (int32_t i = 0; i < count; ++i, entry += 4, rgb += 3) {
        entry[0] = rgb[2];
        entry[1] = rgb[1];
        entry[2] = rgb[0];
        entry[3] = 0;
    }
    s.paletteCount = count;
    s.palette = palette.release();
    return FLT_SUCCESS;
}

}  // namespace ilbm

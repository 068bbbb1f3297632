// Writing one picture row: host pixels split into bit planes, then appended
// to the BODY raw or compressed with ByteRun1.
//
// Compressed, each plane row is packed on its own and the packed plane rows
// follow one another: ILBM readers (netpbm, ffmpeg and others) unpack plane
// row by plane row and reject a run that crosses into the next plane. Our own
// reader takes a file row as one sequence, which this is too.

#include "host/formats.h"
#include "host/status.h"
#include "ilbm/byterun1.h"
#include "ilbm/kernels.h"
#include "ilbm/planes.h"
#include "ilbm/save_handler.h"
#include "runtime/file_access.h"
#include "runtime/kernel_block.h"

namespace ilbm {

using filter::FormatDescriptor;

// The plane rows fill the file row, and the split writes every byte of
// them, so the file row needs no clearing first.
void pixelsToPlanes(const FormatDescriptor *d, const uint8_t *hostRow, int32_t hostRowBytes,
                    uint8_t *const *planeTable) {
    splitPlanesFast(hostRow, hostRowBytes, planeTable, d->bitsPerPixel, d->planeRowBytes, RowsIn::cache);
}

namespace {

// Packs `segments` consecutive sequences of segmentBytes each, one after the
// other into one scratch, and appends the result with a single write.
int32_t packAndWrite(int32_t file, const uint8_t *bytes, int32_t segments, int32_t segmentBytes) {
    // An empty row has nothing to compress; writing zero bytes would even cut
    // the file at the current position.
    if (segments <= 0 || segmentBytes <= 0) return FLT_SUCCESS;
    runtime::KernelBlock<uint8_t> scratch(uint32_t(segments) * uint32_t(byteRun1Bound(segmentBytes)));
    if (!scratch) return FLT_ERR_BUFFER_ALLOC;
    int32_t length = 0;
    for (int32_t s = 0; s < segments; ++s)
        length += packByteRun1Fast(bytes + s * segmentBytes, segmentBytes, scratch.get() + length);
    return runtime::writeAll(file, scratch.get(), length);
}

}  // namespace

int32_t encodeByteRun1(int32_t file, const uint8_t *row, int32_t n) { return packAndWrite(file, row, 1, n); }

int32_t writeFileRow(int32_t file, const FormatDescriptor *d, const uint8_t *planeBuffer) {
    const int32_t n = d->fileRowBytes;
    if (n <= 0) return FLT_SUCCESS;
    if (isCompressedFormat(d->formatCode))
        return packAndWrite(file, planeBuffer, d->bitsPerPixel, d->planeRowBytes);
    return runtime::writeAll(file, planeBuffer, n);
}

int32_t writeRowMessage(int32_t file, filter::RowArgs *args) {
    const FormatDescriptor *d = args->descriptor;
    uint8_t *planeBuffer = args->buffers->planeBuffer;
    // A picture of width 0 has empty rows: nothing to split, nothing to write.
    if (d->fileRowBytes <= 0 || d->bitsPerPixel <= 0) return FLT_SUCCESS;
    runtime::KernelBlock<uint8_t *> planeTable(uint32_t(d->bitsPerPixel) * sizeof(uint8_t *));
    if (!planeTable) return FLT_ERR_BUFFER_ALLOC;
    for (int32_t p = 0; p < d->bitsPerPixel; ++p) planeTable.get()[p] = planeBuffer + p * d->planeRowBytes;
    pixelsToPlanes(d, args->buffers->hostRow, d->hostRowBytes, planeTable.get());
    return writeFileRow(file, d, planeBuffer);
}

}  // namespace ilbm

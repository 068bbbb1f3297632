// The load-side ILBM format handler.
#pragma once

#include <cstdint>

#include "filter/protocol.h"

namespace ilbm {

int32_t ilbmLoadHandler(void *driverContext, int32_t message, int32_t file, void *argument);

// Message 3: recognises the file, finds the page, fills the descriptor.
int32_t readFileHeader(void *driverContext, int32_t file, filter::FormatDescriptor *descriptor);
// Reads one page's header chunks from the first chunk inside its FORM.
int32_t readPageHeader(int32_t file, filter::FormatDescriptor *descriptor);

// Message 8: the page's palette, kept in the IlbmLoadState.
int32_t readPalette(void *driverContext, int32_t file, filter::PaletteArgs *args);

// Messages 15, 6 and 16: the per-page tables, one row, and their release.
int32_t beginReadRows(void *driverContext, int32_t file, filter::RowArgs *args);
int32_t readRow(void *driverContext, int32_t file, filter::RowArgs *args);
int32_t endReadRows(void *driverContext, int32_t file, filter::RowArgs *args);

// Decodes one ByteRun1 row from the current file position into dst, reading
// ahead in one window and giving back what the row did not use.
int32_t decodeByteRun1(int32_t file, const filter::FormatDescriptor *descriptor, uint8_t *dst,
                       int32_t dstBytes);
// Joins the page's colour planes into packed pixels (dst is cleared first).
void planesToPixels(const filter::FormatDescriptor *descriptor, uint8_t *dst, int32_t dstBytes,
                    uint8_t *const *planeRows);

// Names of the compressions, as fltInfo reports them. Four end in a blank.
extern const char compressionNames[6][20];

}  // namespace ilbm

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

// Names of the compressions, as fltInfo reports them. Four end in a blank.
extern const char compressionNames[6][20];

}  // namespace ilbm

// The drivers behind the exports. Each takes the host's request record and
// the format handler to walk, so tests can substitute a recording handler.
#pragma once

#include <cstdint>

#include "filter/protocol.h"

namespace filter {

int32_t runInfo(uint8_t *request, FormatHandler handler);
int32_t runLoad(uint8_t *request, FormatHandler handler);
int32_t runSave(uint8_t *request, FormatHandler handler);
// Page deletion walks no handler.
int32_t runDeletePage(uint8_t *request);

}  // namespace filter

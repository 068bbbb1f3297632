// The save-side ILBM format handler.
#pragma once

#include <cstdint>

#include "filter/protocol.h"

namespace ilbm {

int32_t ilbmSaveHandler(void *driverContext, int32_t message, int32_t file, void *argument);

}  // namespace ilbm

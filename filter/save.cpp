// Placeholder while this driver is being written: it refuses every request.
#include "filter/drivers.h"
#include "host/status.h"

namespace filter {

int32_t runSave(uint8_t *, FormatHandler) { return FLT_ERR_UNSUPPORTED; }

}  // namespace filter

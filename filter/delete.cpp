// Placeholder while this driver is being written: it refuses every request.
#include "filter/drivers.h"
#include "host/status.h"

namespace filter {

int32_t runDeletePage(uint8_t *) { return FLT_ERR_UNSUPPORTED; }

}  // namespace filter

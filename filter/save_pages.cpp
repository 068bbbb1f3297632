// Placeholder while multi-page saving is being written: refused.
#include "filter/save_pages.h"
#include "host/status.h"

namespace filter {

int32_t openMultiPageTarget(const char *, const uint8_t *, int32_t *) { return FLT_ERR_UNSUPPORTED; }
int32_t placeSavedPage(int32_t, const uint8_t *, const uint8_t *) { return FLT_ERR_UNSUPPORTED; }

}  // namespace filter

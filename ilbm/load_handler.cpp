#include "ilbm/load_handler.h"

#include "host/status.h"
#include "ilbm/load_state.h"

namespace ilbm {

int32_t ilbmLoadHandler(void *driverContext, int32_t message, int32_t file, void *argument) {
    switch (message) {
    case filter::FLT_MSG_LOAD_STATE_SIZE:
        *static_cast<int32_t *>(argument) = sizeof(IlbmLoadState);
        return FLT_SUCCESS;
    case filter::FLT_MSG_READ_HEADER:
        return readFileHeader(driverContext, file, static_cast<filter::FormatDescriptor *>(argument));
    default:
        return filter::fltDefaultHandler(driverContext, message, file, argument);
    }
}

}  // namespace ilbm

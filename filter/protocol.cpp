/*
 * Answers the messages a format handler passes on: steps that a load or save cannot do without
 * fail as a bad format, the others succeed.
 */
#include "filter/protocol.h"

#include "host/status.h"

namespace filter {

int32_t fltDefaultHandler(void *, int32_t message, int32_t, void *argument) {
    switch (message) {
    case FLT_MSG_READ_HEADER:
    case FLT_MSG_PREPARE_SAVE:
    case FLT_MSG_WRITE_HEADER:
    case FLT_MSG_READ_ROW:
    case FLT_MSG_WRITE_ROW:
        return FLT_ERR_BAD_FORMAT;
    case FLT_MSG_READ_PALETTE: {
        // Pages of more than 8 bits per pixel need no palette.
        auto *args = static_cast<PaletteArgs *>(argument);
        if (args->descriptor->bitsPerPixel > 8) {
            args->palette = nullptr;
            return FLT_SUCCESS;
        }
        return FLT_ERR_BAD_FORMAT;
    }
    case FLT_MSG_QUERY_FLAG:
        *static_cast<int32_t *>(argument) = 1;
        return FLT_SUCCESS;
    // Start, finish, the state sizes and unknown numbers end here, so a handler may ignore them.
    default:
        return FLT_SUCCESS;
    }
}

}  // namespace filter

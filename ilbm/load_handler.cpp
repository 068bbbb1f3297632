/*
 * Routes load messages to the functions that do the work, casting the untyped argument to the type
 * that goes with the message, and hands their result codes back unchanged.
 */
#include "ilbm/load_handler.h"

#include "host/status.h"
#include "ilbm/load_state.h"

namespace ilbm {

int32_t ilbmLoadHandler(void *driverContext, int32_t message, int32_t file, void *argument) {
    switch (message) {
    // readPageHeader casts the descriptor's privateState to IlbmLoadState, so the block behind it
    // needs at least this many bytes.
    case filter::FLT_MSG_LOAD_STATE_SIZE:
        *static_cast<int32_t *>(argument) = sizeof(IlbmLoadState);
        return FLT_SUCCESS;
    case filter::FLT_MSG_READ_HEADER:
        return readFileHeader(driverContext, file, static_cast<filter::FormatDescriptor *>(argument));
    case filter::FLT_MSG_READ_PALETTE:
        return readPalette(driverContext, file, static_cast<filter::PaletteArgs *>(argument));
    case filter::FLT_MSG_BEGIN_READ_ROWS:
        return beginReadRows(driverContext, file, static_cast<filter::RowArgs *>(argument));
    case filter::FLT_MSG_READ_ROW:
        return readRow(driverContext, file, static_cast<filter::RowArgs *>(argument));
    case filter::FLT_MSG_END_READ_ROWS:
        return endReadRows(driverContext, file, static_cast<filter::RowArgs *>(argument));
    // Other messages go on with all four parameters unchanged.
    default:
        return filter::fltDefaultHandler(driverContext, message, file, argument);
    }
}

}  // namespace ilbm

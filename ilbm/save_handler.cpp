// Placeholder while the save handler is being written: the default answers.
#include "ilbm/save_handler.h"

namespace ilbm {

int32_t ilbmSaveHandler(void *driverContext, int32_t message, int32_t file, void *argument) {
    return filter::fltDefaultHandler(driverContext, message, file, argument);
}

}  // namespace ilbm
